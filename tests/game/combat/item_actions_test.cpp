// Held items that throw, place and use up: the controls' rate, the forces, the unit each action
// takes, and the placing preview on accepting areas, with a host and one client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../characters/character_fixtures.h"
#include "engine/scene_object.h"
#include "game/building/placed_objects.h"
#include "game/combat/fps_item_placing.h"
#include "game/combat/fps_item_throw.h"
#include "game/combat/fps_item_using.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/items/item_sticker.h"
#include "game/session/game_network.h"
#include "net/testing/test_session.h"
#include "physics/collider.h"
#include "physics/rigidbody.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestSession;

// Puts held items in one client's hand, works their controls frame by frame, and checks what
// appears on the host and how many units the client has left. HeldItems provides the session and
// the steps that attach an item, hand out units and press a control; Placing adds areas in front
// of the hand and access to the preview. An item must be held before areas are made, because their
// positions are measured from the hand. Each control call is followed by a tick, which lets the
// request reach the host.
void DefineItemLevel(World& w) {
    auto& t = w.templates();
    t.Define("i/bomb", R"({"name": "Bomb", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Bomb", "Stack": true, "ItemFPS": "i/bomb_fps"}]})");
    // Sets neither forces nor HoldFire, so the tests below check the component's own defaults: 15,
    // 5 and one throw per press.
    t.Define("i/bomb_fps", R"({"name": "BombHeld", "components": [{"type": "FPSItemThrow", "Item": "i/thrown",
        "ItemUsed": "i/bomb"}]})");
    t.Define("i/thrown", R"({"name": "Thrown", "components": [{"type": "NetworkIdentity"},
        {"type": "Rigidbody", "mass": 1.0, "useGravity": false}, {"type": "SphereCollider", "radius": 0.1}]})");
    t.Define("i/wall", R"({"name": "Wall", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Wall", "Stack": true, "ItemFPS": "i/wall_fps"}]})");
    // No range is given here either, so the reach of 4 tested below is the default. With
    // PlacingNormal off, the object keeps its own turn and does not follow the surface.
    t.Define("i/wall_fps", R"({"name": "WallHeld", "components": [{"type": "FPSItemPlacing", "Item": "i/placed",
        "ItemIndicator": "i/preview", "ItemUsed": "i/wall", "PlacingNormal": false}]})");
    t.Define("i/placed", R"({"name": "Placed", "components": [{"type": "NetworkIdentity"}, {"type": "ObjectPlacing"}]})");
    // The preview is turned by 30 degrees and the placed object is not turned at all, so a mix-up
    // between the two rotations shows.
    t.Define("i/preview", R"({"name": "Preview", "rotation": [0, 30, 0]})");
    t.Define("i/soup", R"({"name": "Soup", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Soup", "Stack": true, "ItemFPS": "i/soup_fps"}]})");
    t.Define("i/soup_fps", R"({"name": "SoupHeld", "components": [{"type": "FPSItemUsing", "Item": "i/effect",
        "ItemUsed": "i/soup"}]})");
    t.Define("i/effect", R"({"name": "Effect"})");
    t.Define("i/items", R"({"name": "Items", "components": [{"type": "ItemManager",
        "ItemsList": ["i/bomb", "i/wall", "i/soup"]}]})");
    t.Define("i/player", R"({"name": "Player", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0]}, {"type": "CharacterSystem"},
        {"type": "CharacterMotor"}, {"type": "CharacterInventory", "FPSItemView": "Eye/ItemView"},
        {"type": "TestRayActions"}, {"type": "FPSController"}],
      "children": [{"name": "Eye", "position": [0, 1.6, 0], "components": [{"type": "Camera"}],
         "children": [{"name": "ItemView", "position": [0.25, -0.25, 0.45],
             "components": [{"type": "ItemSticker", "equipType": 6}]}]}]})");
    SceneObject& items = w.Instantiate(TemplateRef{"i/items"});
    Vantor::itemManager = items.GetComponent<ItemManager>();
    AddFlatGround(w);
}

