// The game's own screens, pictured by scripts/screenshots.sh in a real window: nothing is one flat
// colour, the levels show more than sky, and the menu's controls are where its layout puts them.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace vantor {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 1280, kH = 720;  // the layout's reference size

struct Rgb {
    int r, g, b;
    // The tolerance is inclusive and applies to each channel by itself, so a colour may be off by
    // `tol` in all three at once.
    bool Near(Rgb o, int tol) const { return std::abs(r - o.r) <= tol && std::abs(g - o.g) <= tol && std::abs(b - o.b) <= tol; }
};

// Splits 0xRRGGBB into its channels: 0x2a3140 becomes 42, 49, 64.
Rgb Hex(unsigned v) { return {int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255}; }

// Owns the pixels stb_image decoded and frees them with its own function. They are three bytes
// each, row by row from the top; a null px means nothing was loaded.
struct Picture {
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> px{nullptr, stbi_image_free};
    Rgb at(int x, int y) const {
        // No bounds check, so x and y must lie inside the picture. At width 1280, pixel (2, 1)
        // starts at byte (1280 + 2) * 3 = 3846.
        const unsigned char* p = px.get() + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {p[0], p[1], p[2]};
    }
    // Packs each pixel into one integer so that the set counts exact colours; two shades one step
    // apart count as two.
    size_t Colours() const {
        std::set<int> seen;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Rgb c = at(x, y);
                seen.insert(c.r << 16 | c.g << 8 | c.b);
            }
        return seen.size();
    }
    // The fraction of the whole picture, 0 to 1, that lies within `tol` of the colour.
    double Share(Rgb colour, int tol) const {
        size_t n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += at(x, y).Near(colour, tol);
        return double(n) / double(size_t(w) * size_t(h));
    }
    // Pixels of the top-left rectangle that pass `test`.
    template <class F>
    int Count(int x0, int y0, int width, int height, F test) const {
        int n = 0;
        // The rectangle is clipped to the picture, so one that reaches over an edge counts fewer
        // pixels instead of reading outside the buffer.
        for (int y = std::max(0, y0); y < std::min(h, y0 + height); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x0 + width); ++x) n += test(at(x, y));
        return n;
    }
};

// Filled once by GameScreens::SetUpTestSuite and read by Load and the checks; rc stays -1 until
// the script has run.
fs::path dir;
std::string output;
int rc = -1;

// The default folder is evaluated at each call, so it is the one SetUpTestSuite has set by then. A
// missing picture is recorded as a failure but still returned, and callers must test px before
// reading pixels.
Picture Load(const std::string& name, const fs::path& from = dir) {
    Picture p;
    int n = 0;
    // Asks for three channels whatever the file holds, which the fixed stride in Picture::at
    // relies on; n receives the file's own channel count and is not used.
    p.px.reset(stbi_load((from / (name + ".png")).string().c_str(), &p.w, &p.h, &n, 3));
    EXPECT_TRUE(p.px) << name << ": no picture; the script said:\n" << output;
    if (p.px) {
        EXPECT_EQ(p.w, kW) << name;
        EXPECT_EQ(p.h, kH) << name;
    }
    return p;
}

// Runs one of the picture scripts into a fresh folder; its exit code, and what it said in `said`.
int RunPictureScript(const char* script, const fs::path& into, std::string& said) {
    // The folder must exist before the command runs, because the shell opens out.txt in it for the
    // redirection.
    fs::create_directories(into);
    const fs::path path = fs::path(VANTOR_ASSETS_DIR) / ".." / "scripts" / script;
    // The software GL driver's one-time allocations read as leaks; our code's leaks are
    // checked by the unit tests.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 VANTOR_BIN='" + std::string(VANTOR_BINARY_DIR) +
                      "/apps/vantor/vantor' VANTOR_ASSETS='" + std::string(VANTOR_ASSETS_DIR) +
                      "' SHOT_WIDTH=" + std::to_string(kW) + " SHOT_HEIGHT=" + std::to_string(kH) +
                      " timeout 300 bash '" + path.string() + "' '" + into.string() + "' > '" +
                      (into / "out.txt").string() + "' 2>&1";
    // On POSIX this is a wait status, where an exit code of 1 reads as 256, so callers compare it
    // only with 0. A run cut off by the time limit is not 0 either.
    const int code = std::system(cmd.c_str());
    std::ifstream in(into / "out.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    said = ss.str();
    return code;
}

// Runs the screenshot script once for the suite.
class GameScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run side by side out of each other's folders.
        dir = fs::temp_directory_path() / ("vantor_screens_" + std::to_string(::getpid()));
        rc = RunPictureScript("screenshots.sh", dir, output);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed clean-up cannot break the
        // test run.
        fs::remove_all(dir, ec);
    }
};

