/*
 * Drives the immediate-mode GUI with scripted input and checks what the controls return. A test
 * puts its drawing code in a probe's callback, feeds clicks, keys or text to the input source, and
 * ticks the world so that the callback sees them. Controls are drawn again in each pass, and the
 * caller keeps the text or counter they give back. Further tests cover colour markup, skins and
 * textures, which need no input.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/gui/gui.h"
#include "engine/gui/markup.h"
#include "engine/ui/client_types.h"
#include "engine/world.h"

namespace vantor {
namespace {

// Runs a callback in its OnGUI pass.
class GuiProbe : public Component {
    VANTOR_COMPONENT(GuiProbe, Component)
public:
    // Empty until a test sets it, and calling an empty std::function would throw, hence the check
    // in OnGUI. The lambdas capture the test's locals by reference, so the world may tick only
    // while that test body runs.
    std::function<void()> onGui;
    void OnGUI() override {
        if (onGui) onGui();
    }
};

struct GuiFixture : ::testing::Test {
    World world;
    // Shared with the world's input system: what a test scripts here is read on the following
    // ticks.
    std::shared_ptr<ScriptedInputSource> input = std::make_shared<ScriptedInputSource>();
    GuiProbe* probe = nullptr;
    GuiFixture() {
        AddClientSystems(world, input);
        probe = &world.CreateObject("probe").AddComponent<GuiProbe>();
    }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) world.Tick(1.0f / 60.0f);
    }
};

// The click at (150, 120) lies in the first rectangle, which spans x 100 to 220 and y 100 to 140,
// and above the second, which starts at y 160. The extra ticks would show a press being reported
// again.
TEST_F(GuiFixture, InjectedClickOnButtonReturnsTrueOnce) {
    int presses = 0, otherPresses = 0;
    probe->onGui = [&] {
        if (Gui::Button(Rect{100, 100, 120, 40}, "Resume")) ++presses;
        if (Gui::Button(Rect{100, 160, 120, 40}, "Disconnect")) ++otherPresses;
    };
    Tick(2);
    input->Click(150, 120);  // down and up within one frame
    Tick(5);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(otherPresses, 0);
}

// A click needs press and release on the same button. The pointer goes down at (50, 25) inside A
// and comes up at (50, 125) inside B, so neither may count it.
TEST_F(GuiFixture, PressOnOneButtonReleasedOverAnotherClicksNeither) {
    int a = 0, b = 0;
    probe->onGui = [&] {
        if (Gui::Button(Rect{0, 0, 100, 50}, "A")) ++a;
        if (Gui::Button(Rect{0, 100, 100, 50}, "B")) ++b;
    };
    Tick();
    input->MovePointer(50, 25);
    input->PointerDown();
    Tick(2);
    input->MovePointer(50, 125);
    Tick();
    input->PointerUp();
    Tick(2);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST_F(GuiFixture, ButtonInsideGroupUsesGroupOrigin) {
    int presses = 0;
    probe->onGui = [&] {
        Gui::BeginGroup(Rect{200, 200, 300, 100});
        if (Gui::Button(Rect{50, 0, 100, 100}, "Team")) ++presses;
        Gui::EndGroup();
    };
    Tick();
    input->Click(100, 50);  // where the button would be without the group
    Tick(3);
    EXPECT_EQ(presses, 0);
    // Inside the group the button's corner is at (200 + 50, 200 + 0), so on screen it spans x 250
    // to 350 and y 200 to 300, and (300, 250) hits it.
    input->Click(300, 250);
    Tick(3);
    EXPECT_EQ(presses, 1);
}

TEST_F(GuiFixture, FocusedTextFieldReceivesTypedTextAndReturn) {
    std::string text;
    std::string focused;
    bool sawReturn = false;
    std::string textAtReturn;
    probe->onGui = [&] {
        // The name goes to the control drawn next, so this call must come directly before the text
        // field. FocusControl below finds the field by that name.
        Gui::SetNextControlName("Chattext");
        text = Gui::TextField(Rect{10, 210, 200, 20}, text, 100);
        const GuiEvent& e = Gui::CurrentEvent();
        // Read after the field was drawn, so the field must not hide the Return key from the code
        // that follows it. This is how a chat box can send its line on Return.
        if (e.type == GuiEvent::Type::KeyDown && e.keyCode == KeyCode::Return) {
            sawReturn = true;
            textAtReturn = text;
        }
        focused = Gui::GetNameOfFocusedControl();
        Gui::FocusControl("Chattext");
    };
    Tick(4);
    EXPECT_EQ(focused, "Chattext");
    input->TypeText("hello");
    Tick(2);
    EXPECT_EQ(text, "hello");
    input->TapKey(KeyCode::Return);
    Tick(2);
    EXPECT_TRUE(sawReturn);
    // Return itself adds nothing to the text.
    EXPECT_EQ(textAtReturn, "hello");
}

// The limit of 10 leaves room for "abczzz", so only the missing focus can keep the text as it was.
TEST_F(GuiFixture, TextFieldWithoutFocusIgnoresTyping) {
    std::string text = "abc";
    probe->onGui = [&] { text = Gui::TextField(Rect{10, 10, 200, 20}, text, 10); };
    Tick(2);
    input->TypeText("zzz");
    Tick(2);
    EXPECT_EQ(text, "abc");
}

// Eight characters are typed into a field that holds four: the first four stay and the rest are
// dropped.
TEST_F(GuiFixture, TextFieldKeepsToMaxLength) {
    std::string text;
    probe->onGui = [&] {
        Gui::SetNextControlName("f");
        text = Gui::TextField(Rect{10, 10, 200, 20}, text, 4);
        Gui::FocusControl("f");
    };
    Tick(4);
    input->TypeText("abcdefgh");
    Tick(2);
    EXPECT_EQ(text, "abcd");
}

TEST_F(GuiFixture, SkinColourAndDepthResetEachFrame) {
    Color seen;
    // Starts at a value the GUI should not report, so a callback that never ran fails the depth
    // check.
    int depthSeen = -1;
    int frame = 0;
    probe->onGui = [&] {
        seen = Gui::color();
        depthSeen = Gui::depth();
        // Only the first call changes the colour and depth, after both were read. The values
        // checked come from the last call, which must find the defaults again.
        if (frame++ == 0) {
            Gui::color() = Color(1, 1, 1, 0.5f);
            Gui::depth() = 1;
        }
    };
    Tick(2);
    EXPECT_EQ(seen, Color::White());
    EXPECT_EQ(depthSeen, 0);
}

// Uses its own world without the client systems. The source is put straight into the world's
// InputState, and a click still reaches the button exactly once.
TEST_F(GuiFixture, HeadlessWorldWithoutSystemsStillAnswers) {
    World bare;
    auto src = std::make_shared<ScriptedInputSource>();
    bare.Statics<InputState>().SetSource(src);
    int presses = 0;
    auto& p = bare.CreateObject("p").AddComponent<GuiProbe>();
    p.onGui = [&] {
        if (Gui::Button(Rect{0, 0, 50, 50}, "x")) ++presses;
    };
    bare.Tick(0.02f);
    src->Click(10, 10);
    for (int i = 0; i < 4; ++i) bare.Tick(0.02f);
    EXPECT_EQ(presses, 1);
}

// ---- markup ----

struct MarkupCase {
    const char* text;
    // The expected pieces in order, each with its text after tags are removed and its final
    // colour.
    std::vector<std::pair<std::string, Color>> runs;
};

class MarkupTest : public ::testing::TestWithParam<MarkupCase> {};

constexpr Color kBase{0.5f, 0.5f, 0.5f, 1};

TEST_P(MarkupTest, ParsesIntoColouredRuns) {
    const auto& c = GetParam();
    auto runs = ParseMarkup(c.text, kBase);
    // An ASSERT, since the loop below uses the index of the parsed runs on the expected ones and
    // would read past their end if there were more.
    ASSERT_EQ(runs.size(), c.runs.size()) << c.text;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].text, c.runs[i].first) << c.text;
        // The tolerance is below one 8-bit step (1/255 ≈ 0.0039), so it forgives rounding in
        // constants such as 0.502 for 0x80 but not a neighbouring byte value.
        EXPECT_NEAR(runs[i].color.r, c.runs[i].second.r, 0.003f) << c.text << " run " << i;
        EXPECT_NEAR(runs[i].color.g, c.runs[i].second.g, 0.003f) << c.text << " run " << i;
        EXPECT_NEAR(runs[i].color.b, c.runs[i].second.b, 0.003f) << c.text << " run " << i;
        EXPECT_NEAR(runs[i].color.a, c.runs[i].second.a, 0.003f) << c.text << " run " << i;
    }
}

const Color kYellow{1, 1, 0, 1}, kRed{1, 0, 0, 1}, kLime{0, 1, 0, 1}, kSilver{0.753f, 0.753f, 0.753f, 1},
    kOrange{1, 0.6f, 0, 1};

// Text outside a colour tag keeps the base colour, and an inner tag wins over the outer one until
// it closes. A tag that is unclosed, names an unknown colour or closes nothing stays in the text
// as written, so a player sees it rather than losing words.
INSTANTIATE_TEST_SUITE_P(
    ColourMarkup, MarkupTest,
    ::testing::Values(
        MarkupCase{"plain", {{"plain", kBase}}},
        MarkupCase{"<color=yellow>gold</color>", {{"gold", kYellow}}},
        MarkupCase{"Wood  <color=silver>X 3</color>", {{"Wood  ", kBase}, {"X 3", kSilver}}},
        MarkupCase{"<color='#FF9900'>hex</color> tail", {{"hex", kOrange}, {" tail", kBase}}},
        MarkupCase{"<color=#FF990080>half</color>", {{"half", Color(1, 0.6f, 0, 0.502f)}}},
        MarkupCase{"<color=red>Need <color=lime>2</color></color>", {{"Need ", kRed}, {"2", kLime}}},
        MarkupCase{"<color=red>never closed", {{"<color=red>never closed", kBase}}},
        MarkupCase{"<color=nosuch>x</color>", {{"<color=nosuch>x</color>", kBase}}},
        MarkupCase{"a </color> b", {{"a </color> b", kBase}}},
        MarkupCase{"<b>bold</b>", {{"bold", kBase}}},
        MarkupCase{"1 < 2 > 0", {{"1 < 2 > 0", kBase}}}));

TEST(Markup, BoldAndSizeRunsCarryTheirStyle) {
    auto runs = ParseMarkup("a<b>b</b><size=30>c</size>", kBase);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[0].bold);
    EXPECT_TRUE(runs[1].bold);
    EXPECT_EQ(runs[2].size, 30);
    EXPECT_EQ(StripMarkup("<color=red>Need 2</color>"), "Need 2");
}

// The short form doubles each digit, so #0F0 equals #00FF00, and quotes around the value are
// accepted. Five digits or letters beyond F are refused.
TEST(Markup, ParseColorReadsNamesAndHexForms) {
    Color c;
    EXPECT_TRUE(ParseColor("lime", c));
    EXPECT_EQ(c, Color(0, 1, 0, 1));
    EXPECT_TRUE(ParseColor("#0F0", c));
    EXPECT_EQ(c, Color(0, 1, 0, 1));
    EXPECT_TRUE(ParseColor("\"#00FF00\"", c));
    EXPECT_FALSE(ParseColor("#12345", c));
    EXPECT_FALSE(ParseColor("#GGGGGG", c));
    EXPECT_FALSE(ParseColor("", c));
}

// ---- skins ----

TEST(GuiSkinTest, ParsesStylesAndNamesTheBadKey) {
    // The label's own fontSize of 22 stands beside the skin's general 18 and does not change it.
    GuiSkin s = GuiSkin::Parse(R"({"fontSize": 18, "label": {"alignment": "MiddleCenter", "textColor": "#FF0000", "fontSize": 22}})",
                               "gui/test");
    EXPECT_EQ(s.fontSize, 18);
    EXPECT_EQ(s.label.alignment, TextAnchor::MiddleCenter);
    EXPECT_EQ(s.label.textColor, Color(1, 0, 0, 1));
    EXPECT_EQ(s.label.fontSize, 22);
    try {
        GuiSkin::Parse(R"({"label": {"alignment": "Sideways"}})", "gui/bad");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message has to give both the skin's name and the path of the key, so that a bad skin
        // can be mended from the log alone.
        EXPECT_NE(std::string(e.what()).find("gui/bad: label.alignment"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

TEST(Textures, LoadFromAssetsWithSizeAndFilteredPixels) {
    World world;
    // A missing image gives a null pointer rather than an exception, so callers have to check the
    // result.
    const Texture* t = Textures(world).Get(world, AssetRef{"textures/checker.png"});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 64);
    EXPECT_EQ(t->height, 64);
    EXPECT_EQ(Textures(world).Get(world, AssetRef{"textures/missing.png"}), nullptr);
    // A 2 × 1 ramp from black to white: the middle is grey, the ends are the pixels.
    const Texture* ramp = Textures(world).Put("ramp", 2, 1, {0, 0, 0, 255, 255, 255, 255, 255});
    ASSERT_NE(ramp, nullptr);
    // Halfway across, the two pixels mix evenly. At 0 and 1 the result is the pure end pixel, so
    // one edge does not bleed into the other.
    EXPECT_NEAR(ramp->GetPixelBilinear(0.5f, 0).r, 0.5f, 0.01f);
    EXPECT_NEAR(ramp->GetPixelBilinear(0.0f, 0).r, 0.0f, 0.01f);
    EXPECT_NEAR(ramp->GetPixelBilinear(1.0f, 0).r, 1.0f, 0.01f);
    // Pixels take four bytes each, so 2 × 2 needs 16. Three bytes do not match, and no texture is
    // made.
    EXPECT_EQ(Textures(world).Put("bad", 2, 2, {1, 2, 3}), nullptr);
}

}  // namespace
}  // namespace vantor