// Shared by the throwing, using and placing tests. The client's character does the acting, while
// thrown and placed objects are counted in the host's world.
class HeldItems : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestTypes();
        s.Start();
        {
            World::Scope scope(s.host().world());
            Vantor::gameNetwork = static_cast<GameNetwork*>(&s.host().session());
        }
        ASSERT_NO_FATAL_FAILURE(GiveEachPlayerItsConnectionId(s));
        s.TickAll(30);
    }
    net::testing::TestPeer& client() { return s.client(0); }
    TestObject Me() { return client().Player(); }
    template <class F>
    void OnClient(F&& fn) {
        World::Scope scope(client().world());
        fn();
    }
    template <class T>
    T& Hold(const std::string& tmpl) {
        // Attaches the template through the character's inventory and ticks once before handing
        // out the component. T must sit on the root of the template, because the result is
        // dereferenced.
        World::Scope scope(client().world());
        SceneObject* held = Me().Get<CharacterInventory>()->AttachFPSItemView(TemplateRef{tmpl});
        EXPECT_NE(held, nullptr);
        s.TickAll(1);
        return *held->GetComponent<T>();
    }
    ItemData* Entry(const std::string& tmpl) {
        World::Scope scope(client().world());
        // The inventory is asked by catalogue entry, so this returns the ItemData of the
        // template's prototype and not that of an object in the world.
        return client().world().templates().Prototype(tmpl).GetComponent<ItemData>();
    }
    void Give(const std::string& tmpl, int32_t n) {
        OnClient([&] { ASSERT_TRUE(Me().Get<CharacterInventory>()->AddItemByItemData(Entry(tmpl), n, -1, -1)); });
    }
    int32_t Units(const std::string& tmpl) {
        World::Scope scope(client().world());
        return Me().Get<CharacterInventory>()->GetItemNum(Entry(tmpl));
    }
    // Holds (or not) the primary or secondary control for `frames` frames, as first-person control does.
    void Press(FPSItemAction& item, bool secondary, bool held, int frames) {
        // One tick per call makes each call a frame. Holding means calling the trigger again every
        // frame, so a single press is one frame held followed by at least one released.
        for (int i = 0; i < frames; ++i) {
            OnClient([&] {
                if (secondary) held ? item.Trigger2() : item.OnTrigger2Release();
                else held ? item.Trigger() : item.OnTriggerRelease();
            });
            s.TickAll(1);
        }
    }
    // The pointers are good only until the objects are destroyed, so fetch the list again after
    // destroying one.
    std::vector<SceneObject*> OnHost(const std::string& name) {
        std::vector<SceneObject*> out;
        for (SceneObject* o : s.host().world().RootObjects())
            if (o->name() == name && !o->destroyed()) out.push_back(o);
        return out;
    }

    // The effect and the preview are not spawnable: the tests look for them in the client's world
    // only.
    TestSession s{.clients = 1, .playerTemplate = "i/player", .spawnable = {"i/player", "i/thrown", "i/placed"},
                  .setup = DefineItemLevel,
                  .makeSession = [](SceneObject& o) -> NetworkSession& { return o.AddComponent<GameNetwork>(); }};
};

TEST_F(HeldItems, ThrowsWithForce15FromThePrimaryAnd5FromTheSecondaryControl) {
    auto& bomb = Hold<FPSItemThrow>("i/bomb_fps");
    Give("i/bomb", 5);
    s.TickAll(10);
    struct Case {
        bool secondary;
        float speed;
    };
    // Both cases run on the same held bomb. The release ends the press, and each thrown object is
    // destroyed so that the next case again finds exactly one.
    for (const Case c : {Case{false, 15.0f}, Case{true, 5.0f}}) {
        Press(bomb, c.secondary, true, 1);
        Press(bomb, c.secondary, false, 1);
        s.TickAll(2);
        std::vector<SceneObject*> thrown = OnHost("Thrown");
        ASSERT_EQ(thrown.size(), 1u) << c.secondary;
        const Vec3 v = thrown[0]->GetComponent<physics::Rigidbody>()->velocity();
        EXPECT_NEAR(v.z, c.speed, 0.05f) << c.secondary;  // along the held item's forward
        EXPECT_NEAR(v.x, 0.0f, 0.05f);
        s.host().world().Destroy(*thrown[0]);
        s.TickAll(10);
    }
    // Five given, one thrown per control, three left.
    EXPECT_EQ(Units("i/bomb"), 3);
}

