// Food and water: falling on the server, starvation damage, consumables and the respawn refill.
#include <gtest/gtest.h>

#include <climits>

#include "character_fixtures.h"
#include "game/characters/apply_food.h"
#include "game/characters/character_living.h"
#include "game/characters/needs_rules.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestSession;

// Signed overflow is undefined in C++, so sums stop at the integer limits. Adding does not apply
// the 0 to 100 range: 95 + 10 stays 105 until Clamp cuts it. A negative maximum gives 0, never a
// negative level.
TEST(NeedsRules, AddingSaturatesAndTheClampHoldsTheRange) {
    struct Case {
        int32_t a, b, sum;
    } cases[] = {{95, 10, 105}, {INT_MAX, 1, INT_MAX}, {INT_MIN, -1, INT_MIN}, {100, INT_MIN, INT_MIN + 100}};
    for (const Case& c : cases) EXPECT_EQ(needs::SaturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(needs::Clamp(105, 100), 100);
    EXPECT_EQ(needs::Clamp(-3, 100), 0);
    EXPECT_EQ(needs::Clamp(5, -1), 0);
}

void DefineSurvivor(World& w) {
    // DestroyOnDead is off so that the dead character stays in the world, where the tests can
    // inspect, respawn or heal it.
    w.templates().Define("t/survivor", R"({"name": "Survivor", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0]}, {"type": "CharacterSystem", "DestroyOnDead": false},
        {"type": "CharacterMotor"}, {"type": "CharacterLiving"}]})");
    // The negative DrinkPlus shows that a consumable may also take away: from 50, this meal leaves
    // the water at 45.
    w.templates().Define("t/meal", R"({"name": "Meal", "components": [
        {"type": "ApplyFood", "FoodPlus": 40, "DrinkPlus": -5, "HealthPlus": 10}]})");
    w.templates().Define("t/fuel", R"({"name": "Fuel", "components": [{"type": "FuelApplying"}]})");
    AddFlatGround(w);
}

class Needs : public ::testing::Test {
protected:
    // The types must be registered before the session starts, because the templates name their
    // components as text. The pointers host and client are the same character on the two ends;
    // values are written on the host, and commands are called on the client.
    void SetUp() override {
        RegisterTestTypes();
        s.Start();
        mine = s.client(0).Player();
        ASSERT_TRUE(mine);
        host = s.host().Find(mine).Get<CharacterLiving>();
        client = mine.Get<CharacterLiving>();
        ASSERT_NE(host, nullptr);
        ASSERT_NE(client, nullptr);
        s.TickAll(2);
    }
    // The scope makes the host's world the current one while fn runs, as if the code were running
    // on the server.
    template <class F>
    void OnHost(F&& fn) {
        World::Scope scope(s.host().world());
        fn();
    }
    template <class F>
    void OnClient(F&& fn) {
        World::Scope scope(s.client(0).world());
        fn();
    }
    CharacterSystem* HostCharacter() { return s.host().Find(mine).Get<CharacterSystem>(); }
    double HostTime() { return s.host().world().clock().time(); }
    void RunFor(double seconds) {
        // The small tolerance keeps rounding in the summed clock from adding one tick too many.
        const double end = HostTime() + seconds;
        while (HostTime() < end - 1e-9) s.TickAll(1);
    }

    TestSession s{.clients = 1, .playerTemplate = "t/survivor", .spawnable = {"t/survivor"}, .setup = DefineSurvivor};
    TestObject mine;
    CharacterLiving* host = nullptr;
    CharacterLiving* client = nullptr;
};

TEST_F(Needs, AFreshCharacterLosesWaterEveryTenSecondsAndFoodEveryFifteen) {
    // A new one, so its timers start from a known frame.
    TestObject& fresh = s.host().Spawn("t/survivor", {5, 0, 5});
    auto* n = fresh.Get<CharacterLiving>();
    s.TickAll(1);
    ASSERT_TRUE(n->IsInvoking("hungryUpdate"));
    const double start = HostTime();
    struct Sample {
        double at;
        int32_t hungry, water;
    } samples[] = {{0.9, 100, 100}, {1.1, 99, 99}, {10.9, 99, 99}, {11.1, 99, 98}, {15.9, 99, 98}, {16.1, 98, 98}};
    for (const Sample& smp : samples) {
        // no
        RunFor(start + smp.at - HostTime());
        EXPECT_EQ(n->Hungry.get(), smp.hungry) << "at " << smp.at;
        EXPECT_EQ(n->Water.get(), smp.water) << "at " << smp.at;
    }
    // The level was lowered on the host alone, so the client's matching 98 shows that it is
    // replicated.
    EXPECT_EQ(s.client(0).Find(fresh).Get<CharacterLiving>()->Water.get(), 98);
}

// Empty water costs 2 a second and empty food 1, and the two add up: over five seconds 10, 5 and
// 15. A level of 50 costs nothing, so only zero hurts.
TEST_F(Needs, ThirstCostsTwoHitPointsASecondAndHungerOneMore) {
    struct Case {
        int32_t hungry, water, lostIn5s;
    } cases[] = {{50, 0, 10}, {0, 50, 5}, {0, 0, 15}, {50, 50, 0}};
    for (const Case& c : cases) {
        OnHost([&] {
            HostCharacter()->HP = 100;
            host->Hungry = c.hungry;
            host->Water = c.water;
        });
        // Five whole timer periods, away from the firing instants.
        RunFor(0.5);
        // The health is read after the half second, so any damage dealt while settling is left out
        // of the count.
        const int32_t before = HostCharacter()->HP;
        // The levels are written again because the falling timers may have changed them during the
        // half second.
        OnHost([&] {
            host->Hungry = c.hungry;
            host->Water = c.water;
        });
        RunFor(5.0);
        EXPECT_EQ(before - HostCharacter()->HP.get(), c.lostIn5s) << c.hungry << "/" << c.water;
        // Damage from hunger and thirst is credited to the character itself, not to whoever hit it
        // last.
        EXPECT_EQ(HostCharacter()->LastHitByID.get(), HostCharacter()->ID.get());
    }
}

