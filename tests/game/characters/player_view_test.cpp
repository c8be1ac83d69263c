// The owner sees through its preset's eyes; every other device sees the body.
#include <gtest/gtest.h>

#include "engine/audio/audio.h"
#include "engine/ui/render/render.h"
#include "fps_fixtures.h"
#include "game/characters/fps_camera.h"
#include "game/characters/player_view.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;

// Every peer plays a scout; each scene has its own camera tagged as the main one.
class PresetViews : public FpsSession {
protected:
    PresetViews() {
        s.playerTemplate = "characters/scout";
        s.spawnable = {"characters/scout"};
        s.setup = [](World& w) {
            DefineFpsTemplates(w);
            SceneObject& cam = w.CreateObject("Main Camera");
            cam.SetTag("MainCamera");
            cam.AddComponent<Camera>();
        };
    }
    // Gives null both when the preset has no "FPSCamera" child and when that child has no Camera,
    // so a comparison with a live camera fails in either case.
    static Camera* EyeOf(const TestObject& player) {
        Transform* eye = player->transform().Find("FPSCamera");
        return eye ? eye->object().GetComponent<Camera>() : nullptr;
    }
    static Camera* SceneCamera(TestPeer& p) {
        SceneObject* cam = p.world().Find("Main Camera");
        return cam ? cam->GetComponent<Camera>() : nullptr;
    }
    // Checks what every peer shows of every player.
    void ExpectOwnersViewOnly() {
        // Walks every ordered pair of peers: p is the device that looks and q the one whose player
        // is looked at. Two peers give four pairs, and in two of them p looks at its own player.
        for (TestPeer* p : s.peers()) {
            for (TestPeer* q : s.peers()) {
                TestObject copy = p->Find(q->Player());
                const bool own = p == q;
                const std::string where = p->world().name() + " looking at " + q->world().name();
                Camera* eye = EyeOf(copy);
                ASSERT_NE(eye, nullptr) << where;
                // The flag tested is that of the whole eye object, not only of its Camera, because
                // the listener and the item view sit on the same object and must be off in other
                // players' copies too.
                EXPECT_EQ(eye->object().activeSelf(), own) << where;
                auto bodies = copy->transform().Find("Model")->object().GetComponentsInChildren<MeshRenderer>();
                ASSERT_FALSE(bodies.empty());
                // Hiding goes through each renderer's enabled flag. Deactivating the Model object
                // instead would also switch off the colliders below it, which the next check needs
                // live.
                for (MeshRenderer* r : bodies) EXPECT_EQ(r->enabled(), !own) << where << ": " << r->object().name();
                // The hit zones stay live on the owner's device too: the host's server rays need them.
                for (const char* zone : {"Model/Head", "Model/Body", "Model/Legs"})
                    EXPECT_TRUE(copy->transform().Find(zone)->object().GetComponent<physics::Collider>()->isActiveAndEnabled())
                        << where << ": " << zone;
            }
            // The scene's own camera also carries the MainCamera tag, so this shows that the
            // living player's eye wins over it.
            EXPECT_EQ(Camera::main(p->world()), EyeOf(p->Player())) << p->world().name();
        }
    }
};

TEST_F(PresetViews, EachDeviceDrawsFromItsOwnPlayersEyesAndSeesTheOthersBodies) {
    ExpectOwnersViewOnly();
    for (TestPeer* p : s.peers()) {
        // One listener hears the scene: the owner's ears.
        auto* listener = p->world().FindObjectOfType<AudioListener>();
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(&listener->object(), &EyeOf(p->Player())->object());
        // The eye holds the item view the inventory attaches first-person models to.
        auto* sway = EyeOf(p->Player())->object().GetComponent<FPSCamera>();
        ASSERT_NE(sway, nullptr);
        // The two fields differ in kind: the camera's side refers to an object and the inventory's
        // side to something on an object, so the comparison goes through object().
        EXPECT_EQ(sway->FPSItemView.get(), &p->Player().Get<CharacterInventory>()->FPSItemView->object());
        EXPECT_EQ(p->Player().Get<FPSController>()->FPSCamera.get(), EyeOf(p->Player()));
    }
}

TEST_F(PresetViews, DeadTheSceneCameraTakesOverAndRespawnedTheOwnersEyesAreBack) {
    TestPeer& owner = s.client(0);
    TestObject mine = owner.Player();
    // The damage goes to the host's copy of the player, and the ticks after it carry the death to
    // the owner, whose own copy is then read.
    On(s.host(), [&] { s.host().Find(mine).Get<CharacterSystem>()->ApplyDamage(1000, {0, 0, 1}, "", ""); });
    s.TickAll(5);
    ASSERT_FALSE(mine.Get<CharacterSystem>()->IsAlive);
    EXPECT_EQ(Camera::main(owner.world()), SceneCamera(owner));
    // The death must change the view on the dead player's device alone; the host still looks
    // through its own player's eyes.
    EXPECT_EQ(Camera::main(s.host().world()), EyeOf(s.host().Player()));

    // The respawn is called on the owner's device, and the closing check then covers every peer,
    // so the body has to be back for the others as well.
    On(owner, [&] { mine.Get<CharacterSystem>()->ReSpawn("", -1); });
    s.TickAll(5);
    ASSERT_TRUE(mine.Get<CharacterSystem>()->IsAlive);
    ExpectOwnersViewOnly();
}

// The rifle joins the body long after the player spawned, so hiding the renderers once at spawn
// would not pass: the view has to pick up renderers that appear later under Model, within one
// tick.
TEST_F(PresetViews, AModelAttachedToTheBodyLaterIsHiddenFromTheOwnerToo) {
    TestObject mine = s.client(0).Player();
    MeshRenderer* gun = nullptr;
    On(s.client(0), [&] {
        SceneObject& model = s.client(0).world().CreateObject("Rifle");
        model.transform().SetParent(mine->transform().Find("Model/Body/RightHand"), false);
        gun = &model.AddComponent<MeshRenderer>();
    });
    s.TickAll(1);
    EXPECT_FALSE(gun->enabled());
}

}  // namespace
}  // namespace vantor::game::testing
