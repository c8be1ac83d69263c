// The open in-game menu holds the own character: no walking, no firing, until it closes.
#include <gtest/gtest.h>

#include "fps_fixtures.h"
#include "game/core/mouse_lock.h"

namespace vantor::game::testing {
namespace {

// Holds and frees one client's character and watches two outputs on it: the motor's move direction
// and the held item's trigger count. The same W key and Fire1 button stay pressed throughout, so
// each change comes from the hold alone. Moving and firing are shown to work before the hold,
// since otherwise zero input could pass for a held character.
constexpr size_t kHeldClient = 1;

class MenuHold : public FpsSession {
protected:
    net::testing::TestObject Mine() { return PlayerOf(kHeldClient, kHeldClient); }
    Vec3 MotorInput() { return Mine().Get<CharacterMotor>()->inputMoveDirection; }
    void Hold(bool held) {
        On(s.client(0), [&] { SetMenuHoldsPlay(s.client(0).world(), held); });
    }
};

TEST_F(MenuHold, WhileTheMenuIsOpenTheCharacterNeitherWalksNorFires) {
    On(s.client(0), [&] { MouseLock::SetMouseLocked(true); });
    auto* item = Mine().Get<TestHeldItem>();
    ScriptedInputSource& in = InputOf(kHeldClient);
    in.PressKey(KeyCode::W);
    in.SetButton("Fire1", true);
    s.TickAll(40);
    ASSERT_GT(glm::length(MotorInput()), 0.0f);
    ASSERT_GT(item->triggers, 0);

    Hold(true);
    s.TickAll(1);
    // Read one tick after the hold starts, so the tick of the change itself is left out.
    const int pulled = item->triggers;
    s.TickAll(5);
    EXPECT_EQ(MotorInput(), Vec3(0.0f)) << "walked with the menu open";
    EXPECT_EQ(item->triggers, pulled) << "fired with the menu open";
    EXPECT_GT(item->releases, 0) << "the held trigger is let go of";

    Hold(false);
    s.TickAll(40);
    EXPECT_GT(glm::length(MotorInput()), 0.0f);
    EXPECT_GT(item->triggers, pulled);
}

}  // namespace
}  // namespace vantor::game::testing