TEST_F(HeldItems, HoldingThrowsOnceWithoutHoldFireAndEveryTenthOfASecondWithItUntilTheUnitsRunOut) {
    auto& bomb = Hold<FPSItemThrow>("i/bomb_fps");
    Give("i/bomb", 20);
    s.TickAll(10);
    // At 0.1 s per throw a full second would allow several, so a count of one shows that repeating
    // is off, not that time was too short.
    Press(bomb, false, true, 50);  // 1 s held
    Press(bomb, false, false, 3);
    EXPECT_EQ(OnHost("Thrown").size(), 1u);
    EXPECT_EQ(Units("i/bomb"), 19);

    bomb.HoldFire = true;
    std::vector<double> times;
    double now = 0;
    for (int i = 0; i < 50; ++i) {
        // A throw is detected by the unit it takes: if the count fell during this frame, the
        // frame's time is noted.
        const int before = Units("i/bomb");
        Press(bomb, false, true, 1);
        now += s.dt;
        if (Units("i/bomb") < before) times.push_back(now);
    }
    // A throw waits until more than 0.1 s has passed, which with frames of 0.02 s can mean every
    // sixth frame, or 0.12 s. One second then holds at least 8 throws.
    ASSERT_GE(times.size(), 8u);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i] - times[i - 1], 0.1 - 1e-6);  // strictly after the rate
        // The wait may overshoot the rate by one frame at most, as the controls are looked at once
        // per frame.
        EXPECT_LT(times[i] - times[i - 1], 0.1 + s.dt + 1e-6);
    }
    // Units left run out, and then nothing is thrown.
    Press(bomb, false, true, 200);
    s.TickAll(3);
    EXPECT_EQ(Units("i/bomb"), 0);
    // One from the single press and the rest from holding add up to the 20 units given; 200
    // further frames are more than enough to use them up.
    EXPECT_EQ(OnHost("Thrown").size(), 20u);
}

TEST_F(HeldItems, InfinityAmmoNeverTakesAUnitAndAMissingUnitStopsTheAction) {
    auto& bomb = Hold<FPSItemThrow>("i/bomb_fps");
    bomb.InfinityAmmo = true;
    {
        // The server goes by the item's own template, not by what the client's copy says.
        World::Scope scope(s.host().world());
        // This changes the prototype in the host's world, so it applies there to this item for the
        // rest of the test.
        s.host().world().templates().Prototype("i/bomb_fps").GetComponent<FPSItemThrow>()->InfinityAmmo = true;
    }
    Give("i/bomb", 1);
    s.TickAll(10);
    for (int i = 0; i < 3; ++i) {
        Press(bomb, false, true, 1);
        // Six released frames are 0.12 s, just over the rate of 0.1 s, so the next press is not
        // held back.
        Press(bomb, false, false, 6);
    }
    // Three throws with a single unit that is still there afterwards.
    EXPECT_EQ(OnHost("Thrown").size(), 3u);
    EXPECT_EQ(Units("i/bomb"), 1);

    auto& soup = Hold<FPSItemUsing>("i/soup_fps");
    s.TickAll(10);
    auto effects = [&] {
        World::Scope scope(client().world());
        // The effect becomes a direct child of the character, so comparing child counts shows
        // whether one was made.
        return int(Me()->transform().childCount());
    };
    // Taken after the soup is in hand, so attaching it cannot be mistaken for an effect.
    const int children = effects();
    Press(soup, false, true, 1);  // no soup: nothing happens
    Press(soup, false, false, 6);
    EXPECT_EQ(effects(), children);
    // Still no soup in the inventory: with InfinityAmmo the action goes ahead without a unit.
    soup.InfinityAmmo = true;
    Press(soup, false, true, 1);
    EXPECT_EQ(effects(), children + 1);  // the effect's copy under the holder
    Give("i/soup", 2);
    soup.InfinityAmmo = false;
    Press(soup, false, false, 6);
    Press(soup, false, true, 1);
    // Two given, one used: with InfinityAmmo off again the action takes its unit.
    EXPECT_EQ(Units("i/soup"), 1);
}

