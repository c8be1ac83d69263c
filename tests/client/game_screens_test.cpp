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
    bool Near(Rgb o, int tol) const { return std::abs(r - o.r) <= tol && std::abs(g - o.g) <= tol && std::abs(b - o.b) <= tol; }
};

Rgb Hex(unsigned v) { return {int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255}; }

struct Picture {
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> px{nullptr, stbi_image_free};
    Rgb at(int x, int y) const {
        const unsigned char* p = px.get() + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {p[0], p[1], p[2]};
    }
    size_t Colours() const {
        std::set<int> seen;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Rgb c = at(x, y);
                seen.insert(c.r << 16 | c.g << 8 | c.b);
            }
        return seen.size();
    }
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
        for (int y = std::max(0, y0); y < std::min(h, y0 + height); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x0 + width); ++x) n += test(at(x, y));
        return n;
    }
};

fs::path dir;
std::string output;
int rc = -1;

Picture Load(const std::string& name) {
    Picture p;
    int n = 0;
    p.px.reset(stbi_load((dir / (name + ".png")).string().c_str(), &p.w, &p.h, &n, 3));
    EXPECT_TRUE(p.px) << name << ": no picture; the script said:\n" << output;
    if (p.px) {
        EXPECT_EQ(p.w, kW) << name;
        EXPECT_EQ(p.h, kH) << name;
    }
    return p;
}

// Runs the screenshot script once for the suite.
class GameScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vantor_screens_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::path script = fs::path(VANTOR_ASSETS_DIR) / ".." / "scripts" / "screenshots.sh";
        // The software GL driver's one-time allocations read as leaks; our code's leaks are
        // checked by the unit tests.
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0 VANTOR_BIN='" + std::string(VANTOR_BINARY_DIR) +
                          "/apps/vantor/vantor' VANTOR_ASSETS='" + std::string(VANTOR_ASSETS_DIR) +
                          "' SHOT_WIDTH=" + std::to_string(kW) + " SHOT_HEIGHT=" + std::to_string(kH) +
                          " timeout 300 bash '" + script.string() + "' '" + dir.string() + "' > '" +
                          (dir / "out.txt").string() + "' 2>&1";
        rc = std::system(cmd.c_str());
        std::ifstream in(dir / "out.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        output = ss.str();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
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
        if (!p.px) continue;
        EXPECT_GT(p.Colours(), 300u);
        if (!c.level) continue;
        Rgb sky = p.at(p.w / 2, 2);
        EXPECT_LT(p.Share(sky, 8), 0.7) << "sky " << sky.r << "," << sky.g << "," << sky.b;
        // The bottom of the picture is ground, not sky.
        EXPECT_FALSE(p.at(p.w / 2, p.h - 3).Near(sky, 8));
    }
}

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
        EXPECT_TRUE(p.at(64 + 6, y + 6).Near(button, 6));
        EXPECT_TRUE(p.at(64 + 233, y + 37).Near(button, 6));
        EXPECT_GT(p.Count(64 + 40, y + 10, 160, 24, Light), 20) << "a label";
        EXPECT_FALSE(p.at(64 + 6, y + 50).Near(button, 6)) << "a gap below";
    }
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
    EXPECT_EQ(rc, 0) << output;
    EveryScreenHasManyColoursAndTheLevelsMoreThanSky();
    TheMenuShowsItsTitleButtonsAndAddressFieldWhereTheLayoutPutsThem();
    TheSplashShowsTheTitle();
}

}  // namespace
}  // namespace vantor
