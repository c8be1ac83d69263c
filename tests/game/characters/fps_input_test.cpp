// The local player's input turned into moving, looking, triggers and requests.
#include <gtest/gtest.h>

#include <functional>

#include "engine/ui/ui.h"
#include "fps_fixtures.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;

// These follow the order of the session's peers, host first, and index both the players and the
// scripted inputs.
constexpr size_t kHost = 0, kClient = 1;

class FpsInput : public FpsSession {
protected:
    // The client's own player, as the client sees it.
    TestObject Mine() { return PlayerOf(kClient, kClient); }
    Vec3 MotorInput() { return Mine().Get<CharacterMotor>()->inputMoveDirection; }
    float WalkSpeed() { return Mine().Get<CharacterSystem>()->MoveSpeed; }
};

// One stick position and the share of walking speed it should give, which is the squared
// deflection capped at 1. For example, (-0.3, -0.4) has length 0.5 and gives 0.09 + 0.16 = 0.25,
// while (1, 1) would give 2 and is held to 1.
struct StickCase {
    const char* name;
    float horizontal, vertical;
    float speedShare;  // of the walking speed
};

class StickInput : public FpsInput, public ::testing::WithParamInterface<StickCase> {};

TEST_P(StickInput, MovesWithTheSquareOfTheDeflectionAndNoFasterThanFullAlongADiagonal) {
    const StickCase& c = GetParam();
    InputOf(kClient).SetAxis("Horizontal", c.horizontal);
    InputOf(kClient).SetAxis("Vertical", c.vertical);
    s.TickAll(1);
    const Vec3 move = MotorInput();
    EXPECT_NEAR(glm::length(move), c.speedShare * WalkSpeed(), 1e-4f);
    EXPECT_NEAR(move.y, 0, 1e-6f);
    // The controller keeps the raw stick values here. Squaring and capping apply only to what the
    // motor receives.
    EXPECT_EQ(Mine().Get<FPSController>()->inputDirection, Vec3(c.horizontal, 0, c.vertical));
}

