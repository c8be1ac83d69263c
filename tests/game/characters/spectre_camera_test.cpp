// The spectator camera follows the local player's dead body on that player's device.
#include <gtest/gtest.h>

#include "engine/audio/audio.h"
#include "engine/ui/render/render.h"
#include "fps_fixtures.h"
#include "game/characters/spectre_camera.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;

// The starting position is away from the origin, so an exact match with it later shows that the
// camera was not moved at all.
const Vec3 kRest{50, 10, 50};

class Spectator : public FpsSession {
protected:
    // Every peer's world gets its own spectator, with the camera and the listener on the same
    // object as SpectreCamera; the test of Active looks them up there.
    Spectator() {
        s.setup = [](World& w) {
            DefineFpsTemplates(w);
            SceneObject& cam = w.CreateObject("Spectre");
            cam.transform().SetPosition(kRest);
            cam.AddComponent<Camera>();
            cam.AddComponent<AudioListener>();
            cam.AddComponent<SpectreCamera>();
        };
    }
    static SpectreCamera* Spectre(TestPeer& p) { return p.world().Find("Spectre")->GetComponent<SpectreCamera>(); }
};

TEST_F(Spectator, TheOwnersSpectatorWatchesItsDeadBodyFromAboveAndBehindAndFollowsIt) {
    TestPeer& owner = s.client(0);
    TestObject mine = owner.Player();
    // Only the owner's copy is marked. The host's copy of the same player stays unmarked, which
    // the last part of this test depends on.
    mine.Get<CharacterSystem>()->spectreThis = true;  // as the player manager marks its character
    On(s.host(), [&] { s.host().Find(mine).Get<CharacterSystem>()->ApplyDamage(1000, {0, 0, 1}, "", ""); });
    s.TickAll(40);

    SpectreCamera* spectre = Spectre(owner);
    SceneObject* body = spectre->LookAtObject.get();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->CompareTag("DeadBody"));
    EXPECT_TRUE(spectre->lookAtSomething);
    const Transform& cam = spectre->transform();
    // The offset is added along the world's axes and does not turn with the body: a body at (1, 0,
    // 1) puts the camera at (1, 2, 4).
    EXPECT_NEAR(glm::distance(cam.position(), body->transform().position() + Vec3(0, 2, 3)), 0, 1e-4f);
    // For unit vectors a dot product of 0.999 is an angle of about 2.6 degrees, so the camera must
    // point almost straight at the body.
    EXPECT_GT(glm::dot(cam.forward(), glm::normalize(body->transform().position() - cam.position())), 0.999f);

    // One tick after the body has moved, the full offset must hold again, so the camera keeps up
    // at once and does not ease towards its place.
    On(owner, [&] { body->transform().Translate({4, 0, -2}); });
    s.TickAll(1);
    EXPECT_NEAR(glm::distance(cam.position(), body->transform().position() + Vec3(0, 2, 3)), 0, 1e-4f);

    // Nobody marked the host's copy: its spectator stays put.
    SpectreCamera* other = Spectre(s.host());
    EXPECT_EQ(other->LookAtObject.get(), nullptr);
    EXPECT_FALSE(other->lookAtSomething);
    EXPECT_EQ(other->transform().position(), kRest);
}

TEST_F(Spectator, ActiveSwitchesTheCameraAndItsEarsAndALookAtPointAloneMovesNothing) {
    TestPeer& p = s.client(0);
    SpectreCamera* spectre = Spectre(p);
    auto* cam = spectre->object().GetComponent<Camera>();
    auto* ears = spectre->object().GetComponent<AudioListener>();
    On(p, [&] { spectre->Active(false); });
    EXPECT_FALSE(cam->enabled());
    EXPECT_FALSE(ears->enabled());
    // The point is stored, but without a LookAtObject the position must stay as it was through
    // several ticks.
    On(p, [&] {
        spectre->Active(true);
        spectre->LookingAt({1, 2, 3});
    });
    EXPECT_TRUE(cam->enabled());
    EXPECT_TRUE(ears->enabled());
    s.TickAll(3);
    EXPECT_EQ(spectre->LookAtPosition, Vec3(1, 2, 3));
    EXPECT_EQ(spectre->transform().position(), kRest);
}

}  // namespace
}  // namespace vantor::game::testing
