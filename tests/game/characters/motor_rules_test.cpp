/*
 * Checks the character motor's arithmetic as plain functions, with no world, collider or frame
 * loop, so that each expected number can be worked out by hand. The cases follow the pieces of a
 * movement step: a top speed for the wished direction, a slide or slope adjustment, a limited
 * change from the old velocity, and a correction for what the move really achieved. The tests
 * share no state and can run in any order. Several fix deliberate jumps in the motion, such as the
 * halfway step on sharp changes, so smoothing those out would change how movement feels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/characters/motor_rules.h"

namespace vantor::game::motor {
namespace {

struct SpeedCase {
    const char* name;
    Vec3 direction;
    float boost;
    float expected;
};

class TopSpeed : public ::testing::TestWithParam<SpeedCase> {};

// Only the direction counts, not the length: half input still gives 5, and scaling by the input
// happens elsewhere. Boost is uneven: at 2 the forward speed grows eightfold to 40, while the
// sideways speed only doubles to 10. A zero direction gives 0.
TEST_P(TopSpeed, FollowsTheEllipseOfForwardSidewaysAndBackwardSpeeds) {
    const SpeedCase& c = GetParam();
    Speeds s;
    s.boost = c.boost;
    EXPECT_NEAR(MaxSpeedInDirection(c.direction, s), c.expected, 1e-4f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Motor, TopSpeed,
    ::testing::Values(SpeedCase{"forward", {0, 0, 1}, 1, 5.0f}, SpeedCase{"forward boosted", {0, 0, 1}, 2, 40.0f},
                      SpeedCase{"sideways boosted", {1, 0, 0}, 2, 10.0f}, SpeedCase{"sideways", {-1, 0, 0}, 1, 5.0f},
                      SpeedCase{"backwards", {0, 0, -1}, 1, 5.0f}, SpeedCase{"half input", {0, 0, 0.5f}, 1, 5.0f},
                      SpeedCase{"no input", {0, 0, 0}, 2, 0.0f}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so the
        // spaces of the readable names are replaced.
        for (auto& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(TopSpeed, BackwardsAndForwardDifferWhenTheirSettingsDo) {
    // The values are the forward, sideways and backward speeds, then a neutral boost of 1.
    Speeds s{6.0f, 4.0f, 2.0f, 1.0f};
    EXPECT_NEAR(MaxSpeedInDirection({0, 0, 1}, s), 6.0f, 1e-4f);
    EXPECT_NEAR(MaxSpeedInDirection({0, 0, -1}, s), 2.0f, 1e-4f);
    EXPECT_NEAR(MaxSpeedInDirection({1, 0, 0}, s), 4.0f, 1e-4f);
    // A diagonal lies on the ellipse between the half-axes.
    const Vec3 diag = glm::normalize(Vec3(1, 0, 1));
    // With half-axes of 6 and 4, the 45 degree point of the ellipse lies at about 4.71, nearer the
    // smaller one, and not at the average of 5.
    const float v = MaxSpeedInDirection(diag, s);
    EXPECT_GT(v, 4.0f);
    EXPECT_LT(v, 6.0f);
}

// The launch speed comes from energy: the square root of 2 * height * gravity, here 2 * 1.6 * 10 =
// 32.
TEST(Jumping, TapSpeedReachesTheBaseHeight) {
    EXPECT_NEAR(CalculateJumpVerticalSpeed(1.6f, 10.0f), std::sqrt(32.0f), 1e-5f);
    EXPECT_NEAR(CalculateJumpVerticalSpeed(1.6f, 10.0f), 5.657f, 1e-3f);
}

TEST(GroundPlane, TurnsAVelocityIntoTheSlopeKeepingItsLength) {
    const Vec3 normal = glm::normalize(Vec3(-1, 1, 0));  // 45 degrees, rising towards +x
    // The level 3 along x becomes about (2.12, 2.12, 0). Keeping the length means a slope by
    // itself neither slows nor speeds up the character; slowing uphill is the slope curve's task.
    const Vec3 v = AdjustGroundVelocityToNormal({3, 0, 0}, normal);
    EXPECT_NEAR(glm::length(v), 3.0f, 1e-4f);
    EXPECT_NEAR(glm::dot(v, normal), 0.0f, 1e-4f);
    EXPECT_GT(v.y, 0.0f);  // uphill
    EXPECT_NEAR(glm::length(AdjustGroundVelocityToNormal({3, 0, 0}, {0, 1, 0}) - Vec3(3, 0, 0)), 0.0f, 1e-5f);
    // A zero normal describes no plane, so the result is a zero velocity and not NaN.
    EXPECT_EQ(AdjustGroundVelocityToNormal({3, 0, 0}, {0, 0, 0}), Vec3(0, 0, 0));
}

TEST(Sliding, SteepGroundIsPastTheSlopeLimit) {
    // A unit normal's y is the cosine of the slope angle: 0.5 at 60 degrees, below the 0.707 that
    // belongs to the 45 degree limit.
    const Vec3 sixty{std::sin(glm::radians(60.0f)), std::cos(glm::radians(60.0f)), 0};
    const Vec3 thirty{std::sin(glm::radians(30.0f)), std::cos(glm::radians(30.0f)), 0};
    EXPECT_TRUE(TooSteep(sixty, 45.0f));
    EXPECT_FALSE(TooSteep(thirty, 45.0f));
    EXPECT_FALSE(TooSteep({0, 1, 0}, 45.0f));
}

TEST(Sliding, SlidesDownTheSlopeAtFifteenSteerableSidewaysAtFullAndAlongAtPointFour) {
    const Vec3 normal{std::sin(glm::radians(60.0f)), std::cos(glm::radians(60.0f)), 0};  // falls away towards +x
    const Vec3 plain = SlideDesiredVelocity(normal, {0, 0, 0}, 15.0f, 0.4f, 1.0f);
    EXPECT_NEAR(glm::length(plain - Vec3(15, 0, 0)), 0.0f, 1e-4f);
    // The slide velocity starts out level and is tilted into the slope afterwards. At 60 degrees,
    // 15 along x becomes about (7.5, -13, 0), still 15 long.
    const Vec3 onSlope = AdjustGroundVelocityToNormal(plain, normal);
    EXPECT_NEAR(glm::length(onSlope), 15.0f, 1e-3f);
    EXPECT_LT(onSlope.y, 0.0f);  // downhill
    EXPECT_GT(onSlope.x, 0.0f);

    // Input across the slope is scaled by the last argument, 1.0, and adds the full 15 sideways.
    const Vec3 across = SlideDesiredVelocity(normal, {0, 0, 1}, 15.0f, 0.4f, 1.0f);
    EXPECT_NEAR(across.z, 15.0f, 1e-4f);
    // Input along the slope is scaled by 0.4 and adds to the slide: 15 + 6 = 21.
    const Vec3 along = SlideDesiredVelocity(normal, {1, 0, 0}, 15.0f, 0.4f, 1.0f);
    EXPECT_NEAR(along.x, 15.0f * 1.4f, 1e-3f);
}

TEST(VelocityChange, StandstillReachesHalfTheWishedSpeedInTheFirstStep) {
    // From rest the direction test sees a zero velocity (dot 0): halfway at once, then the limited change.
    const Vec3 v = ApproachDesiredVelocity({0, 0, 0}, {5, 0, 0}, 0.6f, true, true);
    // The limited change is measured from the old velocity: the gap is 5, cut to 0.6, and added to
    // the halfway 2.5 for 3.1.
    EXPECT_NEAR(v.x, 2.5f + 0.6f, 1e-5f);
}

TEST(VelocityChange, ReleasingTheInputHalvesTheSpeedAtOnce) {
    const Vec3 v = ApproachDesiredVelocity({5, 0, 0}, {0, 0, 0}, 0.6f, true, true);
    // The same two steps act as a brake: halfway to zero is 2.5, then a change of -5 cut to -0.6
    // leaves 1.9.
    EXPECT_NEAR(v.x, 2.5f - 0.6f, 1e-5f);
}

TEST(VelocityChange, SharpTurnMovesHalfwayThenAddsTheChangeFromTheOldVelocity) {
    const Vec3 v = ApproachDesiredVelocity({5, 0, 0}, {0, 0, 5}, 0.6f, true, true);
    // The change points from the old velocity to the wished one, not from the halfway point. The
    // result is about (2.08, 0, 2.92).
    const Vec3 change = glm::normalize(Vec3(-5, 0, 5)) * 0.6f;
    EXPECT_NEAR(glm::length(v - (Vec3(2.5f, 0, 2.5f) + change)), 0.0f, 1e-5f);
}

TEST(VelocityChange, GentleTurnOnlyAddsTheLimitedChange) {
    // The directions' dot product is about 0.98, so the halving is skipped. The full difference is
    // near 0.98 as well, above the limit, so exactly 0.6 is added.
    const Vec3 desired = glm::normalize(Vec3(1, 0, 0.2f)) * 5.0f;  // dot of directions above 0.9
    const Vec3 v = ApproachDesiredVelocity({5, 0, 0}, desired, 0.6f, true, true);
    EXPECT_NEAR(glm::length(v - Vec3(5, 0, 0)), 0.6f, 1e-4f);
}

TEST(VelocityChange, OnTheGroundNeverGainsUpwardSpeedAndInTheAirNeedsControl) {
    // The wish has an upward part of 3 and a generous limit of 10, yet the result may not rise: on
    // the ground, height comes from following the surface or from a jump.
    EXPECT_LE(ApproachDesiredVelocity({0, 0, 0}, {0, 3, 3}, 10.0f, true, true).y, 0.0f);
    // Airborne without control: only the halving of a sharp change applies.
    const Vec3 v = ApproachDesiredVelocity({0, 0, 0}, {4, 0, 0}, 0.6f, false, false);
    EXPECT_NEAR(v.x, 2.0f, 1e-5f);
}

// The wished velocity comes first, the achieved one second. Horizontally, the wish is scaled by
// the share of it achieved, held between 0 and 1: 2 of 4 gives a half, 6 of 4 counts as 1, and a
// purely sideways push gives 0. The vertical speed is taken from the achieved move.
TEST(ActualVelocity, ObstaclesOnlyReduceTheWishedHorizontalSpeed) {
    // Blocked halfway.
    EXPECT_NEAR(ActualVelocityAfterMove({4, -1, 0}, {2, -0.5f, 0}).x, 2.0f, 1e-5f);
    // Pushed further than wished: still the wished speed.
    EXPECT_NEAR(ActualVelocityAfterMove({4, 0, 0}, {6, 0, 0}).x, 4.0f, 1e-5f);
    // Pushed sideways: no sideways speed is gained.
    const Vec3 slid = ActualVelocityAfterMove({4, 0, 0}, {0, 0, 3});
    EXPECT_EQ(slid, Vec3(0, 0, 0));
    // Standing wish: only the vertical part remains.
    EXPECT_EQ(ActualVelocityAfterMove({0, 1, 0}, {2, -3, 1}), Vec3(0, -3, 0));
}

TEST(SlerpVector, GoesAlongTheArcAndClampsItsFactor) {
    const Vec3 n = glm::normalize(Vec3(1, 1, 0));
    EXPECT_NEAR(glm::length(SlerpVector({0, 1, 0}, n, 2.0f) - n), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(SlerpVector({0, 1, 0}, n, 1.5f) - n), 0.0f, 1e-5f);
    const Vec3 half = SlerpVector({0, 1, 0}, {1, 0, 0}, 0.5f);
    // Plain interpolation between the two axes would cut the corner and give a length of 0.707
    // here.
    EXPECT_NEAR(glm::length(half), 1.0f, 1e-5f);
    EXPECT_NEAR(half.x, half.y, 1e-5f);
}

TEST(SlopeCurve, FullSpeedDownhillAndOnTheFlatNoneStraightUp) {
    const Curve c = DefaultSlopeCurve();
    EXPECT_FLOAT_EQ(c.Evaluate(-60.0f), 1.0f);
    EXPECT_FLOAT_EQ(c.Evaluate(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(c.Evaluate(90.0f), 0.0f);
    // The curve falls from 1 on the flat to 0 at 90 degrees, so a 45 degree climb runs at half
    // speed.
    EXPECT_NEAR(c.Evaluate(45.0f), 0.5f, 1e-5f);
    EXPECT_GT(c.Evaluate(20.0f), c.Evaluate(40.0f));
}

}  // namespace
}  // namespace vantor::game::motor