void EveryScreenHasManyColoursAndTheLevelsMoreThanSky() {
    struct Case {
        const char* name;
        bool level;
    };
    for (const Case& c : {Case{"splash", false}, Case{"mainmenu", false}, Case{"greyfield_spawn", true},
                          Case{"greyfield_flyover", true}, Case{"ashbay_dusk", true}}) {
        SCOPED_TRACE(c.name);
        Picture p = Load(c.name);
        // Load has already recorded the failure; going on lets the other pictures be checked in
        // the same run.
        if (!p.px) continue;
        EXPECT_GT(p.Colours(), 300u);
        if (!c.level) continue;
        // One pixel near the top, in the middle column, stands for the sky. It assumes that
        // nothing tall reaches the upper edge there.
        Rgb sky = p.at(p.w / 2, 2);
        // Of the 921600 pixels fewer than 645120 may match the sky colour, with 8 per channel left
        // for gradients.
        EXPECT_LT(p.Share(sky, 8), 0.7) << "sky " << sky.r << "," << sky.g << "," << sky.b;
        // The bottom of the picture is ground, not sky.
        EXPECT_FALSE(p.at(p.w / 2, p.h - 3).Near(sky, 8));
    }
}

// Near-white text. Blue has the lower limit, so slightly warm whites pass as well.
bool Light(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 180; }

void TheMenuShowsItsTitleButtonsAndAddressFieldWhereTheLayoutPutsThem() {
    Picture p = Load("mainmenu");
    if (!p.px) return;
    EXPECT_GT(p.Count(64, 64, 420, 80, Light), 300) << "the title";
    const Rgb button = Hex(0x2a3140), field = Hex(0x0e1117), outline = Hex(0xe0b040);
    // Top-left rectangles at 1280 × 720: five buttons of 240 × 44 in a column, the address beside
    // the join button.
    for (int y : {184, 240, 296, 352, 408}) {
        SCOPED_TRACE(y);
        // This point and the next lie 6 pixels inside opposite corners of the 240 × 44 button, so
        // a button that is shifted or too small fails one of them. Rows are 56 apart, which puts y
        // + 50 in the 12-pixel gap.
        EXPECT_TRUE(p.at(64 + 6, y + 6).Near(button, 6));
        EXPECT_TRUE(p.at(64 + 233, y + 37).Near(button, 6));
        EXPECT_GT(p.Count(64 + 40, y + 10, 160, 24, Light), 20) << "a label";
        EXPECT_FALSE(p.at(64 + 6, y + 50).Near(button, 6)) << "a gap below";
    }
    // Row 352 is the fourth button's row; that button ends at x = 304 and the field starts at 320.
    EXPECT_TRUE(p.at(320 + 6, 352 + 6).Near(field, 6));
    EXPECT_GT(p.Count(330, 362, 150, 24, Light), 20) << "the address text";
    // The keyboard focus starts on the first button.
    EXPECT_TRUE(p.at(62, 206).Near(outline, 10));
    EXPECT_TRUE(p.at(64 + 120, 183 - 2).Near(outline, 10));
}

void TheSplashShowsTheTitle() {
    Picture p = Load("splash");
    if (!p.px) return;
    EXPECT_GT(p.Count(340, 145, 600, 90, Light), 300);
}

