// Hit zones: the zone's factor on the owner's health, on the server only; the hit effect on every
// peer; the hit marker on the shooter's device only.
#include <gtest/gtest.h>

#include "combat_fixtures.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_manager.h"
#include "game/combat/hit_mark.h"
#include "game/core/game_manager.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/session/player_manager.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;
using net::testing::TestSession;

// Runs one host and two clients, each with its own world and its own copy of a target spawned on
// the host. A test sends a hit to a zone on chosen peers, ticks the session so that state can
// travel, and then compares health on every peer. Health may change only through the host's
// delivery, while the effect appears wherever the message arrives.
class HitZones : public ::testing::Test {
protected:
    void SetUp() override { RegisterCombatTestTypes(); }
    TestSession s{.clients = 2, .spawnable = {"t/target"}, .setup = DefineTargetTemplates};

    // The returned object is the host's. The five ticks give the clients time to receive their
    // copies, which Hit and HP look up and use without checking.
    TestObject& Spawn() {
        TestObject& o = s.host().Spawn("t/target", {0, 0, 0});
        s.TickAll(5);
        return o;
    }
    // The zone is found by path under the peer's own copy, with that peer's world current while
    // the message is handled. A failed ASSERT here leaves only this helper, so the calling test
    // carries on.
    static void Hit(TestPeer& p, const TestObject& target, const char* zone, const DamagePackage& pack) {
        World::Scope scope(p.world());
        Transform* z = p.Find(target)->transform().Find(std::string("Model/") + zone);
        ASSERT_NE(z, nullptr) << zone;
        p.world().SendMessage(z->object(), "OnHit", pack);
    }
    int32_t HP(TestPeer& p, const TestObject& target) { return p.Find(target).Get<DamageManager>()->HP.get(); }
};

// Each row spawns a fresh target at 100, so rows don't add up. Three peers deliver the same shot
// but it may count once: a head hit of 10 leaves 80, where counting every delivery would leave 40.
TEST_F(HitZones, EachZoneTakesItsShareFromTheOwnerOnTheServerOnly) {
    struct Case {
        const char* zone;
        int32_t damage, taken;
    } cases[] = {{"Head", 10, 20}, {"Body", 10, 10}, {"Legs", 10, 7}, {"Legs", 25, 17}};
    for (const Case& c : cases) {
        TestObject& target = Spawn();
        // Every peer replays the same shot and delivers it to its own copy of the zone.
        for (TestPeer* p : s.peers()) Hit(*p, target, c.zone, Pack(c.damage, "5"));
        s.TickAll(5);
        for (TestPeer* p : s.peers()) EXPECT_EQ(HP(*p, target), 100 - c.taken) << c.zone << " on " << p->world().name();
        EXPECT_EQ(s.host().Find(target).Get<DamageManager>()->LastHitByID.get(), "5");
    }
}

// A head hit of 40 would cost 80 if the client's delivery counted. Health must stay at 100 on all
// peers, and the effect must not spread from the client to the host.
TEST_F(HitZones, AHitDeliveredOnAClientAloneChangesNothingButShowsTheEffectThere) {
    TestObject& target = Spawn();
    Hit(s.client(0), target, "Head", Pack(40, "5"));
    s.TickAll(5);
    for (TestPeer* p : s.peers()) EXPECT_EQ(HP(*p, target), 100) << p->world().name();
    EXPECT_EQ(s.client(0).world().FindObjectsWithTag("HitFx").size(), 1u);
    EXPECT_EQ(s.host().world().FindObjectsWithTag("HitFx").size(), 0u);
}

// No tick runs between the hit and the first checks, so the effect has to exist as soon as the
// message has been handled.
TEST_F(HitZones, TheEffectFacesTheNormalAndGoesAfterThreeSeconds) {
    TestObject& target = Spawn();
    for (TestPeer* p : s.peers()) Hit(*p, target, "Body", Pack(1, ""));
    for (TestPeer* p : s.peers()) {
        auto fx = p->world().FindObjectsWithTag("HitFx");
        ASSERT_EQ(fx.size(), 1u) << p->world().name();
        EXPECT_NEAR(glm::distance(fx[0]->transform().forward(), Vec3(0, 0, -1)), 0.0f, 1e-4f);
        EXPECT_EQ(fx[0]->transform().position(), Vec3(0, 1.6f, 0));
    }
    s.TickAll(140);  // 2.8 s
    EXPECT_EQ(s.host().world().FindObjectsWithTag("HitFx").size(), 1u);
    // A tick is 0.02 s, so these 15 bring the total to 3.1 s, just past the three seconds; the
    // check before stood at 2.8 s.
    s.TickAll(15);
    for (TestPeer* p : s.peers()) EXPECT_TRUE(p->world().FindObjectsWithTag("HitFx").empty()) << p->world().name();
}

