/*
 * Checks input scripts in two stages: text parsed into steps or into an error message, then steps
 * played into a world. For playing, an InputScriptPlayer becomes the source of the world's Input,
 * and each tick runs steps until one has to wait. The tests then read keys, axes, pointer and quit
 * request from the InputState, as a game would. Results depend on the exact number and length of
 * the ticks, so a changed tick count or time step changes what a test proves.
 */
#include <gtest/gtest.h>

#include "engine/animation/animator.h"
#include "engine/input/input_script.h"
#include "engine/ui/ui.h"
#include "engine/world.h"

namespace vantor {
namespace {

TEST(InputScriptParse, EveryStepReadsItsArguments) {
    InputScript s;
    std::string error;
    ASSERT_TRUE(InputScript::Parse("# opening\n"
                                   "wait 1.5\n"
                                   "wait frames 3\r\n"
                                   "wait scene greyfield  # after a step\n"
                                   "press left shift\n"
                                   "tap e\n"
                                   "type a#b\n"
                                   "axis Mouse X -0.5\n"
                                   "axis Vertical off\n"
                                   "button Fire1 down\n"
                                   "click 10 20 1\n"
                                   "look 4 -2\n"
                                   "send Menu LevelSelected ash bay\n"
                                   "\n"
                                   "quit\n",
                                   "s.input", s, error))
        << error;
    using K = InputScriptStep::Kind;
    ASSERT_EQ(s.steps.size(), 13u);
    EXPECT_EQ(s.steps[0].kind, K::WaitSeconds);
    EXPECT_FLOAT_EQ(s.steps[0].x, 1.5f);
    EXPECT_EQ(s.steps[1].kind, K::WaitFrames);
    // A frame count shares the field that holds seconds. This line ends in a carriage return and a
    // newline, and the former must not spoil the number.
    EXPECT_FLOAT_EQ(s.steps[1].x, 3.0f);
    EXPECT_EQ(s.steps[2].text, "greyfield");
    EXPECT_EQ(s.steps[3].key, KeyCode::LeftShift);
    EXPECT_EQ(s.steps[4].kind, K::Tap);
    EXPECT_EQ(s.steps[5].text, "a#b");  // '#' inside a word is text
    // The scene line above shows the other case: a '#' after a space starts a comment, which is
    // cut off together with the spaces before it.
    EXPECT_EQ(s.steps[6].text, "Mouse X");
    // Axis names may contain spaces, so the last word is the value and everything between it and
    // "axis" is the name.
    EXPECT_FLOAT_EQ(s.steps[6].x, -0.5f);
    EXPECT_EQ(s.steps[7].kind, K::ClearAxis);
    EXPECT_TRUE(s.steps[8].held);
    EXPECT_EQ(s.steps[9].button, 1);
    EXPECT_EQ(s.steps[10].kind, K::Look);
    EXPECT_EQ(s.steps[11].text, "Menu");
    EXPECT_EQ(s.steps[11].message, "LevelSelected");
    // The object and the message are one word each; the rest of the line, spaces included, is the
    // argument.
    EXPECT_EQ(s.steps[11].argument, "ash bay");
    EXPECT_EQ(s.steps[12].kind, K::Quit);
    EXPECT_EQ(s.steps[12].line, 15);
}

TEST(InputScriptParse, ABadLineIsNamedWithItsNumber) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"jump\n", "s.input:1: unknown step 'jump'"},
        {"wait\n", "s.input:1: wants 'wait SECONDS'"},
        {"wait -1\n", "seconds must not be negative"},
        {"wait soon\n", "seconds 'soon' is not a number"},
        {"wait nan\n", "is not a number"},
        {"wait frames 2.5\n", "frames '2.5' is not a whole number"},
        {"\n# fine\npress\n", "s.input:3: wants a key name"},
        {"press hyper\n", "no key named 'hyper'"},
        {"axis Vertical\n", "wants 'axis NAME VALUE|off'"},
        {"axis Vertical fast\n", "axis value 'fast' is not a number"},
        {"button Fire1 maybe\n", "button state 'maybe' is not down, up or off"},
        {"click 10\n", "wants 'click X Y [BUTTON]'"},
        {"click 10 20 9\n", "pointer button '9' is not 0 to 4"},
        {"pointer 1 2 3\n", "too many words"},
        {"look 1 2 0\n", "frames '0' is not a whole number >= 1"},
        {"type\n", "wants the text to type"},
        {"quit now\n", "wants no arguments"},
        {"send Menu\n", "wants 'send OBJECT MESSAGE [TEXT]'"},
        {"wait tag\n", "wants a name after 'wait tag'"},
        {"wait until a b\n", "too many words"},
        {"wait soon frames\n", "wants 'wait SECONDS'"},
    };
    for (const auto& c : cases) {
        InputScript s;
        std::string error;
        EXPECT_FALSE(InputScript::Parse(c.text, "s.input", s, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }
    InputScript s;
    std::string error;
    EXPECT_FALSE(InputScript::Load("/nonexistent/x.input", s, error));
    EXPECT_NE(error.find("cannot read the input script /nonexistent/x.input"), std::string::npos) << error;
}

// Holds a world and the player that feeds it. Play must come before the first Tick of a test that
// uses them; tests that need a fresh world per case build their own and leave this one idle.
struct PlayerFixture : ::testing::Test {
    World world;
    std::shared_ptr<InputScriptPlayer> player;
    void Play(const char* text) {
        InputScript s;
        std::string error;
        ASSERT_TRUE(InputScript::Parse(text, "t", s, error)) << error;
        world.AddSystem<InputSystem>(world);
        // The steps move into the player, so s must not be used after this. The fixture keeps its
        // own pointer to ask whether the script has finished.
        player = std::make_shared<InputScriptPlayer>(world, std::move(s));
        Input::Of(world).SetSource(player);
    }
    void Tick(float dt = 0.1f) { world.Tick(dt); }
    InputState& in() { return Input::Of(world); }
};

TEST_F(PlayerFixture, WaitsHoldBackTheStepsAfterThem) {
    // With ticks of 0.1 s a wait ends on the first tick that reaches it: 0.25 s begun on tick 1 is
    // still open on tick 3 (0.2 s) and over on tick 4 (0.3 s). The release and the start of the
    // two-frame wait share that tick, so the axis and the quit both come on tick 6.
    Play("press w\nwait 0.25\nrelease w\nwait frames 2\naxis Horizontal 0.5\nquit\n");
    Tick();
    EXPECT_TRUE(in().key(KeyCode::W));
    Tick();
    Tick();
    EXPECT_TRUE(in().key(KeyCode::W)) << "released before its wait";
    Tick();  // 0.3 s after the wait began
    EXPECT_FALSE(in().key(KeyCode::W));
    EXPECT_FLOAT_EQ(in().axis("Horizontal"), 0.0f);
    Tick();
    Tick();
    EXPECT_FLOAT_EQ(in().axis("Horizontal"), 0.5f);
    EXPECT_TRUE(in().quitRequested());
    EXPECT_TRUE(player->finished());
}

TEST_F(PlayerFixture, PointerStepsMoveClickAndLook) {
    // Tick 1 clicks, tick 2 looks by (10, 0) and presses Fire1, and ticks 3 to 5 share out (9, -3)
    // as (3, -1) each.
    Play("click 100 50\nwait frames 1\nlook 10 0\nbutton Fire1 down\nwait frames 1\nlook 9 -3 3\n");
    Tick();
    EXPECT_TRUE(in().keyDown(KeyCode::Mouse0));
    EXPECT_EQ(in().pointer(), Vec2(100, 50));
    Tick();
    EXPECT_FLOAT_EQ(in().pointerDelta().x, 10.0f);
    EXPECT_TRUE(in().button("Fire1"));
    for (int i = 0; i < 3; ++i) {  // spread evenly, one part a frame
        Tick();
        EXPECT_EQ(in().pointerDelta(), Vec2(3, -1)) << i;
    }
    // The movement belongs to its frame only, so with no look step left it falls back to zero.
    Tick();
    EXPECT_EQ(in().pointerDelta(), Vec2(0, 0));
}

// Waits on what other processes bring (a scene, a spawned player) hold the steps after them,
// however many frames that takes.
TEST_F(PlayerFixture, ConditionWaitsHoldUntilTheirConditionHolds) {
    struct Case {
        const char* script;
        std::function<void(World&)> bring;
    };
    // Declared outside the loop because the condition and the third case hold it by reference. It
    // is reset for each case, as that case leaves it true.
    bool ready = false;
    const Case cases[] = {
        {"wait object Camp Fire\npress e\n", [](World& w) { w.Find("Camp Fire")->SetActive(true); }},
        {"wait tag Player\npress e\n", [](World& w) { w.CreateObject("Ann").SetTag("Player"); }},
        {"wait until ready\npress e\n", [&ready](World&) { ready = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        World w;
        ready = false;
        InputScriptPlayer::DefineCondition(w, "ready", [&ready] { return ready; });
        InputScript s;
        std::string error;
        ASSERT_TRUE(InputScript::Parse(c.script, "t", s, error)) << error;
        w.AddSystem<InputSystem>(w);
        auto p = std::make_shared<InputScriptPlayer>(w, std::move(s));
        Input::Of(w).SetSource(p);
        // Three seconds of game time with the condition unmet. The script must still be waiting
        // afterwards, not have given up.
        for (int i = 0; i < 30; ++i) w.Tick(0.1f);
        EXPECT_FALSE(Input::Of(w).key(KeyCode::E));
        // An inactive object is not there yet.
        w.CreateObject("Camp Fire").SetActive(false);
        w.Tick(0.1f);
        EXPECT_FALSE(Input::Of(w).key(KeyCode::E));
        // The first case relies on Find returning the inactive object too.
        c.bring(w);
        w.Tick(0.1f);
        // The wait ends and the next step runs within the same tick.
        EXPECT_TRUE(Input::Of(w).key(KeyCode::E));
        EXPECT_TRUE(p->finished());
        // Running out of steps finishes a script but does not ask the game to quit; that takes a
        // quit step or a wait that fails.
        EXPECT_FALSE(Input::Of(w).quitRequested());
    }
}

TEST_F(PlayerFixture, AConditionThatNeverComesOrIsUnknownStopsTheScript) {
    for (const char* script : {"wait scene nowhere\npress e\n", "wait until nothing\npress e\n"}) {
        SCOPED_TRACE(script);
        World w;
        InputScript s;
        std::string error;
        ASSERT_TRUE(InputScript::Parse(script, "t", s, error)) << error;
        w.AddSystem<InputSystem>(w);
        auto p = std::make_shared<InputScriptPlayer>(w, std::move(s));
        // With no time allowed, the wait gives up within the two ticks below. The player then
        // requests a quit and drops the remaining steps, so a run cannot hang on something that
        // never comes.
        p->SetConditionDeadline(0);
        Input::Of(w).SetSource(p);
        w.Tick(0.1f);
        w.Tick(0.1f);
        EXPECT_TRUE(Input::Of(w).quitRequested());
        EXPECT_FALSE(Input::Of(w).key(KeyCode::E)) << "a step after a wait that never ended ran";
        EXPECT_TRUE(p->finished());
    }
}

// A panel's opening state plays for 0.5 s: the picture is taken once it has played.
TEST_F(PlayerFixture, AScreenshotWaitsForThePanelsOnTheScreenToFinishOpening) {
    // "Opening" plays through once and passes to "Open", which loops for ever. The screenshot must
    // therefore wait for the first state alone; waiting for all animation to end would never
    // finish.
    constexpr const char* kPanel = R"({"parameters": [], "entry": "Opening",
        "states": [{"name": "Opening", "length": 0.5}, {"name": "Open", "length": 1.0, "loop": true}],
        "transitions": [{"from": "Opening", "to": "Open", "exitTime": 1.0}]})";
    SceneObject& panel = world.CreateObject("Panel");
    panel.AddComponent<UiRect>();
    panel.AddComponent<Animator>().SetController(
        std::make_shared<AnimatorController>(AnimatorController::Parse(kPanel, "panel")));
    Play("screenshot a.png\npress e\n");
    std::vector<double> shots;
    player->SetScreenshotHandler([&](const std::string& path) {
        EXPECT_EQ(path, "a.png");
        shots.push_back(world.clock().time());
    });
    // Stops at the first picture, or after 20 * 0.05 = 1 s if none comes. The bounds below allow
    // three ticks of 0.05 s beyond the 0.5 s opening.
    for (int i = 0; i < 20 && shots.empty(); ++i) Tick(0.05f);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_GE(shots[0], 0.5 - 1e-6) << "taken while the panel was opening";
    EXPECT_LE(shots[0], 0.65) << "waited on past the opening";
    Tick(0.05f);
    EXPECT_TRUE(in().key(KeyCode::E));

    // Nothing opening: the next frame's picture.
    World still;
    InputScript s;
    std::string error;
    // The file name may be left out.
    ASSERT_TRUE(InputScript::Parse("screenshot\n", "t", s, error));
    still.AddSystem<InputSystem>(still);
    auto p = std::make_shared<InputScriptPlayer>(still, std::move(s));
    int taken = 0;
    p->SetScreenshotHandler([&](const std::string&) { ++taken; });
    Input::Of(still).SetSource(p);
    // The first tick only reaches the step; the picture is taken on the one after it.
    still.Tick(0.05f);
    EXPECT_EQ(taken, 0);
    still.Tick(0.05f);
    EXPECT_EQ(taken, 1);
}

// The window's pointer moves when other windows open or close under it; a scripted run keeps its
// own pointer, and the window's keys still come through.
TEST_F(PlayerFixture, TheScriptOwnsThePointerButTheWindowsKeysComeThrough) {
    // Stands in for a real window and sends the same four events at every poll, so the script has
    // to hold its pointer against them on each tick.
    struct Window : InputSource {
        void Poll(InputPoll& out) override {
            out.events.push_back({InputEvent::Type::PointerMove, KeyCode::None, 0, Vec2(640, 360), Vec2(5, 5), ""});
            out.events.push_back({InputEvent::Type::PointerDown, KeyCode::None, 0, Vec2(640, 360), Vec2(0, 0), ""});
            // A mouse button can also arrive as a key, so looking at the event type alone would
            // let this one through.
            out.events.push_back({InputEvent::Type::KeyDown, KeyCode::Mouse0, 0, Vec2(640, 360), Vec2(0, 0), ""});
            out.events.push_back({InputEvent::Type::KeyDown, KeyCode::Q, 0, Vec2(0, 0), Vec2(0, 0), ""});
        }
    };
    InputScript s;
    std::string error;
    ASSERT_TRUE(InputScript::Parse("pointer 100 50\n", "t", s, error));
    world.AddSystem<InputSystem>(world);
    Input::Of(world).SetSource(std::make_shared<InputScriptPlayer>(world, std::move(s), std::make_shared<Window>()));
    Tick();
    // The script's only step ran on the first tick. The window's move comes again here, and the
    // pointer must stay put even though the script has finished.
    Tick();
    EXPECT_EQ(in().pointer(), Vec2(100, 50));
    EXPECT_FALSE(in().key(KeyCode::Mouse0));
    EXPECT_TRUE(in().key(KeyCode::Q));
}

TEST_F(PlayerFixture, ASceneWaitLastsUntilThatSceneIsActive) {
    // The deadline keeps its default here, and half a second of ticks must not use it up.
    Play("wait scene nowhere\npress e\n");
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_FALSE(in().key(KeyCode::E));
    EXPECT_FALSE(player->finished());
}

}  // namespace
}  // namespace vantor