// The placing ray against areas ahead of the held item (its forward is +z).
class Placing : public HeldItems {
protected:
    // An area `ahead` of the held item's position.
    SceneObject& Area(const std::string& name, const Vec3& ahead, const Quat& rot, bool snap, bool accepting = true) {
        // Call HoldWall first, as the position is relative to hand, which is zero until then. The
        // box is 0.2 thick, so its near face lies 0.1 in front of the given point. With accepting
        // false there is still a collider for the ray to hit, but no PlacingArea on it.
        World::Scope scope(client().world());
        SceneObject& o = client().world().CreateObject(name);
        o.transform().SetPositionAndRotation(hand + ahead, rot);
        o.AddComponent<physics::BoxCollider>().size = {6, 6, 0.2f};
        if (accepting) o.AddComponent<PlacingArea>().Snap = snap;
        return o;
    }
    SceneObject* Preview(FPSItemPlacing& wall) { return wall.preplacingObject.get(); }
    FPSItemPlacing& HoldWall() {
        auto& wall = Hold<FPSItemPlacing>("i/wall_fps");
        // Read after Hold has ticked once, when the item is in its place in the view.
        hand = wall.transform().position();
        return wall;
    }
    Vec3 hand{0, 0, 0};
};

TEST_F(Placing, ThePreviewShowsOnAnAcceptingAreaInReachAndHidesOtherwise) {
    auto& wall = HoldWall();
    ASSERT_NE(Preview(wall), nullptr);
    const Quat own = Preview(wall)->transform().rotation();
    SceneObject& area = Area("Area", {0, 0, 2.55f}, QuatIdentity(), false);
    s.TickAll(2);
    EXPECT_TRUE(Preview(wall)->activeSelf());
    const Vec3 at = Preview(wall)->transform().position() - hand;
    // The area's centre is at 2.55 and half its thickness is 0.1, so the ray meets it at 2.45.
    EXPECT_NEAR(at.z, 2.45f, 0.02f);  // the area's near face, on the ray
    EXPECT_NEAR(at.y, 0.0f, 0.02f);
    EXPECT_NEAR(glm::dot(Preview(wall)->transform().rotation(), own), 1.0f, 1e-4f);  // its own turn kept
    struct Case {
        const char* what;
        float z;
        bool accepting;
        bool shown;
    };
    OnClient([&] { client().world().Destroy(area); });
    s.TickAll(1);
    // The near faces are at 3.95 and 4.1, on either side of the reach of 4. The third area is
    // close enough at 2.4 but does not accept objects, so distance is not what hides the preview.
    for (const Case c : {Case{"just within 4 units", 4.05f, true, true}, Case{"just beyond 4 units", 4.2f, true, false},
                         Case{"no placing area", 2.5f, false, false}}) {
        SceneObject& next = Area("Other", {0, 0, c.z}, QuatIdentity(), false, c.accepting);
        s.TickAll(2);
        EXPECT_EQ(Preview(wall)->activeSelf(), c.shown) << c.what;
        OnClient([&] { client().world().Destroy(next); });
        s.TickAll(1);
    }
}

TEST_F(Placing, ASnappingAreaGivesPreviewAndPlacedObjectItsExactPose) {
    auto& wall = HoldWall();
    Give("i/wall", 2);
    // The centre is off the ray and the area is turned by 25 degrees, so its pose differs from the
    // point the ray hits. The 6 by 6 face still covers the ray.
    const Vec3 offset{0.3f, -0.2f, 2.0f};
    const Quat turn = EulerDegrees(0, 25, 0);
    const Vec3 pose = Area("Snap", offset, turn, true).transform().position();
    s.TickAll(10);
    ASSERT_TRUE(Preview(wall)->activeSelf());
    // Compared exactly: a snapped preview takes the area's position as it is, without going
    // through the hit point.
    EXPECT_EQ(Preview(wall)->transform().position(), pose);
    Press(wall, false, true, 1);
    Press(wall, false, false, 3);
    std::vector<SceneObject*> placed = OnHost("Placed");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_NEAR(glm::distance(placed[0]->transform().position(), pose), 0.0f, 1e-3f);
    // A quaternion and its negative are the same rotation, so the sign of the dot product is
    // dropped.
    EXPECT_NEAR(std::abs(glm::dot(placed[0]->transform().rotation(), turn)), 1.0f, 1e-4f);
    EXPECT_EQ(Units("i/wall"), 1);
}

