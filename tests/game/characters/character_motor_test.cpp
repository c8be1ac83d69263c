// The motor on the real capsule controller over a flat ground, stepped at 50 Hz.
#include <gtest/gtest.h>

#include <cmath>

#include "character_fixtures.h"
#include "engine/log.h"

namespace vantor::game::testing {
namespace {

// Speed over the ground, leaving out the vertical part that gravity and jumps change.
float Horizontal(const Vec3& v) { return glm::length(Vec3(v.x, 0, v.z)); }

class Motor : public ::testing::Test {
protected:
    MotorWorld w;

    // Adds a character and gives it 0.2 s to settle. Several can share the fixture's world, so a
    // test that calls this twice has to place them apart.
    CharacterMotor& Standing(const Vec3& at = {0, 0, 0}) {
        CharacterMotor& m = w.AddCharacter(at);
        w.Step(10);  // settle on the ground
        EXPECT_TRUE(m.IsGrounded());
        return m;
    }
    float Y(CharacterMotor& m) { return m.transform().position().y; }

    // Jumps from the ground; with `hold` the button stays down. Returns (apex time, apex height
    // above the start) measured from the step the jump began.
    std::pair<float, float> Jump(CharacterMotor& m, bool hold) {
        // The height is measured before the launch step, since that step already lifts the
        // character.
        const float ground = Y(m);
        m.inputJump = true;
        w.Step(1);
        EXPECT_TRUE(m.IsJumping());
        // Letting go right after the launch step is what makes it a tap; otherwise the button
        // stays down through the whole flight.
        if (!hold) m.inputJump = false;
        float best = Y(m), bestTime = 0.02f;
        // Starts at 2 because the launch step was the first, so i × 0.02 s is the time since the
        // jump began. It ends at the landing, and the bound keeps a character that never lands
        // from hanging the test.
        for (int i = 2; i < 100 && !m.IsGrounded(); ++i) {
            w.Step(1);
            if (Y(m) > best) {
                best = Y(m);
                bestTime = 0.02f * static_cast<float>(i);
            }
        }
        return {bestTime, best - ground};
    }
};

// The speed matches a jump of 0.8 m under a gravity of 20: √(2 × 20 × 0.8) = √32 ≈ 5.66 m/s.
TEST_F(Motor, JumpStartsAtTheSquareRootOfThirtyTwo) {
    CharacterMotor& m = Standing();
    m.inputJump = true;
    w.Step(1);
    EXPECT_TRUE(m.IsJumping());
    EXPECT_FALSE(m.IsGrounded());
    // The launch step replaces the vertical speed by the jump speed.
    EXPECT_NEAR(m.movement.velocity.y, std::sqrt(32.0f), 0.01f);
    EXPECT_EQ(Messages(m).jump, 1);
}

// The tap follows from a launch at 5.66 m/s and a gravity of 20: 5.66 / 20 ≈ 0.28 s and 32 / 40 =
// 0.8 m.
TEST_F(Motor, ATapPeaksAfterAboutPointTwoEightSecondsAndAHeldButtonGoesHigherAndLonger) {
    CharacterMotor& tap = Standing({0, 0, 0});
    auto [tapTime, tapHeight] = Jump(tap, false);
    EXPECT_NEAR(tapTime, 0.28f, 0.03f);
    EXPECT_NEAR(tapHeight, 0.8f, 0.08f);

    // Stands 5 m away, so the first character, still in the same world, can't get in the way.
    CharacterMotor& held = Standing({5, 0, 0});
    auto [heldTime, heldHeight] = Jump(held, true);
    // Gravity is halved for the first 1.6 / 5.66 s, then doubled again.
    EXPECT_NEAR(heldTime, 0.42f, 0.04f);
    // Under half gravity the first 0.28 s bring 1.2 m and leave 2.83 m/s. Full gravity then takes
    // another 0.14 s and 0.2 m, which makes 0.42 s and 1.4 m in all.
    EXPECT_NEAR(heldHeight, 1.4f, 0.1f);
    EXPECT_GT(heldHeight, tapHeight + 0.4f);
}

TEST_F(Motor, LandingAfterAJumpSendsOnLandAndEndsTheJump) {
    CharacterMotor& m = Standing();
    Jump(m, false);
    EXPECT_TRUE(m.IsGrounded());
    EXPECT_FALSE(m.IsJumping());
    EXPECT_EQ(Messages(m).land, 1);
}

// Drops a character from 2 m with the jump button pressed `before` seconds ahead of the landing
// (measured on an identical drop without a press); true when it jumped off on landing.
bool JumpsOnLanding(float before) {
    // Steps count from 1, so 0 can mean "not landed yet".
    int landingStep = 0;
    {
        MotorWorld probe;
        CharacterMotor& m = probe.AddCharacter({0, 2, 0});
        // The trial run finds the number of the landing step; the second world repeats the same
        // drop, so the press can be placed by counting back from there.
        for (int i = 1; i < 200 && landingStep == 0; ++i) {
            probe.Step(1);
            if (Messages(m).land > 0) landingStep = i;
        }
    }
    EXPECT_GT(landingStep, 0);
    MotorWorld w;
    CharacterMotor& m = w.AddCharacter({0, 2, 0});
    // Rounded instead of cut off, because 0.14 / 0.02 may come out just below 7 in floating point
    // and would then lose a step.
    const int pressStep = landingStep - static_cast<int>(std::lround(before / 0.02f));
    // Runs three steps past the landing, so a jump that starts just after touching down is still
    // counted.
    for (int i = 1; i <= landingStep + 3; ++i) {
        if (i == pressStep) m.inputJump = true;
        w.Step(1);
    }
    return Messages(m).jump > 0;
}

// The button stays down once pressed. At 0.3 s it is therefore still held on landing and yet
// brings no jump: what counts is the age of the press, not the state of the button.
TEST(MotorPressBuffer, APressUpToPointTwoSecondsBeforeLandingStillJumps) {
    EXPECT_TRUE(JumpsOnLanding(0.06f));
    EXPECT_TRUE(JumpsOnLanding(0.14f));
    EXPECT_FALSE(JumpsOnLanding(0.3f));
    EXPECT_FALSE(JumpsOnLanding(0.5f));
}

// `boost` goes into the motor's boostMults, and `expected` is the horizontal speed it must settle
// at.
struct WalkCase {
    const char* name;
    Vec3 input;
    float boost;
    float expected;
};

class MotorWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(MotorWalk, ReachesTheTopSpeedOfItsDirection) {
    const WalkCase& c = GetParam();
    MotorWorld w;
    CharacterMotor& m = w.AddCharacter({0, 0, 0});
    w.Step(5);
    m.boostMults = c.boost;
    m.inputMoveDirection = c.input;
    // Three seconds are enough even for the fastest case: 40 m/s at 30 m/s² takes about 1.3 s.
    w.Step(150);
    EXPECT_NEAR(Horizontal(m.movement.velocity), c.expected, 0.05f * c.expected) << c.name;
    EXPECT_TRUE(m.IsGrounded()) << c.name;
    // The motor keeps its speed in a second field as well, and the two must agree once the walk is
    // steady.
    EXPECT_NEAR(Horizontal(m.OjectVelocity), c.expected, 0.05f * c.expected) << c.name;
}

// The boost doesn't act alike in all directions: with 2, forward goes from 5 to 40 while sideways
// reaches only 10.
INSTANTIATE_TEST_SUITE_P(Motor, MotorWalk,
                         ::testing::Values(WalkCase{"forward", {0, 0, 1}, 1, 5.0f},
                                           WalkCase{"forward_boosted", {0, 0, 1}, 2, 40.0f},
                                           WalkCase{"sideways_boosted", {1, 0, 0}, 2, 10.0f},
                                           WalkCase{"backwards", {0, 0, -1}, 1, 5.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Motor, TheFirstStepFromRestReachesHalfTheWishedSpeed) {
    CharacterMotor& m = Standing();
    m.inputMoveDirection = {0, 0, 1};
    w.Step(1);
    // Half of 5.0 at once, then at most 30 m/s² × 0.02 s more.
    EXPECT_NEAR(Horizontal(m.movement.velocity), 2.5f + 0.6f, 0.05f);
    m.inputMoveDirection = {0, 0, 0};
    const float before = Horizontal(m.movement.velocity);
    w.Step(1);
    // Stopping mirrors starting: half of the speed goes at once, then up to 0.6 more. From 3.1 m/s
    // that leaves 1.55 - 0.6 = 0.95.
    EXPECT_NEAR(Horizontal(m.movement.velocity), before * 0.5f - 0.6f, 0.05f);
}

// Both kinds of input are set after control is taken away. The motor must neither move nor jump,
// and it clears the direction, so the old input can't take effect when control returns.
TEST_F(Motor, WithoutControlTheInputIsIgnored) {
    CharacterMotor& m = Standing();
    m.SetControllable(false);
    m.inputMoveDirection = {0, 0, 1};
    m.inputJump = true;
    const Vec3 start = m.transform().position();
    w.Step(20);
    EXPECT_LT(glm::length(m.transform().position() - start), 0.01f);
    EXPECT_EQ(Messages(m).jump, 0);
    EXPECT_EQ(m.inputMoveDirection, Vec3(0, 0, 0));
}

TEST_F(Motor, WalkingOffAnEdgeSendsOnFall) {
    // The box is 1 high around 4.5, so its top is at 5, where the character starts; its edge is 2
    // m away in the walking direction.
    w.AddBox({0, 4.5f, 0}, {4, 1, 4}, QuatIdentity());
    CharacterMotor& m = Standing({0, 5, 0});
    m.inputMoveDirection = {1, 0, 0};
    for (int i = 0; i < 100 && Messages(m).fall == 0; ++i) w.Step(1);
    EXPECT_EQ(Messages(m).fall, 1);
    EXPECT_FALSE(m.IsGrounded());
    // Letting go of the input before the drop leaves the rest of the way down to gravity.
    m.inputMoveDirection = {0, 0, 0};
    for (int i = 0; i < 200 && !m.IsGrounded(); ++i) w.Step(1);
    EXPECT_NEAR(Y(m), 0.0f, 0.1f);
    EXPECT_EQ(Messages(m).land, 1);
}

// Two seconds of falling under a gravity of 20 cover at most 40 m, so from a height of 200 the
// character is still in the air when its speed is read.
TEST_F(Motor, FallingIsLimitedToTheMaximumFallSpeed) {
    CharacterMotor& m = w.AddCharacter({0, 200, 0});
    w.Step(100);
    EXPECT_NEAR(m.movement.velocity.y, -m.maxFallSpeed, 0.01f);
}

TEST(MotorSlope, SlidesDownSteepGroundAtFifteen) {
    MotorWorld w;
    // A long 60-degree ramp falling away towards +x.
    const Quat tilt = AngleAxisDegrees(-60.0f, {0, 0, 1});
    w.AddBox({0, 40, 0}, {100, 1, 20}, tilt);
    // The tilted up direction is about (0.87, 0.5, 0): it leans towards +x, which is therefore
    // downhill. Sixty degrees is well beyond the controller's slope limit of 45.
    const Vec3 normal = tilt * Vec3(0, 1, 0);
    // Start just above the ramp's surface, high up.
    const Vec3 onSurface = Vec3(0, 40, 0) + normal * 0.5f + (tilt * Vec3(-1, 0, 0)) * 20.0f;
    // The position means the feet, and the centre of the capsule's lower sphere is 0.4 above them.
    // That centre is put 0.5 away from the surface, which leaves a gap of 0.1 for the radius of
    // 0.4.
    CharacterMotor& m = w.AddCharacter(onSurface + normal * 0.5f - Vec3(0, 0.4f, 0));
    bool slid = false;
    float best = 0;
    for (int i = 0; i < 150; ++i) {
        w.Step(1);
        if (m.IsSliding()) slid = true;
        // Keeps the highest speed of the run, in all three directions together, since a slide goes
        // down as well as sideways.
        best = std::max(best, glm::length(m.movement.velocity));
    }
    EXPECT_TRUE(slid);
    EXPECT_NEAR(best, 15.0f, 1.0f);
    EXPECT_GT(m.transform().position().x, onSurface.x + 5.0f);  // it went downhill
}

TEST_F(Motor, ClimbingSkipsGravityAndRisesOnlyByTheClimb) {
    CharacterMotor& m = w.AddCharacter({0, 5, 0});
    w.Step(1);
    const float start = Y(m);
    m.inputJump = true;
    // The climb has to be asked for again before each step: the flag is down after every one, as
    // the last check shows. One m/s over 50 steps of 0.02 s gives 1 m.
    for (int i = 0; i < 50; ++i) {
        m.Climb(1.0f);
        w.Step(1);
    }
    EXPECT_NEAR(Y(m) - start, 50 * 0.02f, 0.05f);
    EXPECT_EQ(Messages(m).jump, 0);
    EXPECT_FALSE(m.climb);
}

// The message is sent within the call itself, so it is counted before any step. At 8 m/s, 0.1 s
// brings about 0.7 m, enough to show that the ground didn't hold the character back.
TEST_F(Motor, SetVelocityLeavesTheGroundAndAnnouncesIt) {
    CharacterMotor& m = Standing();
    m.SetVelocity({0, 8, 0});
    EXPECT_FALSE(m.IsGrounded());
    EXPECT_EQ(Messages(m).external, 1);
    w.Step(5);
    EXPECT_GT(Y(m), 0.5f);
}

// This object is made by hand because AddCharacter always adds the log component, which would
// receive the message.
TEST_F(Motor, SetVelocityWithoutAReceiverIsLogged) {
    World::Scope scope(w.world());
    SceneObject& obj = w.world().CreateObject("Bare");
    auto& m = obj.AddComponent<CharacterMotor>();
    LogCapture cap(w.world());
    m.SetVelocity({0, 1, 0});
    EXPECT_TRUE(cap.Contains("OnExternalVelocity"));
}

TEST_F(Motor, RidesAMovingPlatform) {
    SceneObject& platform = w.AddBox({0, 1, 0}, {6, 1, 6}, QuatIdentity());
    CharacterMotor& m = Standing({0, 1.5f, 0});
    const Vec3 start = m.transform().position();
    for (int i = 0; i < 50; ++i) {
        // The platform moves before the motor steps, so each step finds it 0.02 m further on.
        // Without any input of its own the character must cover the same metre.
        platform.transform().Translate({0.02f, 0, 0});  // 1 m/s
        w.Step(1);
    }
    EXPECT_EQ(m.movingPlatform.activePlatform.get(), &platform);
    EXPECT_NEAR(m.transform().position().x - start.x, 1.0f, 0.1f);
    EXPECT_NEAR(m.movingPlatform.platformVelocity.x, 1.0f, 0.05f);
}

// The player id of this device, whether the server moves the character, and whether it should then
// move here. The character's own id is fixed at 7.
struct OwnerCase {
    const char* name;
    std::string playerId;
    bool serverControl;
    bool moves;
};

class MotorOwner : public ::testing::TestWithParam<OwnerCase> {};

// Control follows from the two ids being equal or from the server flag. Every case gets the same
// input, so only the right to move can make the difference.
TEST_P(MotorOwner, MovesOnlyOnThePeerThatControlsIt) {
    const OwnerCase& c = GetParam();
    MotorWorld w;
    AddGameManager(w.world(), c.playerId);
    CharacterMotor& m = w.AddCharacter({0, 0, 0}, true, c.serverControl);
    m.object().GetComponent<CharacterSystem>()->ID = "7";
    w.Step(2);
    m.inputMoveDirection = {0, 0, 1};
    w.Step(25);
    const float moved = glm::length(m.transform().position());
    if (c.moves) EXPECT_GT(moved, 1.0f) << c.name;
    else EXPECT_LT(moved, 0.01f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Motor, MotorOwner,
                         ::testing::Values(OwnerCase{"owner", "7", false, true},
                                           OwnerCase{"other_device", "8", false, false},
                                           OwnerCase{"server_controlled", "8", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MotorOwnerPlatform, APeerThatDoesNotControlItStillTracksItsPlatform) {
    MotorWorld w;
    AddGameManager(w.world(), "8");
    CharacterMotor& m = w.AddCharacter({0, 0, 0}, true, false);
    m.object().GetComponent<CharacterSystem>()->ID = "7";
    // Set well away from the character and made its platform by hand, so contact can play no part
    // in the result.
    SceneObject& platform = w.AddBox({10, 0, 0}, {1, 1, 1}, QuatIdentity());
    m.movingPlatform.activePlatform = &platform;
    m.movingPlatform.newPlatform = true;
    // One step with the platform at rest gives the motor a position to compare with; after that
    // 0.04 m in 0.02 s must read as 2 m/s.
    w.Step(1);
    for (int i = 0; i < 5; ++i) {
        platform.transform().Translate({0, 0, 0.04f});
        w.Step(1);
    }
    EXPECT_NEAR(m.movingPlatform.platformVelocity.z, 2.0f, 1e-3f);
}

TEST_F(Motor, ResetClearsTheInput) {
    CharacterMotor& m = Standing();
    m.inputMoveDirection = {1, 0, 0};
    m.inputJump = true;
    m.Reset();
    EXPECT_EQ(m.GetDirection(), Vec3(0, 0, 0));
    EXPECT_FALSE(m.inputJump);
}

}  // namespace
}  // namespace vantor::game::testing

namespace vantor::game::testing {
namespace {

// Placed into each other (a spawn, a teleport), two characters part and then stand still: the
// push out of the overlap is no walking speed to carry on with.
TEST(MotorOverlap, TwoCapsulesPlacedInEachOtherPartAndStop) {
    // At 0 the two share one axis, so their positions give no direction in which to part. The
    // other distances are overlaps too, as two radii of 0.4 need 0.8 between the centres.
    for (float apart : {0.0f, 0.01f, 0.3f}) {
        MotorWorld w;
        CharacterMotor& a = w.AddCharacter({0, 0, 0});
        CharacterMotor& b = w.AddCharacter({apart, 0, 0});
        w.Step(30);
        const Vec3 pa = a.transform().position(), pb = b.transform().position();
        EXPECT_GT(Horizontal(pa - pb), 0.5f) << apart;
        // The second wait is the real check: a push kept as walking speed would let them drift on
        // after they have come apart.
        w.Step(20);
        EXPECT_LT(Horizontal(a.transform().position() - pa), 0.01f) << apart;
        EXPECT_LT(Horizontal(b.transform().position() - pb), 0.01f) << apart;
        EXPECT_LT(Horizontal(a.movement.velocity), 0.05f) << apart;
        EXPECT_LT(Horizontal(b.movement.velocity), 0.05f) << apart;
    }
}

// Two players made on one spot, each moved by its own peer (the other is only shown there):
// they go opposite ways, so they do not walk off together pushing each other.
TEST(MotorOverlap, EachPeerSendsItsOwnCharacterTheOtherWayOfTheOther) {
    // Where each peer's own character ended up along x. The runs share nothing but this array.
    float went[2] = {0, 0};
    // Each pass plays one peer in a world of its own: both characters are there, but only the
    // peer's own one may move. The ids 1 and 2 are the same in both worlds, so each peer sees the
    // same pair.
    for (int own = 0; own < 2; ++own) {
        MotorWorld w;
        CharacterMotor* c[2];
        for (int k = 0; k < 2; ++k) {
            c[k] = &w.AddCharacter({0, 0, 0}, true, k == own);
            c[k]->object().GetComponent<CharacterSystem>()->ID = std::to_string(k + 1);
        }
        w.Step(20);
        went[own] = c[own]->transform().position().x;
        // Compared exactly: a character that is only shown here may not be pushed aside, so the
        // own one has to go the whole way out.
        EXPECT_EQ(c[1 - own]->transform().position(), Vec3(0, 0, 0));
        EXPECT_GT(std::fabs(went[own]), 0.79f) << own;  // clear of the other
    }
    // The product is negative only if the two went to opposite sides. With the same sign each
    // would follow the other on the real peers and they would never part.
    EXPECT_LT(went[0] * went[1], 0.0f) << went[0] << " " << went[1];
}

}  // namespace
}  // namespace vantor::game::testing
