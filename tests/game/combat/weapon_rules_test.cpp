#include <gtest/gtest.h>

#include "game/combat/weapon_rules.h"

namespace vantor::game::weapon {
namespace {

TEST(WeaponTiming, FiresOnlyWhenTheKindAndTheRateAllow) {
    struct Case {
        bool holdFire, heldBefore;
        double now, last;
        float rate;
        bool fires;
    } cases[] = {
        {false, false, 1.0, 0.5, 0.2, true},    // semi, fresh press, long after
        {false, true, 5.0, 0.5, 0.2, false},    // semi, still held: never again
        {true, true, 1.0, 0.9, 0.09, true},     // automatic, held, past the rate
        {true, true, 1.0, 0.91, 0.09, false},   // exactly at the rate: strict
        {true, false, 1.0, 0.95, 0.09, false},  // too soon after the last
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayFire(c.holdFire, c.heldBefore, c.now, c.last, c.rate), c.fires)
            << c.holdFire << c.heldBefore << " " << c.now - c.last;
}

TEST(WeaponSpread, RangeIsCentredOnTheWholePartOfPanicfire) {
    // At the ends of the random range, with panicfire 1 and spread 20: 1 - 20 and 1 + 20.
    EXPECT_EQ(SpreadOffset(1.0f, 20.0f, Vec3(0, 0, 0)), Vec3(-19, -19, -19));
    EXPECT_EQ(SpreadOffset(1.0f, 20.0f, Vec3(1, 1, 1)), Vec3(21, 21, 21));
    EXPECT_EQ(SpreadOffset(2.7f, 0.0f, Vec3(0.3f, 0.5f, 0.9f)), Vec3(2, 2, 2));  // cut toward zero
    const Vec3 d = SpreadDirection(Vec3(0, 0, 1), 0.0f, 20.0f, 0.5f, Vec3(1, 0.5f, 0));
    EXPECT_NEAR(d.x, 0.01f, 1e-6f);  // 20 thousandths, halved by the zoom factor
    EXPECT_NEAR(d.y, 0.0f, 1e-6f);
    EXPECT_NEAR(d.z, 1.0f - 0.01f, 1e-6f);
}

TEST(WeaponSpread, PanicfireFallsTowardZero) {
    EXPECT_EQ(DecayPanic(0.005f, 0.02f), 0.0f);
    EXPECT_NEAR(DecayPanic(1.0f, 0.02f), 0.9f, 1e-6f);
    float p = 1.5f;
    for (int i = 0; i < 200; ++i) p = DecayPanic(p, 0.02f);
    EXPECT_EQ(p, 0.0f);
}

TEST(WeaponMagazine, ReloadArithmetic) {
    EXPECT_TRUE(MayReload(2, 6, 10));
    EXPECT_TRUE(MayReload(2, 6, 0));   // a partial magazine starts (and stops at the reserve check)
    EXPECT_FALSE(MayReload(0, 6, 0));  // nothing at all
    EXPECT_FALSE(MayReload(6, 6, 10));
    struct Case {
        int32_t ammo, max, clip, have;
        bool counted;
        int32_t take;
    } cases[] = {
        {2, 6, 1, 10, true, 1},      // shell by shell
        {3, 30, 30, 100, true, 27},  // the gap
        {3, 30, 30, 5, true, 5},     // what the reserve holds
        {0, 12, 12, 0, true, 0},     // nothing left
        {0, 12, 12, 0, false, 12},   // unlimited reserve
        {40, 30, 30, 10, true, 0},   // overfull never goes negative
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReloadTake(ReloadNeed(c.ammo, c.max, c.clip), c.counted, c.have), c.take) << c.ammo << "/" << c.max;
}

TEST(AttackAllowance, AnAttackMustFitOneWeaponWhole) {
    const std::vector<Allowance> allowed = {
        {12, 1, 120, 1, 0.1f},  // rifle
        {7, 8, 40, 1, 0.8f},    // shotgun
        {40, 1, 2, 1, 0.7f},    // axe
    };
    struct Case {
        const char* what;
        Attack attack;
        int32_t match;
    } cases[] = {
        {"rifle shot", {12, 1, 120, 1, 0.6f}, 0},
        {"shotgun blast", {7, 8, 40, 1, 0.6f}, 1},
        {"axe blow", {40, 1, 2, 1, 0.6f}, 2},
        {"inflated damage", {41, 1, 2, 1, 0.6f}, -1},
        {"pellets at rifle damage", {12, 8, 40, 1, 0.6f}, -1},
        {"too many rays", {7, 9, 40, 1, 0.6f}, -1},
        {"axe damage at range", {40, 1, 40, 1, 0.6f}, -1},
        {"rifle beyond its reach", {12, 1, 121, 1, 0.6f}, -1},
        {"more penetration", {12, 1, 120, 3, 0.6f}, -1},
        {"far origin", {12, 1, 120, 1, 25.0f}, -1},
        {"not a number", {12, 1, std::numeric_limits<float>::quiet_NaN(), 1, 0.6f}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Covering(allowed, c.attack), c.match) << c.what;
}

TEST(AttackAllowance, RateGateTakesASmallBurstThenTheRate) {
    RateGate gate;
    EXPECT_TRUE(gate.Pass(10.0, 0.2f));
    EXPECT_TRUE(gate.Pass(10.0, 0.2f));   // two arriving together pass
    EXPECT_FALSE(gate.Pass(10.0, 0.2f));  // the third does not
    EXPECT_TRUE(gate.Pass(10.2, 0.2f));   // one fire interval later
    EXPECT_FALSE(gate.Pass(10.25, 0.2f));
    int passed = 0;
    for (int i = 0; i < 100; ++i) passed += gate.Pass(20.0 + i * 0.1, 0.2f) ? 1 : 0;  // twice the rate
    EXPECT_LE(passed, 62);  // about one in two, with the slack and the burst
    EXPECT_GE(passed, 50);
}

}  // namespace
}  // namespace vantor::game::weapon
