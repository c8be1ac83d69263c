// What hit zones and explosions take, whether an explosion is shielded, and hit points at the ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "game/characters/life_rules.h"
#include "game/combat/hit_rules.h"

namespace vantor::game {
namespace {

// The two ends of int32_t appear as inputs and as expected results, because both rules are held at
// the range's ends and must not wrap. A row such as kMax with a factor of 2 has a true result the
// type cannot hold, so the table expects the nearest end.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The fraction is dropped toward zero after scaling, so -7 x 0.5 = -3.5 gives -3, where rounding
// down would give -4. The factor 0.7f is stored slightly below 0.7, so the exact product with 10
// lies just under 7 and a bare cut of it would give 6; the row demands 7.
TEST(HitRules, AZoneScalesTheHitAndCutsToAWholeNumber) {
    struct Case {
        const char* name;
        int32_t damage;
        float mult;
        int32_t taken;
    } cases[] = {
        {"head doubles", 10, 2.0f, 20},
        {"body takes it as it is", 10, 1.0f, 10},
        {"legs: 10 x 0.7 is 7, float noise or not", 10, 0.7f, 7},
        {"legs: 25 x 0.7 = 17.5 cuts down", 25, 0.7f, 17},
        {"half of 7 cuts down to 3", 7, 0.5f, 3},
        {"legs: 12 x 0.7 = 8.4", 12, 0.7f, 8},
        {"a zone that takes nothing", 50, 0.0f, 0},
        {"a negative hit cuts toward zero", -7, 0.5f, -3},
        {"a huge hit on the head holds at the top", kMax, 2.0f, kMax},
        {"a huge negative hit holds at the bottom", kMin, 2.0f, kMin},
        {"a broken factor takes nothing", 10, std::nanf(""), 0},
    };
    // The row's name is printed on failure, and EXPECT lets the remaining rows run.
    for (const Case& c : cases) EXPECT_EQ(hits::ZoneDamage(c.damage, c.mult), c.taken) << c.name;
}

// The share left is 1 - distance / radius: 120 at 2 of 8 keeps three quarters, 90. Past the edge
// the bare formula turns negative (45 of 30 would give -50, a heal), and a zero radius would
// divide by zero, so both rows pin the result to 0.
TEST(HitRules, AnExplosionFadesLinearlyToNothingAtItsRadius) {
    struct Case {
        const char* name;
        float distance, radius;
        int32_t damage, dealt;
    } cases[] = {
        {"centre", 0, 30, 100, 100},
        {"half way: 50 at 15 of 30", 15, 30, 100, 50},
        {"a fifth of the way keeps 80", 6, 30, 100, 80},
        {"the grenade: 120 over 8, at 2", 2, 8, 120, 90},
        {"edge", 30, 30, 100, 0},
        {"beyond the edge (a large collider touching it)", 45, 30, 100, 0},
        {"no radius deals nothing", 0, 0, 100, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(hits::ExplosionDamage(c.distance, c.radius, c.damage), c.dealt) << c.name;
}

// In each hit the first flag marks the target and the second a blocker. Rows list hits out of
// order on purpose, since distance decides and not position in the list. Only a limited number of
// the nearest hits count: a blocker in ninth place shields, one in eleventh does not.
TEST(HitRules, ACollidersIsReachedUnlessABlockerComesFirst) {
    using hits::RayHit;
    struct Case {
        const char* name;
        std::vector<RayHit> hits;
        bool reached;
    } cases[] = {
        {"nothing in the way", {{4.0f, true, false}}, true},
        {"a wall before it", {{4.0f, true, false}, {2.0f, false, true}}, false},
        {"a crate before it does not shield", {{4.0f, true, false}, {2.0f, false, false}}, true},
        {"a wall behind it does not matter", {{6.0f, false, true}, {4.0f, true, false}}, true},
        {"no hits at all (the ray missed)", {}, true},
        {"ten others before the wall: examined out, reached",
         {{1, false, false}, {2, false, false}, {3, false, false}, {4, false, false}, {5, false, false},
          {6, false, false}, {7, false, false}, {8, false, false}, {9, false, false}, {10, false, false},
          {11, false, true}, {12, true, false}},
         true},
        {"a wall at the ninth place still shields",
         {{1, false, false}, {2, false, false}, {3, false, false}, {4, false, false}, {5, false, false},
          {6, false, false}, {7, false, false}, {8, false, false}, {9, false, true}, {12, true, false}},
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(hits::Reached(c.hits), c.reached) << c.name;
}

// Damage is subtracted, so a negative hit heals. 100 - kMax is -2147483547, which still fits and
// stays exact, while 100 - kMin exceeds the type and must stop at kMax.
TEST(LifeRules, HitPointsHoldAtBothEndsOfTheRange) {
    struct Case {
        const char* name;
        int32_t hp, damage, after;
    } cases[] = {
        {"an ordinary hit", 100, 30, 70},
        {"a hit below zero stays negative", 100, 10000, -9900},
        {"a heal", 40, -20, 60},
        {"the largest hit holds at the bottom", 100, kMax, 100 - kMax},
        {"the most negative hit cannot wrap round to a death", 100, kMin, kMax},
        {"a huge heal on full health holds at the top", kMax, -1, kMax},
        {"the bottom holds", kMin + 5, 10, kMin},
    };
    for (const Case& c : cases) EXPECT_EQ(life::HitPointsAfter(c.hp, c.damage), c.after) << c.name;
}

}  // namespace
}  // namespace vantor::game