// One test: ctest runs every test in a process of its own, and the pictures take seconds.
TEST_F(GameScreens, ShowTheirContentNotOneColour) {
    // Not an ASSERT, so a failed script still lets the checks below tell which pictures are
    // missing or wrong.
    EXPECT_EQ(rc, 0) << output;
    EveryScreenHasManyColoursAndTheLevelsMoreThanSky();
    TheMenuShowsItsTitleButtonsAndAddressFieldWhereTheLayoutPutsThem();
    TheSplashShowsTheTitle();
}

// ---- the screens over play ----

fs::path hudDir;
// Kept apart from the variables of GameScreens, so that neither suite overwrites the other's
// folder or result.
std::string hudOutput;
int hudRc = -1;

// Runs scripts/hud-screens.sh once: single player into greyfield, then the HUD's screens.
class HudScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hudDir = fs::temp_directory_path() / ("vantor_hud_" + std::to_string(::getpid()));
        hudRc = RunPictureScript("hud-screens.sh", hudDir, hudOutput);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(hudDir, ec);
    }
    Picture Shot(const std::string& name) {
        // Load's own message prints the output of the other script, so the trace adds this one's
        // output to a failure.
        SCOPED_TRACE(hudOutput);
        return Load(name, hudDir);
    }
};

bool Dark(Rgb c) { return c.r < 60 && c.g < 60 && c.b < 70; }
bool Reddish(Rgb c) { return c.r > 170 && c.g < 110 && c.b < 110; }
// Mid grey around 74, 80, 88; red, for example, passes from 51 to 97.
bool Steel(Rgb c) { return std::abs(c.r - 0x4a) < 24 && std::abs(c.g - 0x50) < 24 && std::abs(c.b - 0x58) < 24; }

