// A ladder lifts a first-person character standing in it by its forward input.
#include <gtest/gtest.h>

#include "character_fixtures.h"
#include "game/characters/fps_controller.h"
#include "game/characters/ladder.h"

namespace vantor::game::testing {
namespace {

struct ClimbCase {
    const char* name;
    float forward;  // input
    float startY;
    bool inside;
    float endY;     // after one second
};

class LadderClimb : public ::testing::TestWithParam<ClimbCase> {};

TEST_P(LadderClimb, ForwardClimbsBackDescendsStillHoldsOnAndOutsideNothingLifts) {
    const ClimbCase& c = GetParam();
    MotorWorld mw;
    World& w = mw.world();
    World::Scope scope(w);
    // A tall volume, wide enough that walking for a second stays within it.
    SceneObject& ladder = w.CreateObject("Ladder");
    ladder.transform().SetPosition({0, 5, 0});
    auto& volume = ladder.AddComponent<physics::BoxCollider>();
    volume.isTrigger = true;
    volume.size = {12, 10, 12};
    ladder.AddComponent<Ladder>();

    CharacterMotor& motor = mw.AddCharacter({c.inside ? 0.0f : 40.0f, c.startY, 0}, true);
    auto& fps = motor.object().AddComponent<FPSController>();
    mw.Step(2);
    fps.Move({0, 0, c.forward});
    mw.Step(50);
    EXPECT_NEAR(motor.transform().position().y, c.endY, 0.1f);
}

INSTANTIATE_TEST_SUITE_P(Fps, LadderClimb,
                         ::testing::Values(ClimbCase{"up", 1, 0, true, 1},
                                           ClimbCase{"down", -1, 3, true, 2},
                                           ClimbCase{"holding_on", 0, 3, true, 3},
                                           ClimbCase{"half_stick_up", 0.5f, 0, true, 0.5f},
                                           ClimbCase{"outside", 1, 0, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ladder, ACharacterWithoutFirstPersonControlIsNotLifted) {
    MotorWorld mw;
    World& w = mw.world();
    World::Scope scope(w);
    SceneObject& ladder = w.CreateObject("Ladder");
    auto& volume = ladder.AddComponent<physics::BoxCollider>();
    volume.isTrigger = true;
    volume.size = {4, 10, 4};
    ladder.AddComponent<Ladder>();
    CharacterMotor& motor = mw.AddCharacter({0, 0, 0}, true);
    motor.inputMoveDirection = {0, 0, 1};
    mw.Step(50);
    EXPECT_NEAR(motor.transform().position().y, 0, 0.05f);
}

}  // namespace
}  // namespace vantor::game::testing
