// The settings screen's shadow button steps the stored quality the renderer reads.
#include <gtest/gtest.h>

#include "engine/input/input.h"
#include "engine/ui/client_types.h"
#include "engine/ui/render/render.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/register.h"

namespace vantor::game {
namespace {

// Clicks the shadow button in the shipped menu and compares its label, the quality read by
// ShadowQualityOf and the stored preference after each press. SetUp loads the menu in a new World,
// Click aims at a control by path and runs two frames, and Label reads the button's text. A second
// test needs no scene and writes preferences directly to see how unusual values are read.
struct ShadowButton : ::testing::Test {
    std::unique_ptr<World> world;
    std::shared_ptr<ScriptedInputSource> input = std::make_shared<ScriptedInputSource>();

    void SetUp() override {
        RegisterGameTypes();
        RegisterClientTypes();
        WorldOptions o;
        o.assetsDir = VANTOR_ASSETS_DIR;
        world = std::make_unique<World>(std::move(o));
        AddClientSystems(*world, input);
        World::Scope s(*world);
        world->LoadScene("mainmenu");
        Tick(2);
    }
    void Tick(int frames = 1) {
        World::Scope s(*world);
        for (int i = 0; i < frames; ++i) world->Tick(0.02f);
    }
    void Click(const std::string& path) {
        World::Scope s(*world);
        SceneObject* o = world->Find(path);
        // A failed ASSERT leaves Click alone, not the test that called it.
        ASSERT_NE(o, nullptr) << path;
        Rect r = o->GetComponent<UiRect>()->screenRect();
        // The pointer's y runs down from the top, so the rectangle's upper edge is turned over
        // before half the height is added.
        input->Click(r.x + r.width / 2, float(Screen::height()) - r.yMax() + r.height / 2);
        Tick(2);
    }
    std::string Label() {
        SceneObject* o = world->Find("MainMenu/Settings/Shadows/Label");
        EXPECT_NE(o, nullptr);
        return o ? o->GetComponent<UiText>()->text : "";
    }
};

TEST_F(ShadowButton, EachPressStepsOffLowHighAndShowsTheStoredChoice) {
    Click("MainMenu/Main/Settings");
    EXPECT_EQ(Label(), "Shadows: High");  // never chosen: high
    // The label starts at High, so the first press wraps round to Off and the third returns to
    // High.
    const struct {
        const char* label;
        ShadowQuality quality;
    } steps[] = {{"Shadows: Off", ShadowQuality::Off}, {"Shadows: Low", ShadowQuality::Low}, {"Shadows: High", ShadowQuality::High}};
    for (const auto& step : steps) {
        Click("MainMenu/Settings/Shadows");
        EXPECT_EQ(Label(), step.label);
        EXPECT_EQ(ShadowQualityOf(*world), step.quality);
        // The fallback of -1 matches none of the qualities, so a press that stored nothing would
        // be noticed.
        EXPECT_EQ(world->preferences().GetInt(kShadowQualityKey, -1), int(step.quality));
    }
}

TEST(ShadowQualityPreference, ReadsOddStoredValuesAsTheNearestChoice) {
    World w;
    EXPECT_EQ(ShadowQualityOf(w), ShadowQuality::High);
    // Numbers outside the range go to its nearer end: -4 reads as Off and 9 as High.
    const struct {
        int stored;
        ShadowQuality quality;
    } cases[] = {{-4, ShadowQuality::Off}, {0, ShadowQuality::Off}, {1, ShadowQuality::Low}, {2, ShadowQuality::High}, {9, ShadowQuality::High}};
    for (const auto& c : cases) {
        w.preferences().SetInt(kShadowQualityKey, c.stored);
        EXPECT_EQ(ShadowQualityOf(w), c.quality) << c.stored;
    }
    w.preferences().SetString(kShadowQualityKey, "low");  // another kind reads as never chosen
    EXPECT_EQ(ShadowQualityOf(w), ShadowQuality::High);
}

}  // namespace
}  // namespace vantor::game