TEST_F(Placing, WithoutAnAcceptingSurfaceInReachNothingIsPlacedOrSpent) {
    auto& wall = HoldWall();
    Give("i/wall", 2);
    // The near face is at 5.9, beyond the reach of 4.
    SceneObject& far = Area("Far", {0, 0, 6.0f}, QuatIdentity(), false);
    s.TickAll(10);
    Press(wall, false, true, 1);
    Press(wall, false, false, 3);
    EXPECT_TRUE(OnHost("Placed").empty());
    EXPECT_EQ(Units("i/wall"), 2);
    // The same press with the area in reach places one (so the press above was a real one).
    OnClient([&] { far.transform().SetPosition(hand + Vec3(0, 0, 3.0f)); });
    s.TickAll(10);
    Press(wall, false, true, 1);
    Press(wall, false, false, 3);
    EXPECT_EQ(OnHost("Placed").size(), 1u);
    EXPECT_EQ(Units("i/wall"), 1);
}

// The player turned a quarter to the right: along the ray lie a plain area and a snapping one,
// made farthest first so that query order and distance disagree.
TEST_F(Placing, TheNearestAcceptingAreaWinsAndAnObjectOffTheNormalKeepsItsOwnTurn) {
    struct Case {
        const char* what;
        bool nearSnaps;
    };
    const Quat quarter = EulerDegrees(0, 90, 0);
    for (const Case c : {Case{"plain area nearer", false}, Case{"snapping area nearer", true}}) {
        SCOPED_TRACE(c.what);
        OnClient([&] { Me()->transform().SetRotation(quarter); });
        auto& wall = HoldWall();
        Give("i/wall", 1);
        s.TickAll(3);
        // The hand moved when the player turned, so it is read again before any area is placed
        // from it.
        hand = wall.transform().position();
        Vec3 look;
        OnClient([&] { look = wall.transform().forward(); });
        ASSERT_NEAR(look.x, 1.0f, 1e-3f);
        // Ten degrees short of the player's own quarter turn, so a snapped object that took the
        // player's rotation would be told apart from one that took the area's.
        const Quat areaTurn = EulerDegrees(0, 80, 0);  // near enough a right angle to the ray
        SceneObject& far = Area("Far", look * 3.2f, areaTurn, !c.nearSnaps);
        // Exactly one of the two areas snaps in each case. The near one is raised by 0.3, more
        // than the tolerance of 0.05, so its pose cannot be confused with the point on the ray.
        SceneObject& near = Area("Near", look * 2.0f + Vec3(0, 0.3f, 0), areaTurn, c.nearSnaps);
        const Vec3 nearPose = near.transform().position();
        s.TickAll(3);
        ASSERT_TRUE(Preview(wall)->activeSelf());
        // The near area is 2.0 away and half its thickness is 0.1, which puts the plain hit at
        // about 1.9; the slight turn moves it by a few millimetres only.
        const Vec3 expectAt = c.nearSnaps ? nearPose : hand + look * 1.9f;  // the pose, or the near face on the ray
        // The preview's own turn (30 degrees) and the placed template's (none), whichever way the player looks.
        const Quat previewTurn = c.nearSnaps ? areaTurn : EulerDegrees(0, 30, 0);
        const Quat placedTurn = c.nearSnaps ? areaTurn : QuatIdentity();
        EXPECT_NEAR(glm::distance(Preview(wall)->transform().position(), expectAt), 0.0f, 0.05f);
        EXPECT_NEAR(std::abs(glm::dot(Preview(wall)->transform().rotation(), previewTurn)), 1.0f, 1e-4f);
        Press(wall, false, true, 1);
        Press(wall, false, false, 5);
        std::vector<SceneObject*> placed = OnHost("Placed");
        ASSERT_EQ(placed.size(), 1u);
        TestObject onClient = client().Find(*placed[0]);
        ASSERT_TRUE(onClient);
        // The host's object and the client's copy must agree, so a pose lost on the way to the
        // client would show here.
        for (SceneObject* copy : {placed[0], onClient.get()}) {
            EXPECT_NEAR(glm::distance(copy->transform().position(), expectAt), 0.0f, 0.05f);
            EXPECT_NEAR(std::abs(glm::dot(copy->transform().rotation(), placedTurn)), 1.0f, 1e-4f);
        }
        // Both areas and the placed object go before the next case, which expects exactly one
        // placed object and only its own areas on the ray.
        OnClient([&] {
            client().world().Destroy(far);
            client().world().Destroy(near);
        });
        s.host().world().Destroy(*placed[0]);
        s.TickAll(3);
    }
}

}  // namespace
}  // namespace vantor::game::testing
