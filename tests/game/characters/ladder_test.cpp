// A ladder lifts a first-person character standing at it by its forward input.
#include <gtest/gtest.h>

#include "character_fixtures.h"
#include "game/characters/fps_controller.h"
#include "game/characters/ladder.h"

namespace vantor::game::testing {
namespace {

// The level's ladder against a wall, and a character facing it.
class LadderFixture {
public:
    LadderFixture() {
        World::Scope scope(mw.world());
        mw.world().Instantiate(TemplateRef{"level/ladder"}, {0, 0, 0}, QuatIdentity());
        mw.AddBox({0, 3, 0.6f}, {4, 6, 0.4f}, QuatIdentity());
    }
    CharacterMotor& Climber(const Vec3& feet, bool withControl = true) {
        World::Scope scope(mw.world());
        CharacterMotor& motor = mw.AddCharacter(feet, true);
        if (withControl) motor.object().AddComponent<FPSController>();
        mw.Step(2);
        return motor;
    }
    MotorWorld mw;
};

struct ClimbCase {
    const char* name;
    float forward;  // input
    float startY;
    float x;        // of the character; far to the side is away from the ladder
    float endY;     // after one second
};

class LadderClimb : public ::testing::TestWithParam<ClimbCase> {};

TEST_P(LadderClimb, ForwardClimbsBackDescendsStillHoldsOnAndAwayFromItNothingLifts) {
    const ClimbCase& c = GetParam();
    LadderFixture f;
    CharacterMotor& motor = f.Climber({c.x, c.startY, -0.3f});
    motor.GetComponent<FPSController>()->Move({0, 0, c.forward});
    f.mw.Step(50);
    EXPECT_NEAR(motor.transform().position().y, c.endY, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Fps, LadderClimb,
                         ::testing::Values(ClimbCase{"up", 1, 0, 0, 1},
                                           ClimbCase{"half_stick_up", 0.5f, 0, 0, 0.5f},
                                           ClimbCase{"down", -1, 2, 0, 1},
                                           ClimbCase{"holding_on", 0, 2, 0, 2},
                                           ClimbCase{"beside_it", 1, 0, 1.6f, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ladder, ACharacterWithoutFirstPersonControlOrADeadOneIsNotLifted) {
    LadderFixture f;
    CharacterMotor& plain = f.Climber({-0.6f, 0, -0.3f}, false);
    plain.inputMoveDirection = {0, 0, 1};
    CharacterMotor& dead = f.Climber({0.6f, 0, -0.3f});
    dead.GetComponent<FPSController>()->Move({0, 0, 1});
    dead.GetComponent<FPSController>()->SetEnabled(false);  // as death switches it off
    f.mw.Step(50);
    EXPECT_NEAR(plain.transform().position().y, 0, 0.05f);
    EXPECT_NEAR(dead.transform().position().y, 0, 0.05f);
}

}  // namespace
}  // namespace vantor::game::testing
