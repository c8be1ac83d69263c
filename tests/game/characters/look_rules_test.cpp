// The look and move arithmetic of first-person control, rule by rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/characters/look_rules.h"

namespace vantor::game::look {
namespace {

struct ShapeCase {
    const char* name;
    Vec3 input;
    float length;  // of the shaped input
};

class MoveInput : public ::testing::TestWithParam<ShapeCase> {};

// Squaring gives finer control near the centre of a stick: length 0.5 becomes 0.25. The diagonal
// (1, 0, 1) has length 1.414 and is limited to 1, so two keys are no faster than one. An input
// with a NaN part gives a zero vector, which keeps NaN out of the movement.
TEST_P(MoveInput, KeepsTheDirectionAndSquaresTheLengthUpToOne) {
    const ShapeCase& c = GetParam();
    const Vec3 out = ShapeMoveInput(c.input);
    EXPECT_NEAR(glm::length(out), c.length, 1e-5f);
    // A zero vector has no direction, and normalizing it would give NaN, so the rest and NaN cases
    // check the length alone.
    if (c.length > 0) {
        EXPECT_NEAR(glm::dot(glm::normalize(out), glm::normalize(c.input)), 1.0f, 1e-5f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Look, MoveInput,
    ::testing::Values(ShapeCase{"half_stick_quarter_speed", {0, 0, 0.5f}, 0.25f},
                      ShapeCase{"full_stick", {0, 0, 1}, 1.0f},
                      ShapeCase{"keyboard_diagonal_limited", {1, 0, 1}, 1.0f},
                      ShapeCase{"half_diagonal", {-0.5f, 0, -0.5f}, 0.5f},
                      ShapeCase{"at_rest", {0, 0, 0}, 0.0f},
                      ShapeCase{"not_a_number", {std::numeric_limits<float>::quiet_NaN(), 0, 1}, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClampCase {
    float angle, min, max, expected;
};

// The turn comes off before the clamp, so -400 in [-60, 60] gives -40 and not -60. Exactly 360 is
// not beyond a full turn and stays 360, while 370 becomes 10.
TEST(ClampAngle, TakesOffOneTurnBeyondAFullTurnThenClamps) {
    const ClampCase cases[] = {
        {30, -60, 60, 30},  {75, -60, 60, 60},   {-75, -60, 60, -60}, {370, -360, 360, 10},
        {-370, -360, 360, -10}, {420, -60, 60, 60}, {-400, -60, 60, -40}, {360, -360, 360, 360},
    };
    for (const ClampCase& c : cases)
        EXPECT_FLOAT_EQ(ClampAngle(c.angle, c.min, c.max), c.expected) << c.angle << " in [" << c.min << ", " << c.max << "]";
}

TEST(SmoothLook, ChasesTheTargetByTheDelayAndHoldsThePitchTargetAtTheLimit) {
    Angles a;
    // The view moves half the way to the raw targets, 20 and 100, giving 10 and 50. Only then is
    // the stored pitch target cut to 60.
    SmoothLook(a, {20, 100}, 0.5f, Limits{});
    EXPECT_FLOAT_EQ(a.rotationXtemp, 20);
    EXPECT_FLOAT_EQ(a.rotationX, 10);
    EXPECT_FLOAT_EQ(a.rotationY, 50);
    EXPECT_FLOAT_EQ(a.rotationYtemp, 60);  // pushing past the limit is not stored
    // The pitch target drops from the stored 60 to 50, where the view already is. Had 100 been
    // stored, the target would be 90 and the view would still climb.
    SmoothLook(a, {0, -10}, 0.5f, Limits{});
    EXPECT_FLOAT_EQ(a.rotationYtemp, 50);
    EXPECT_FLOAT_EQ(a.rotationY, 50);
    // A delay outside [0, 1] is clamped: 2 jumps straight to the target.
    SmoothLook(a, {10, 0}, 2.0f, Limits{});
    // The yaw had reached 15 with its target at 20, and the new input makes the target 30. An
    // unclamped factor of 2 would overshoot to 45.
    EXPECT_FLOAT_EQ(a.rotationX, 30);
    // A look input that is no number changes nothing.
    SmoothLook(a, {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}, 1.0f, Limits{});
    // The delay of 1 would copy a bad target straight into the view, so unchanged angles show that
    // the input was dropped before it reached the targets.
    EXPECT_FLOAT_EQ(a.rotationX, 30);
    EXPECT_FLOAT_EQ(a.rotationY, 50);
}

TEST(SmoothLook, AYawPastAFullTurnStartsAgainAtZeroInsteadOfWrapping) {
    for (float sign : {1.0f, -1.0f}) {
        // The yaw is 350 and its target 355. The input makes the target 375, and half of the 25
        // degree gap takes the yaw past 360.
        Angles a{350 * sign, 0, 355 * sign, 0};
        SmoothLook(a, {20 * sign, 0}, 0.5f, Limits{});  // 350 → 362.5
        EXPECT_FLOAT_EQ(a.rotationX, 0) << sign;
        // The target has to be cleared together with the yaw; otherwise the next step would chase
        // the old 375 and not start from zero.
        EXPECT_FLOAT_EQ(a.rotationXtemp, 0) << sign;
        SmoothLook(a, {10 * sign, 0}, 0.5f, Limits{});
        EXPECT_FLOAT_EQ(a.rotationX, 5 * sign) << sign;
    }
}

// Here the third argument is a divisor, unlike the fraction SmoothLook takes: 30 / 3 = 10. Without
// the floor of 1, dividing by 0.25 would turn 120 degrees for a 30 degree input.
TEST(EaseLook, CoversOneOverTheDelayOfTheWayAndNeverOvershoots) {
    Angles a;
    EaseLook(a, {30, 0}, 3.0f, Limits{});
    EXPECT_FLOAT_EQ(a.rotationX, 10);
    Angles b;
    EaseLook(b, {30, 0}, 0.25f, Limits{});  // a divisor below 1 is taken as 1
    EXPECT_FLOAT_EQ(b.rotationX, 30);
}

TEST(Zoom, HalfTheFieldOfViewHalvesTheSensitivityAndUnzoomedReturnsToTheNormalView) {
    Zoom z = ZoomStep(true, 30, 60);
    EXPECT_FLOAT_EQ(z.sensitivityMult, 0.5f);
    EXPECT_FLOAT_EQ(z.fovTarget, 30);
    z = ZoomStep(false, 30, 60);
    EXPECT_FLOAT_EQ(z.sensitivityMult, 1.0f);
    EXPECT_FLOAT_EQ(z.fovTarget, 60);
    // A normal view of 0 would mean dividing by zero, so the look speed stays unscaled.
    EXPECT_FLOAT_EQ(ZoomStep(true, 30, 0).sensitivityMult, 1.0f);  // no normal view to compare with
    EXPECT_FLOAT_EQ(ApproachFov(60, 30), 45);
}

TEST(Decay, RecoilLosesATwentiethAndBoostDriftsBackToOne) {
    const Vec2 k = DecayKick({4, -2});
    EXPECT_FLOAT_EQ(k.x, 3.8f);
    EXPECT_FLOAT_EQ(k.y, -1.9f);
    // The boost covers the given share of its distance to 1: from 1.4, half of the 0.4 excess is
    // lost. At exactly 1 there is nothing left to lose.
    EXPECT_FLOAT_EQ(DecayBoost(1.4f, 0.5f), 1.2f);
    EXPECT_FLOAT_EQ(DecayBoost(1.0f, 0.5f), 1.0f);
}

TEST(Turns, YawTurnsRightPitchLooksUpAndYawOfDropsThePitch) {
    const Vec3 right = Yaw(90) * kForward;
    EXPECT_NEAR(right.x, 1, 1e-5f);
    const Vec3 up = Pitch(30) * kForward;
    EXPECT_NEAR(up.y, 0.5f, 1e-5f);
    const Quat turned = YawOf(Yaw(40) * Pitch(50));
    const Vec3 f = turned * kForward;
    EXPECT_NEAR(f.y, 0, 1e-5f);
    // Heading is measured from +z towards +x, so a yaw of 40 reads back as 40 once the pitch of 50
    // is gone.
    EXPECT_NEAR(glm::degrees(std::atan2(f.x, f.z)), 40, 1e-3f);
    // Looking straight up leaves no usable horizontal part to take a heading from, so the result
    // falls back to no rotation at all.
    EXPECT_EQ(YawOf(Pitch(90)), QuatIdentity());  // straight up has no heading
}

}  // namespace
}  // namespace vantor::game::look
