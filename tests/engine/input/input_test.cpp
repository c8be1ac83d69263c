/*
 * Checks how raw input becomes the keys, axes and buttons that game code reads. A test changes the
 * scripted source, ticks once so that InputSystem takes the change in, and then reads InputState.
 * One-frame edges such as keyDown therefore depend on the number of ticks between change and
 * check. The last tests cover the bindings file, which maps keys and mouse motion to named axes
 * and buttons, and the key names it uses.
 */
#include <gtest/gtest.h>

#include "engine/input/input.h"
#include "engine/world.h"

namespace vantor {
namespace {

struct InputFixture : ::testing::Test {
    World world;
    std::shared_ptr<ScriptedInputSource> src = std::make_shared<ScriptedInputSource>();
    // The system reads the source on each tick, so both have to be in place before the first one.
    InputFixture() {
        world.AddSystem<InputSystem>(world);
        Input::Of(world).SetSource(src);
    }
    void Tick() { world.Tick(0.1f); }
    InputState& in() { return Input::Of(world); }
};

TEST_F(InputFixture, KeyDownAndUpLastOneFrame) {
    src->PressKey(KeyCode::E);
    Tick();
    EXPECT_TRUE(in().keyDown(KeyCode::E));
    EXPECT_TRUE(in().key(KeyCode::E));
    Tick();
    EXPECT_FALSE(in().keyDown(KeyCode::E));
    EXPECT_TRUE(in().key(KeyCode::E));
    src->ReleaseKey(KeyCode::E);
    Tick();
    EXPECT_TRUE(in().keyUp(KeyCode::E));
    EXPECT_FALSE(in().key(KeyCode::E));
}

// The key goes down and up between two ticks. Both edges are reported in the same frame although
// the key no longer reads as held, so a quick tap is not lost at a low frame rate.
TEST_F(InputFixture, TapWithinOneFrameStillCountsAsPressed) {
    src->TapKey(KeyCode::F);
    Tick();
    EXPECT_TRUE(in().keyDown(KeyCode::F));
    EXPECT_TRUE(in().keyUp(KeyCode::F));
    EXPECT_FALSE(in().key(KeyCode::F));
}

TEST_F(InputFixture, KeyAxesMoveAtTheirSensitivityAndRawAxesJump) {
    src->PressKey(KeyCode::D);
    Tick();
    EXPECT_FLOAT_EQ(in().axisRaw("Horizontal"), 1.0f);
    EXPECT_NEAR(in().axis("Horizontal"), 0.3f, 1e-5f);  // 3 units/s for 0.1 s
    // Six ticks at 0.3 each would reach 1.8, but the axis stops at 1.
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_FLOAT_EQ(in().axis("Horizontal"), 1.0f);
    src->ReleaseKey(KeyCode::D);
    src->PressKey(KeyCode::A);  // reversing snaps through zero
    Tick();
    // Without the snap through zero the axis would only have dropped from 1 to 0.7. Instead it
    // starts from 0 and moves 0.3 the other way.
    EXPECT_NEAR(in().axis("Horizontal"), -0.3f, 1e-5f);
}

// Motion is scaled by 0.1, so 20 becomes 2. The vertical sign is turned round, because the source
// counts downwards as positive: -10 becomes +1. With no new motion the axis is back at 0 on the
// next tick, without smoothing.
TEST_F(InputFixture, MouseAxesFollowMotionUpPositive) {
    src->MoveMouse(20, -10);
    Tick();
    EXPECT_FLOAT_EQ(in().axis("Mouse X"), 2.0f);
    EXPECT_FLOAT_EQ(in().axis("Mouse Y"), 1.0f);
    Tick();
    EXPECT_FLOAT_EQ(in().axis("Mouse X"), 0.0f);
}

TEST_F(InputFixture, ButtonsFromKeysPointerAndScript) {
    src->MovePointer(10, 20);
    src->PointerDown(0);
    Tick();
    EXPECT_TRUE(in().buttonDown("Fire1"));
    EXPECT_TRUE(in().button("Fire1"));
    world.Tick(0.1f);
    {
        // The static Input and Screen calls take no world argument, so the scope tells them which
        // world is meant.
        World::Scope scope(world);
        // The source counts y from the top of the screen while mousePosition counts from the
        // bottom, hence the height minus 20.
        EXPECT_EQ(Input::mousePosition(), Vec3(10, float(Screen::height()) - 20, 0));
        EXPECT_TRUE(Input::GetMouseButton(0));
    }
    // A button set by name behaves like a pressed key: buttonDown lasts one frame, button stays
    // true until it is released, and buttonUp follows. The axis takes the given 0.5 directly.
    src->SetButton("Jump", true);
    src->SetAxis("Vertical", 0.5f);
    Tick();
    EXPECT_TRUE(in().buttonDown("Jump"));
    EXPECT_FLOAT_EQ(in().axis("Vertical"), 0.5f);
    Tick();
    EXPECT_FALSE(in().buttonDown("Jump"));
    EXPECT_TRUE(in().button("Jump"));
    src->SetButton("Jump", false);
    Tick();
    EXPECT_TRUE(in().buttonUp("Jump"));
}

// A misspelt button name does not stop the game, so the log is the only sign of it. Asking twice
// gives one entry, as such calls tend to be made each frame.
TEST_F(InputFixture, UnknownNamesReadAsReleasedAndAreLoggedOnce) {
    LogCapture cap(world);
    World::Scope scope(world);
    EXPECT_FALSE(Input::GetButton("Fire9"));
    EXPECT_FALSE(Input::GetButton("Fire9"));
    EXPECT_EQ(cap.Count("Fire9"), 1u);
}

TEST(InputBindingsFile, ParsesAxesAndButtonsAndRejectsUnknownKeys) {
    // Keys may be given as a list or as a single string: "positive" and "negative" show both, and
    // each ends up as a list. "mouse": "x" makes the axis follow mouse motion instead of keys.
    InputBindings b = InputBindings::Parse(R"({"axes": [{"name": "Turn", "positive": ["e"], "negative": "q", "gravity": 10},
        {"name": "Look", "mouse": "x", "sensitivity": 0.5}], "buttons": [{"name": "Use", "keys": ["f", "mouse 1"]}]})");
    ASSERT_EQ(b.axes.size(), 2u);
    EXPECT_EQ(b.axes[0].positive, std::vector<KeyCode>{KeyCode::E});
    EXPECT_EQ(b.axes[0].negative, std::vector<KeyCode>{KeyCode::Q});
    EXPECT_FLOAT_EQ(b.axes[0].gravity, 10);
    EXPECT_EQ(b.axes[1].source, AxisBinding::Source::MouseX);
    EXPECT_EQ(b.buttons[0].keys, (std::vector<KeyCode>{KeyCode::F, KeyCode::Mouse1}));
    EXPECT_THROW(InputBindings::Parse(R"({"buttons": [{"name": "X", "keys": ["hyper"]}]})"), std::runtime_error);
    // Reads the real bindings from the assets folder. Because an unknown name merely reads as
    // released, dropping or renaming one of these entries would otherwise leave a control silently
    // dead.
    InputBindings shipped = InputBindings::Load(std::string(VANTOR_ASSETS_DIR) + "/input/bindings.json");
    for (const char* name : {"Horizontal", "Vertical", "Mouse X", "Mouse Y"})
        EXPECT_TRUE(std::any_of(shipped.axes.begin(), shipped.axes.end(), [&](auto& a) { return a.name == name; })) << name;
    for (const char* name : {"Fire1", "Fire2", "Jump"})
        EXPECT_TRUE(std::any_of(shipped.buttons.begin(), shipped.buttons.end(), [&](auto& x) { return x.name == name; })) << name;
}

// Key names must survive the trip to text and back. Reading ignores case, and an unknown name
// gives None rather than an error, so the caller decides whether that is a fault.
TEST(KeyNames, RoundTrip) {
    for (KeyCode k : {KeyCode::A, KeyCode::Alpha7, KeyCode::Space, KeyCode::LeftShift, KeyCode::F12, KeyCode::Mouse0,
                      KeyCode::Escape, KeyCode::Keypad3})
        EXPECT_EQ(KeyCodeFromName(KeyName(k)), k) << KeyName(k);
    EXPECT_EQ(KeyCodeFromName("Left Shift"), KeyCode::LeftShift);
    EXPECT_EQ(KeyCodeFromName("nonsense"), KeyCode::None);
}

}  // namespace
}  // namespace vantor
