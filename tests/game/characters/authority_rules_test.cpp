// The server's bounds on a client's requests to act, each rule alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/characters/authority_rules.h"

namespace vantor::game::authority {
namespace {

// The limit itself is accepted: an origin exactly kEyeSlack away passes and one 0.01 further
// fails. The NaN case matters because comparisons with NaN are false, so a test of the form
// "distance > slack" would let it through.
TEST(AuthorityRules, AnOriginIsAcceptedNearTheEyeOnly) {
    const Vec3 eye{10, 1.6f, 10};
    struct Case {
        const char* what;
        Vec3 origin;
        bool accepted;
    } cases[] = {
        {"the eye itself", eye, true},
        {"a crouch below it", eye - Vec3(0, 0.8f, 0), true},
        {"the edge of the slack", eye + Vec3(kEyeSlack, 0, 0), true},
        {"just beyond", eye + Vec3(kEyeSlack + 0.01f, 0, 0), false},
        {"55 m away", eye + Vec3(0, 0, 55), false},
        {"not a number", Vec3(NAN, 0, 0), false},
        {"infinitely far", Vec3(INFINITY, 0, 0), false},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, since an empty `why` is taken below to mean accepted.
        std::string why;
        EXPECT_EQ(NearEye(c.origin, eye, kEyeSlack, why), c.accepted) << c.what;
        EXPECT_EQ(why.empty(), c.accepted) << c.what << ": " << why;
    }
    std::string why;
    // Only the message is of interest here, so the result is dropped. The text is compared whole,
    // and a change of wording or rounding fails the test.
    NearEye(eye + Vec3(0, 0, 55), eye, kEyeSlack, why);
    EXPECT_EQ(why, "an origin 55.0 m from the character's eye (at most 2.0 m)");
}

// The range is inclusive too: with range 6, a point 6 away passes and one 6.1 away does not.
TEST(AuthorityRules, APointIsInReachWithinTheRange) {
    const Vec3 from{0, 1.6f, 0};
    struct Case {
        Vec3 at;
        float range;
        bool accepted;
    } cases[] = {
        {{0, 1.6f, 4}, 6, true}, {{0, 1.6f, 6}, 6, true}, {{0, 1.6f, 6.1f}, 6, false},
        {{300, 0, 0}, 6, false}, {{NAN, 0, 0}, 6, false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(WithinReach(c.at, from, c.range, why), c.accepted) << c.at.x << "," << c.at.z;
    }
}

TEST(AuthorityRules, AttackDamageIsAtLeastOne) {
    // This rule sets no ceiling that 1 << 30 would reach; it refuses zero and negatives.
    for (int32_t d : {1, 2, 100, 1 << 30}) EXPECT_TRUE(AttackDamageAllowed(d)) << d;
    for (int32_t d : {0, -1, -1000, INT32_MIN}) EXPECT_FALSE(AttackDamageAllowed(d)) << d;
}

// The asked strength only picks between soft (5) and hard (15), whichever is nearer: 9 gives 5 and
// 11 gives 15. A little over hard is tolerated, so 15.7 becomes 15 while 16 is refused.
TEST(AuthorityRules, AThrowTakesTheItemsForceAlongTheAskedDirection) {
    struct Case {
        const char* what;
        Vec3 asked;
        bool accepted;
        float strength;  // of the impulse given
    } cases[] = {
        {"the hard throw", {0, 0, 15}, true, 15},
        {"the soft throw", {0, 5, 0}, true, 5},
        {"weaker than soft", {0.5f, 0, 0}, true, 5},
        {"between, nearer hard", {0, 0, 11}, true, 15},
        {"between, nearer soft", {0, 0, 9}, true, 5},
        {"within the margin", {0, 0, 15.7f}, true, 15},
        {"too strong", {0, 0, 16}, false, 0},
        {"far too strong", {0, 0, 1000}, false, 0},
        {"no direction", {0, 0, 0}, false, 0},
        {"not a number", {NAN, 0, 1}, false, 0},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto impulse = ThrowImpulse(c.asked, 5, 15, why);
        ASSERT_EQ(impulse.has_value(), c.accepted) << c.what;
        if (!impulse) {
            EXPECT_FALSE(why.empty()) << c.what;
            continue;
        }
        EXPECT_NEAR(glm::length(*impulse), c.strength, 1e-4f) << c.what;
        // Length and direction are checked apart, so an impulse of the right strength pointing
        // elsewhere still fails.
        EXPECT_NEAR(glm::dot(glm::normalize(*impulse), glm::normalize(c.asked)), 1.0f, 1e-5f) << c.what;
    }
}

TEST(AuthorityRules, TheSpawnRateFollowsTheItemsFireRateWithinBounds) {
    EXPECT_NEAR(SpawnRate(0.1f), 1.0 / (0.1 * 0.85), 1e-4);
    EXPECT_NEAR(SpawnRate(1.0f), 1.0 / 0.85, 1e-4);
    EXPECT_EQ(SpawnRate(0.0f), kMaxSpawnRate);
    EXPECT_EQ(SpawnRate(-1.0f), kMaxSpawnRate);
    // Uncapped, 0.001 would give 1 / (0.001 * 0.85), about 1176 a second, so the bound applies.
    // Zero, negative and NaN intervals get the same bound.
    EXPECT_EQ(SpawnRate(0.001f), kMaxSpawnRate);
    EXPECT_EQ(SpawnRate(NAN), kMaxSpawnRate);
}

TEST(AuthorityRules, ABudgetStopsAtTheLiveCapAndAtTheRate) {
    // At most 3 alive, 2 tokens a second and at most 2 saved. From 0.5 to 5.0 the rate would earn
    // 9 tokens, but only 2 are kept, so the third spawn at 5.0 is refused.
    const SpawnCaps caps{3, 2.0, 2.0};
    struct Step {
        double at;
        int32_t live;
        bool allowed;
    } steps[] = {
        {0.0, 0, true},   {0.0, 1, true},     // the burst
        {0.0, 2, false},                      // the rate
        {0.5, 2, true},                       // a token back after half a second
        {5.0, 3, false},                      // the cap, tokens or not
        {5.0, 2, true},   {5.0, 2, true},     // the cap is free again, with tokens saved up
        {5.0, 2, false},
    };
    // One budget runs through all the steps, so their order and rising times matter. The refusal
    // at the live cap spends no token: both saved ones are still there for the next two steps.
    SpawnBudget budget;
    for (const Step& s : steps) {
        std::string why;
        EXPECT_EQ(budget.Allow(caps, s.live, s.at, why), s.allowed) << "at " << s.at << " with " << s.live;
    }
    // No cap: only the rate holds.
    SpawnBudget open;
    std::string why;
    // A cap of 0 means unlimited, so 100000 alive does not block the two burst spawns.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(open.Allow({0, 2.0, 2.0}, 100000, 0.0, why));
    EXPECT_FALSE(open.Allow({0, 2.0, 2.0}, 100000, 0.0, why));
}

}  // namespace
}  // namespace vantor::game::authority