// Two limits work in turn. The doubled hit is held at the int32_t minimum, then 100 minus that is
// held at the maximum instead of wrapping to a negative, deadly value. Health finally returns to
// 100.
TEST_F(HitZones, AHugeNegativeHitDoesNotWrapRoundToADeath) {
    TestObject& target = Spawn();
    Hit(s.host(), target, "Head", Pack(std::numeric_limits<int32_t>::min(), "5"));
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        auto* dm = p->Find(target).Get<DamageManager>();
        EXPECT_TRUE(dm->IsAlive) << p->world().name();
        EXPECT_EQ(dm->HP.get(), 100) << p->world().name();  // held at the top, then back to the maximum
    }
}

// One device: its player, holding an item with a crosshair, and a target of its own.
struct Device {
    // Owns every object the two pointers below refer to, so they are valid only as long as the
    // device.
    World world;
    Component* crosshair = nullptr;
    SceneObject* zone = nullptr;

    // Types must be registered before a Device is built, because the crosshair's type is looked up
    // by name and used at once. The scope keeps this device's world current during the whole
    // construction.
    Device(const char* name, const std::string& playerId) : world(name) {
        World::Scope scope(world);
        DefineTargetTemplates(world);
        auto& gm = world.CreateObject("GameManager").AddComponent<GameManager>();
        gm.PlayerID = playerId;
        // Set while this world is current. The test with two devices relies on each one answering
        // with its own player id, although the second is built after the first.
        Vantor::gameManager = &gm;
        SceneObject& me = world.CreateObject("Me");
        auto& mine = me.AddComponent<CharacterSystem>();
        auto& inventory = me.AddComponent<CharacterInventory>();
        mine.inventory.Reset(&inventory);
        SceneObject& held = world.CreateObject("Held", &me);
        crosshair = &held.AddComponent(*FindType("Crosshair"));
        // The recorder shares the crosshair's object, so the marker is reached through the item
        // the player holds.
        inventory.FPSEquipment.Reset(&crosshair->object().AddComponent<HitRecorder>());
        auto& players = world.CreateObject("PlayerManager").AddComponent<PlayerManager>();
        players.PlayingCharacter.Reset(&mine);
        Vantor::playerManager = &players;
        SceneObject& target = world.Instantiate(TemplateRef{"t/target"}, {0, 0, 5}, QuatIdentity());
        zone = &target.transform().Find("Model/Body")->object();
    }
    void Deliver(const char* message, const DamagePackage& pack) {
        World::Scope scope(world);
        world.SendMessage(*zone, message, pack);
    }
    size_t Effects() const { return world.FindObjectsWithTag("HitFx").size(); }
};

// Both devices get the same package from player 5, and only the device whose PlayerID is 5 may
// mark. Each of the two messages leaves one effect, hence two per device at the end.
TEST(HitMarker, OnlyTheShootersDeviceShowsItAndEveryDeviceShowsTheEffect) {
    RegisterCombatTestTypes();
    Device shooter("shooter", "5"), other("other", "9");
    for (const char* message : {"OnHit", "OnHitTest"}) {
        for (Device* d : {&shooter, &other}) d->Deliver(message, Pack(10, "5"));
        EXPECT_GT(MarkerTime(shooter.crosshair), 0.0) << message;
        EXPECT_EQ(MarkerTime(other.crosshair), 0.0) << message;
        EXPECT_EQ(shooter.Effects(), other.Effects());
    }
    EXPECT_EQ(shooter.Effects(), 2u);
}

// Attacker id and device id are both empty here and therefore equal, so comparing them is not
// enough: an empty attacker id must never mark.
TEST(HitMarker, AServerControlledAttackerMarksNoDeviceEvenOneWithoutAPlayerIdYet) {
    RegisterCombatTestTypes();
    Device unjoined("unjoined", "");
    unjoined.Deliver("OnHit", Pack(10, ""));
    EXPECT_EQ(MarkerTime(unjoined.crosshair), 0.0);
    EXPECT_EQ(unjoined.Effects(), 1u);
}

TEST(HitMarker, AZoneWithoutAnOwnerOrAPlayerWithoutAHeldItemShowsTheEffectOnly) {
    RegisterCombatTestTypes();
    Device shooter("shooter", "5");
    {
        World::Scope scope(shooter.world);
        // Cuts the zone off from its owner's health. Both messages must still be handled and each
        // still adds an effect.
        shooter.zone->GetComponent<HitMark>()->DamageManage.Reset();
        shooter.world.SendMessage(*shooter.zone, "OnHitTest", Pack(10, "5"));
        shooter.world.SendMessage(*shooter.zone, "OnHit", Pack(10, "5"));
    }
    EXPECT_EQ(MarkerTime(shooter.crosshair), 0.0);
    EXPECT_EQ(shooter.Effects(), 2u);

    Device unarmed("unarmed", "5");
    {
        World::Scope scope(unarmed.world);
        // Goes through the global player manager, so the unarmed device's world has to be current,
        // not the shooter's from above.
        Vantor::playerManager->PlayingCharacter->inventory->FPSEquipment.Reset();
        unarmed.world.SendMessage(*unarmed.zone, "OnHit", Pack(10, "5"));
    }
    EXPECT_EQ(MarkerTime(unarmed.crosshair), 0.0);
    EXPECT_EQ(unarmed.Effects(), 1u);
}

}  // namespace
}  // namespace vantor::game::testing