// Top-left rectangles at 1280 × 720, as the HUD template lays them out.
TEST_F(HudScreens, ShowTheElementsTheLayoutPutsThere) {
    // Stops here on failure, unlike the menu test. The same holds for each missing picture below:
    // ASSERT_TRUE ends the whole test, and later screens go unchecked.
    ASSERT_EQ(hudRc, 0) << hudOutput;
    {
        SCOPED_TRACE("hud");
        Picture p = Shot("hud");
        ASSERT_TRUE(p.px);
        EXPECT_TRUE(p.at(150, 643).Near(Hex(0xd03a3a), 12)) << "health";
        EXPECT_TRUE(p.at(150, 665).Near(Hex(0xd0a030), 12)) << "food";
        EXPECT_TRUE(p.at(150, 687).Near(Hex(0x3a8ad0), 12)) << "water";
        EXPECT_GT(p.Count(284, 636, 40, 58, Light), 20) << "the values beside the bars";
        // The area holds 23040 pixels, so about two fifths must be dark; icons and borders may
        // take the rest.
        EXPECT_GT(p.Count(400, 656, 480, 48, Dark), 9000) << "the shortcuts bar";
        EXPECT_GT(p.Count(1120, 640, 150, 70, Light), 100) << "the ammunition";
        // A 28-pixel square around the screen's centre, (640, 360). The inventory check below
        // expects no light pixel in the same square.
        EXPECT_GT(p.Count(626, 346, 28, 28, Light), 10) << "the crosshair";
    }
    {
        SCOPED_TRACE("inventory");
        Picture p = Shot("inventory");
        ASSERT_TRUE(p.px);
        EXPECT_TRUE(Dark(p.at(300, 400))) << "the panel";
        EXPECT_GT(p.Count(237, 128, 160, 36, Light), 200) << "its title";
        EXPECT_TRUE(p.at(247, 181).Near(Hex(0x2a3140), 10)) << "the first slot";
        EXPECT_GT(p.Count(251, 185, 48, 48, Steel), 400) << "the pistol's icon";
        EXPECT_EQ(p.Count(626, 346, 28, 28, Light), 0) << "no crosshair over a screen";
        EXPECT_GT(p.Count(707, 128, 120, 36, Light), 150) << "the equipment beside it";
        EXPECT_GT(p.Count(820, 170, 60, 18, Light), 30) << "the pistol in the hands";
    }
    {
        SCOPED_TRACE("tooltip");
        Picture p = Shot("tooltip");
        ASSERT_TRUE(p.px);
        EXPECT_GT(p.Count(350, 236, 120, 22, Light), 100) << "the item's name under the pointer";
        EXPECT_GT(p.Count(350, 260, 260, 36, [](Rgb c) { return c.r > 150 && c.g > 150; }), 100) << "its description";
    }
    {
        SCOPED_TRACE("drag");
        Picture p = Shot("drag");
        ASSERT_TRUE(p.px);
        EXPECT_GT(p.Count(556, 650, 60, 60, Steel), 300) << "the dragged icon at the pointer";
        // Same area and threshold as in the inventory picture, so the icon must remain in its slot
        // while a copy follows the pointer.
        EXPECT_GT(p.Count(251, 185, 48, 48, Steel), 400) << "the slot stays while dragged";
    }
    {
        SCOPED_TRACE("craft");
        Picture p = Shot("craft");
        ASSERT_TRUE(p.px);
        EXPECT_GT(p.Count(376, 104, 200, 36, Light), 200) << "the title";
        // The tolerance of 10 still tells the two recipe colours apart: they differ by 15 in green
        // and 26 in blue.
        EXPECT_TRUE(p.at(700, 220).Near(Hex(0x34405a), 10)) << "the expanded first recipe";
        EXPECT_GT(p.Count(840, 250, 60, 22, Reddish), 10) << "its missing ingredient";
        EXPECT_TRUE(p.at(700, 300).Near(Hex(0x2a3140), 10)) << "the next recipe below it";
    }
    {
        SCOPED_TRACE("storage");
        Picture p = Shot("storage");
        ASSERT_TRUE(p.px);
        EXPECT_GT(p.Count(196, 128, 120, 36, Light), 150) << "the title";
        EXPECT_TRUE(p.at(205, 200).Near(Hex(0x2a3140), 10)) << "the player's first slot";
        EXPECT_TRUE(p.at(667, 200).Near(Hex(0x2a3140), 10)) << "the box's first slot";
        EXPECT_GT(p.Count(672, 205, 48, 48, [](Rgb c) { return c.Near(Hex(0x8b5a2b), 40); }), 300) << "wood in the box";
    }
    {
        SCOPED_TRACE("amount");
        Picture p = Shot("amount");
        ASSERT_TRUE(p.px);
        EXPECT_GT(p.Count(540, 288, 200, 24, Light), 100) << "the question";
        EXPECT_TRUE(p.at(514, 390).Near(Hex(0x2a3140), 10)) << "OK";
        EXPECT_TRUE(p.at(654, 390).Near(Hex(0x2a3140), 10)) << "Cancel";
    }
    {
        SCOPED_TRACE("menu");
        Picture p = Shot("menu");
        ASSERT_TRUE(p.px);
        EXPECT_TRUE(p.at(526, 330).Near(Hex(0x2a3140), 10)) << "Resume";
        EXPECT_TRUE(p.at(526, 386).Near(Hex(0x2a3140), 10)) << "Leave the game";
        EXPECT_GT(p.Count(560, 334, 160, 24, Light), 40) << "a label";
    }
    {
        SCOPED_TRACE("afterdead");
        Picture p = Shot("afterdead");
        ASSERT_TRUE(p.px);
        EXPECT_GT(p.Count(500, 270, 280, 60, Light), 600) << "You died";
        EXPECT_GT(p.Count(500, 388, 280, 34, Light), 100) << "the countdown";
        // The rectangle takes in the spot where the health bar was found in the first picture,
        // with the same colour and tolerance; a single match fails.
        EXPECT_EQ(p.Count(0, 600, 330, 110, [](Rgb c) { return c.Near(Hex(0xd03a3a), 12); }), 0) << "no HUD bars";
    }
}

}  // namespace
}  // namespace vantor