INSTANTIATE_TEST_SUITE_P(Fps, StickInput,
                         ::testing::Values(StickCase{"half_forward", 0, 0.5f, 0.25f},
                                           StickCase{"full_forward", 0, 1, 1},
                                           StickCase{"full_diagonal", 1, 1, 1},
                                           StickCase{"half_back_left", -0.3f, -0.4f, 0.25f},
                                           StickCase{"centred", 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FpsInput, TwoKeysTogetherWalkNoFasterThanOne) {
    InputOf(kClient).PressKey(KeyCode::W);
    s.TickAll(40);  // the key axes have reached full deflection
    const float straight = glm::length(MotorInput());
    InputOf(kClient).PressKey(KeyCode::D);
    s.TickAll(40);
    const Vec3 diagonal = MotorInput();
    EXPECT_NEAR(straight, WalkSpeed(), 1e-4f);
    EXPECT_NEAR(glm::length(diagonal), straight, 1e-4f);
    // Equal parts to the side and ahead mean a true diagonal, so the cap shortens both alike
    // instead of cutting one of them.
    EXPECT_NEAR(diagonal.x, diagonal.z, 1e-4f);
}

TEST_F(FpsInput, KeysTypedIntoATextFieldDoNotWalkTheCharacter) {
    InputOf(kClient).PressKey(KeyCode::W);
    s.TickAll(40);
    ASSERT_GT(glm::length(MotorInput()), 0.0f);
    World& client = s.peers()[kClient]->world();
    UiInputField* chat = nullptr;
    On(*s.peers()[kClient], [&] {
        SceneObject& field = client.CreateObject("ChatInput");
        field.AddComponent<UiRect>();
        chat = &field.AddComponent<UiInputField>();
        chat->ActivateInputField();
    });
    s.TickAll(2);
    // W is still held down at this point, so the exact zero comes from the focused field and not
    // from a released key. Once the field lets go, the same key press makes the character walk
    // again.
    EXPECT_EQ(MotorInput(), Vec3(0.0f)) << "W typed into the chat moved the character";
    On(*s.peers()[kClient], [&] { chat->DeactivateInputField(); });
    s.TickAll(40);
    EXPECT_GT(glm::length(MotorInput()), 0.0f);
}

// With a field taking the keys (the chat input, a name), no key or button reaches first-person
// control, and a trigger held when typing began is let go of.
TEST_F(FpsInput, NoFirstPersonKeyActsWhileATextFieldHasFocus) {
    // Triggers and looking work only with a locked pointer. Without this the Fire1, Fire2 and
    // Mouse X cases below would pass even if typing blocked nothing.
    On(s.client(0), [&] { MouseLock::SetMouseLocked(true); });
    FPSController* fps = Mine().Get<FPSController>();
    auto* item = Mine().Get<TestHeldItem>();
    auto* requests = Mine().Get<TestLookRequests>();
    auto* motor = Mine().Get<CharacterMotor>();
    ScriptedInputSource& in = InputOf(kClient);
    UiInputField* field = nullptr;
    On(s.client(0), [&] {
        SceneObject& o = s.client(0).world().CreateObject("ChatInput");
        o.AddComponent<UiRect>();
        field = &o.AddComponent<UiInputField>();
    });
    auto focus = [&](bool on) {
        On(s.client(0), [&] { on ? field->ActivateInputField() : field->DeactivateInputField(); });
    };

    // Held before the field took focus: let go of at once, and not pulled again while typing.
    in.SetButton("Fire1", true);
    s.TickAll(2);
    ASSERT_GT(item->triggers, 0);
    focus(true);
    s.TickAll(1);
    // Counted one tick after the field took focus. The button stays down for three more ticks, in
    // which a held trigger would otherwise fire three more times.
    const int pulled = item->triggers;
    s.TickAll(3);
    EXPECT_EQ(item->triggers, pulled);
    EXPECT_GT(item->releases, 0);
    in.SetButton("Fire1", false);
    s.TickAll(2);

    // An input paired with a number that would change if it got through: a counter for triggers
    // and requests, a level for the motor and the view.
    struct Case {
        const char* input;
        bool axis;
        std::function<float()> reading;
    };
    const Case cases[] = {
        {"Jump", false, [&] { return motor->inputJump ? 1.0f : 0.0f; }},
        {"Fire1", false, [&] { return float(item->triggers); }},
        {"Fire2", false, [&] { return float(item->triggers2); }},
        {"Interact", false, [&] { return float(requests->interactions); }},
        {"Reload", false, [&] { return float(item->reloads); }},
        {"Boost", false, [&] { return motor->boostMults; }},
        {"Vertical", true, [&] { return glm::length(MotorInput()); }},
        {"Mouse X", true, [&] { return fps->rotationXtemp; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const float before = c.reading();
        if (c.axis) in.SetAxis(c.input, 1);
        else in.SetButton(c.input, true);
        s.TickAll(3);
        EXPECT_EQ(c.reading(), before) << c.input << " acted while typing";
        if (c.axis) in.SetAxis(c.input, 0);
        else in.SetButton(c.input, false);
        // A tick with the input off again, so that the next case starts with nothing held.
        s.TickAll(1);
    }
    // Focus gone, the keys act again.
    focus(false);
    in.SetButton("Reload", true);
    // Two ticks with the button down give a single reload, because it reacts to the press and not
    // to the hold.
    s.TickAll(2);
    EXPECT_EQ(item->reloads, 1);
}

TEST_F(FpsInput, ForwardFollowsTheHeadingOfTheView) {
    FPSController* fps = Mine().Get<FPSController>();
    // Both angles are set so that the view does not have to turn gradually towards the new
    // heading. At 90 degrees forward is +x.
    fps->rotationX = fps->rotationXtemp = 90;
    InputOf(kClient).SetAxis("Vertical", 1);
    s.TickAll(2);
    const Vec3 move = glm::normalize(MotorInput());
    EXPECT_NEAR(move.x, 1, 1e-3f);
    EXPECT_NEAR(Mine()->transform().forward().x, 1, 1e-3f);
    // The other peer sees the turn through the character's transform updates.
    s.TickAll(20);
    EXPECT_NEAR(PlayerOf(kClient, kHost)->transform().forward().x, 1, 1e-2f);
}

struct LockCase {
    const char* name;
    bool locked;
};

class PointerLock : public FpsInput, public ::testing::WithParamInterface<LockCase> {};

// Every input is given in the same frame, and the pointer's state decides which ones act. Looking
// and both triggers need the lock; walking, jumping, interacting and reloading do not, so a player
// with a menu open can still move.
TEST_P(PointerLock, AFreePointerStopsLookAndTriggersButNotWalkingJumpingOrRequests) {
    const bool locked = GetParam().locked;
    On(s.client(0), [&] { MouseLock::SetMouseLocked(locked); });
    ScriptedInputSource& in = InputOf(kClient);
    in.SetAxis("Mouse X", 2);
    in.SetAxis("Vertical", 1);
    for (const char* b : {"Jump", "Fire1", "Fire2", "Interact", "Reload"}) in.SetButton(b, true);
    s.TickAll(1);

    FPSController* fps = Mine().Get<FPSController>();
    auto* item = Mine().Get<TestHeldItem>();
    auto* requests = Mine().Get<TestLookRequests>();
    EXPECT_EQ(fps->rotationXtemp != 0, locked);
    EXPECT_EQ(item->triggers, locked ? 1 : 0);
    EXPECT_EQ(item->triggers2, locked ? 1 : 0);
    EXPECT_GT(MotorInput().z, 0);
    EXPECT_TRUE(Mine().Get<CharacterMotor>()->inputJump);
    EXPECT_EQ(requests->interactions, 1);
    EXPECT_EQ(item->reloads, 1);
    EXPECT_GE(requests->checks, 1);
    // The interaction looks from the eye, along the view (which turns after it when locked).
    const Transform& eye = Mine().Get<PlayerView>()->FPScamera->transform();
    EXPECT_EQ(requests->origin, eye.position());
    if (!locked) {
        EXPECT_EQ(requests->direction, eye.forward());
    }

    // Held buttons: the interaction and reload came once, on the frame they went down.
    s.TickAll(3);
    EXPECT_EQ(requests->interactions, 1);
    EXPECT_EQ(item->reloads, 1);
    // One pull in the first tick plus one in each of the three after it makes 4. The secondary
    // trigger reacts to the press alone and stays at 1.
    EXPECT_EQ(item->triggers, locked ? 4 : 0);  // the primary trigger fires while held
    EXPECT_EQ(item->triggers2, locked ? 1 : 0);
    // Nobody else's player on this device took the input.
    auto* otherItem = PlayerOf(kHost, kClient).Get<TestHeldItem>();
    EXPECT_EQ(otherItem->triggers + otherItem->reloads, 0);
    EXPECT_EQ(PlayerOf(kHost, kClient).Get<TestLookRequests>()->interactions, 0);
}

INSTANTIATE_TEST_SUITE_P(Fps, PointerLock, ::testing::Values(LockCase{"locked", true}, LockCase{"free", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FpsInput, OnlyTheOwnCharacterTakesThePointerAndAJoinerDoesNotLockItUnderAMenu) {
    for (auto* p : s.peers()) {
        World::Scope scope(p->world());
        EXPECT_TRUE(MouseLock::MouseLocked()) << p->world().name();
    }
    // The newcomer's character also appears in this client's world. It must not lock the pointer
    // there, since it belongs to someone else.
    On(s.client(0), [] { MouseLock::SetMouseLocked(false); });  // a menu is open
    net::testing::TestPeer& late = s.AddClient();
    s.TickAll(10);
    // Makes sure that the newcomer's copy has really arrived; otherwise the check below would
    // prove nothing.
    ASSERT_TRUE(s.client(0).Find(late.Player()));
    On(s.client(0), [] { EXPECT_FALSE(MouseLock::MouseLocked()); });
}

TEST_F(FpsInput, MouseMotionTurnsTheViewARightAngleForThreeHundredPixels) {
    // 300 pixels give 90 degrees, 0.3 per pixel, so 100 pixels give 30. Moving the mouse up is
    // negative in pixels but raises the pitch.
    InputOf(kClient).MoveMouse(300, -100);  // right and up
    s.TickAll(1);
    FPSController* fps = Mine().Get<FPSController>();
    EXPECT_NEAR(fps->rotationXtemp, 90, 1e-3f);
    EXPECT_NEAR(fps->rotationYtemp, 30, 1e-3f);
    // The angle is taken up in one tick, but the character turns towards it over several, so its
    // heading is checked only after 30 more.
    s.TickAll(30);
    EXPECT_NEAR(Mine()->transform().forward().x, 1, 1e-3f);
}

TEST_F(FpsInput, TheHostsOwnPlayerTakesTheHostsInputOnly) {
    InputOf(kHost).SetAxis("Vertical", 1);
    s.TickAll(1);
    EXPECT_GT(PlayerOf(kHost, kHost).Get<CharacterMotor>()->inputMoveDirection.z, 0);
    EXPECT_EQ(MotorInput(), Vec3(0, 0, 0));
    // The host also holds a copy of the client's player. It must stay still, or the host's keys
    // would steer everyone's characters.
    EXPECT_EQ(PlayerOf(kClient, kHost).Get<CharacterMotor>()->inputMoveDirection, Vec3(0, 0, 0));
}

TEST_F(FpsInput, SeatedTheMoveDrivesAndInteractLeavesTheVehicleAndInteractsInOneFrame) {
    TestSeat* seat = nullptr;
    On(s.client(0), [&] {
        seat = &Mine()->AddComponent<TestSeat>();
        Mine().Get<FPSController>()->Driver = seat;
    });
    seat->seated = true;
    ScriptedInputSource& in = InputOf(kClient);
    in.SetAxis("Horizontal", 0.5f);
    in.SetAxis("Vertical", 1);
    in.SetButton("Interact", true);
    s.TickAll(1);
    // The order matters: the vehicle gets this frame's move before the character leaves it. The
    // same press also sends the interaction ray, and the axis arrives as (0.5, 1), without the
    // squaring used for walking.
    EXPECT_EQ(seat->calls, (std::vector<std::string>{"drive", "out"}));
    EXPECT_EQ(seat->axis, Vec2(0.5f, 1));
    EXPECT_EQ(Mine().Get<TestLookRequests>()->interactions, 1);
    EXPECT_EQ(MotorInput(), Vec3(0, 0, 0));  // the vehicle takes the move, not the feet

    // Interact is still held down here. Leaving depends on the press, so `outs` remains 1 while
    // the move goes back to the feet.
    seat->seated = false;
    s.TickAll(1);
    EXPECT_GT(MotorInput().z, 0);
    EXPECT_EQ(seat->outs, 1);
}

// The factor jumps to about 1.4 within one tick and sinks back gradually after release, which is
// why the second reading comes 100 ticks later and has a wider tolerance.
TEST_F(FpsInput, BoostHeldRaisesTheMotorsFactorWhichFadesBackOnceReleased) {
    InputOf(kClient).SetButton("Boost", true);
    s.TickAll(1);
    CharacterMotor* motor = Mine().Get<CharacterMotor>();
    EXPECT_NEAR(motor->boostMults, 1.4f, 0.02f);
    InputOf(kClient).SetButton("Boost", false);
    s.TickAll(100);  // two seconds
    EXPECT_NEAR(motor->boostMults, 1.0f, 0.07f);
    EXPECT_LT(motor->boostMults, 1.4f * 0.8f);
}

}  // namespace
}  // namespace vantor::game::testing

namespace vantor::game::testing {
namespace {

TEST_F(FpsInput, FacingANamedObjectPointsTheEyeAtItWithinThePitchLimits) {
    struct Case {
        // The eye is 1.6 above the feet. The first target is 1.4 lower at a distance of 5, about
        // 16 degrees down; the second is level with the eye. The third is 1.5 lower but only 0.54
        // away, about 70 degrees down, which is beyond the pitch limit.
        Vec3 offset;  // from the character's feet
        bool reachable;  // within the pitch limits, so the eye points straight at it
    } cases[] = {{{3, 0.2f, 4}, true}, {{-2, 1.6f, -2}, true}, {{0.5f, 0.1f, 0.2f}, false}};
    for (const Case& c : cases) {
        SceneObject* target = nullptr;
        On(s.client(0), [&] {
            target = &s.client(0).world().CreateObject("Target");
            target->transform().SetPosition(Mine()->transform().position() + c.offset);
            Mine().Get<FPSController>()->FaceTowards("Target");
        });
        // Read without a tick in between, so FaceTowards has to turn the body and pitch the eye
        // within the call.
        const Transform& eye = Mine().Get<PlayerView>()->FPScamera->transform();
        const Vec3 to = glm::normalize(target->transform().position() - eye.position());
        const Vec3 flat = glm::normalize(Vec3(to.x, 0, to.z));
        const Vec3 fwd = eye.forward();
        // The heading is compared with the height left out, so it must be right even for a target
        // that the pitch cannot reach.
        EXPECT_GT(glm::dot(glm::normalize(Vec3(fwd.x, 0, fwd.z)), flat), 0.999f) << c.offset.x;
        if (c.reachable) {
            EXPECT_GT(glm::dot(fwd, to), 0.999f) << c.offset.x;
        }
        // Removed at once because the next case creates another object with the same name, and the
        // lookup by name must find the new one.
        s.client(0).world().DestroyImmediate(*target);
    }
}

}  // namespace
}  // namespace vantor::game::testing