TEST_F(Needs, TheDeadStopAtZeroTakeNoDamageAndARespawnRefills) {
    OnHost([&] {
        // With one point left, the first fall reaches zero, and the 30 seconds leave time for
        // further falls that would go negative without the clamp.
        host->Water = 1;
        host->Hungry = 1;
        HostCharacter()->ApplyDamage(HostCharacter()->HP, {0, 1, 0}, "", "");
    });
    RunFor(30.0);
    EXPECT_FALSE(HostCharacter()->IsAlive);
    EXPECT_EQ(host->Water.get(), 0);
    EXPECT_EQ(host->Hungry.get(), 0);
    // Both levels are empty here, so the damage condition holds, yet the health of a dead
    // character does not drop below zero.
    EXPECT_EQ(HostCharacter()->HP.get(), 0);
    // The respawn is asked for from the owner's side. The refill then happens on the host, and the
    // last check sees it arrive back at the client.
    OnClient([&] { mine.Get<CharacterSystem>()->ReSpawn(-1); });
    s.TickAll(10);
    EXPECT_TRUE(HostCharacter()->IsAlive);
    EXPECT_EQ(host->Water.get(), 100);
    EXPECT_EQ(host->Hungry.get(), 100);
    EXPECT_EQ(client->Water.get(), 100);
}

// Each amount is added first and clamped later: 95 + 10 = 105 is cut to 100, and 100 - 130 = -30
// is raised to 0. The huge amount would overflow from 50 without saturation and could end up as an
// empty level.
TEST_F(Needs, TheOwnersCommandsMoveTheValuesAndTheClampBringsThemBack) {
    struct Case {
        const char* name;
        int32_t start;
        bool eat;  // else drink
        int32_t num;
        int32_t after;
    } cases[] = {
        {"eat past full", 95, true, 10, 100},
        {"negative food", 100, true, -30, 70},
        {"negative water", 100, false, -130, 0},
        {"huge", 50, false, INT_MAX, 100},
    };
    for (const Case& c : cases) {
        OnHost([&] {
            host->Hungry = c.start;
            host->Water = c.start;
        });
        // These ticks let the starting values reach the client before it sends its command.
        s.TickAll(2);
        OnClient([&] {
            if (c.eat) client->Eating(c.num);
            else client->Drinking(c.num);
        });
        s.TickAll(3);
        const int32_t value = c.eat ? host->Hungry.get() : host->Water.get();
        EXPECT_EQ(value, c.after) << c.name;
        // The client is checked too, because the corrected value has to come back to it and not
        // only hold on the host.
        const int32_t seen = c.eat ? client->Hungry.get() : client->Water.get();
        EXPECT_EQ(seen, c.after) << c.name;
    }
}

TEST_F(Needs, HealingTheDeadToFullHealthRevivesThem) {
    OnHost([&] { HostCharacter()->ApplyDamage(HostCharacter()->HP, {0, 1, 0}, "", ""); });
    s.TickAll(3);
    ASSERT_FALSE(HostCharacter()->IsAlive);
    // The amount equals the full health, so from 0 it lands exactly on the maximum, the condition
    // this revival is tested with.
    OnClient([&] { client->Healing(HostCharacter()->HPmax); });
    s.TickAll(5);
    EXPECT_EQ(HostCharacter()->HP.get(), HostCharacter()->HPmax.get());
    EXPECT_TRUE(HostCharacter()->IsAlive);
}

TEST_F(Needs, AConsumableAppliesItsAmountsOnceAndRemovesItself) {
    OnHost([&] {
        host->Hungry = 50;
        host->Water = 50;
        HostCharacter()->HP = 60;
    });
    s.TickAll(2);
    OnClient([&] {
        World& w = s.client(0).world();
        // The meal is created in the client's world as a child of the player, which ties it to the
        // character it feeds. The host's levels still change, so the amounts travel as the owner's
        // commands.
        w.Instantiate(TemplateRef{"t/meal"}, Vec3(0.0f), QuatIdentity(), mine.get());
    });
    s.TickAll(5);
    // Five ticks have passed, so a meal applied every frame would show more than 50 + 40 = 90
    // here.
    EXPECT_EQ(host->Hungry.get(), 90);
    EXPECT_EQ(host->Water.get(), 45);
    EXPECT_EQ(HostCharacter()->HP.get(), 70);
    EXPECT_EQ(s.client(0).world().Find("Survivor(Clone)/Meal"), nullptr);
    // The search by type backs up the search by path, which would also find nothing if the meal
    // had merely been renamed or moved.
    EXPECT_TRUE(s.client(0).world().FindObjectsOfType<ApplyFood>().empty());
}

TEST_F(Needs, FuelWithNoVehicleNearRefuelsNothingAndStillRemovesItself) {
    // The fuel has no parent, and the world holds only the ground and the survivor. Its removal
    // must therefore not depend on finding something to refuel.
    OnClient([&] { s.client(0).world().Instantiate(TemplateRef{"t/fuel"}); });
    s.TickAll(2);
    EXPECT_TRUE(s.client(0).world().FindObjectsOfType<FuelApplying>(true).empty());
}

}  // namespace
}  // namespace vantor::game::testing
