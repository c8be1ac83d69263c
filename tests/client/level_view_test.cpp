// The generated levels seen through their own cameras in the real client: sky, ground and the
// level's landmarks in their colours.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vantor {
namespace {

namespace fs = std::filesystem;

struct Px {
    int r, g, b;
};
using PixelTest = std::function<bool(Px)>;

// One case: which level and camera to picture, and the colour tests its areas must pass. The
// landmark test runs over the whole picture and needs more than landmarkPixels matches.
struct View {
    const char* scene;
    const char* camera;
    PixelTest sky;     // the top rows
    PixelTest ground;  // the bottom rows
    PixelTest landmark;
    int landmarkPixels;
};

// GoogleTest finds this by name and uses it to print the parameter; otherwise it would show the
// struct's raw bytes.
void PrintTo(const View& v, std::ostream* os) { *os << v.scene << " through " << v.camera; }

// Renders three frames at 640 × 360 and exits, with preferences and log kept in `dir`. The result
// is zero only on success; running into the time limit also gives a non-zero value. The log is
// returned either way, for messages and for the checks on its text.
int RunClient(const std::string& args, const fs::path& dir, std::string& output) {
    std::string env = "SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";
    // Without a display SDL must render offscreen, or no window could be opened.
    if (!std::getenv("DISPLAY")) env += "SDL_VIDEODRIVER=offscreen ";
    std::string cmd = env + "timeout 120 '" + std::string(VANTOR_BINARY_DIR) + "/apps/vantor/vantor' " + args +
                      " --frames 3 --width 640 --height 360 --prefs '" + (dir / "prefs.db").string() +
                      "' --log-level warn > '" + (dir / "out.txt").string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::stringstream ss;
    ss << std::ifstream(dir / "out.txt").rdbuf();
    output = ss.str();
    return rc;
}

// Holds its own copy of the pixels, three bytes each; an empty rgb means that no picture was made.
struct Shot {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    Px at(int x, int y) const {
        const unsigned char* p = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {p[0], p[1], p[2]};
    }
};

class LevelView : public ::testing::TestWithParam<View> {
protected:
    fs::path dir;
    std::string output;
    bool withoutGame = false;
    // The level through one of its cameras; empty when the app failed.
    Shot Capture(const std::string& scene, const std::string& camera) {
        fs::path png = dir / "shot.png";
        int rc = RunClient("--scene " + scene + " --camera " + camera + " --screenshot '" + png.string() + "'", dir, output);
        // A failed run whose log names an unknown component is taken as a build without the game's
        // components, and lets tests skip instead of fail. Any other failure leaves this false.
        withoutGame = rc != 0 && output.find("unknown component") != std::string::npos;
        Shot s;
        int n = 0;
        if (rc != 0) return s;
        if (unsigned char* px = stbi_load(png.string().c_str(), &s.w, &s.h, &n, 3)) {
            // Copied before stb_image's buffer is freed on the next line.
            s.rgb.assign(px, px + size_t(s.w) * size_t(s.h) * 3);
            stbi_image_free(px);
        }
        return s;
    }
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vantor_level_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST_P(LevelView, ShowsSkyGroundAndLandmarks) {
    const View v = GetParam();
    Shot s = Capture(v.scene, v.camera);
    // Has to come before the check for an empty picture, because a build without the game produces
    // none and would fail there.
    if (withoutGame) GTEST_SKIP() << "built without the game: " << output;
    ASSERT_FALSE(s.rgb.empty()) << output;
    // A tenth of the height: 36 rows of 360, or 23040 pixels at this width. More than 20736 of
    // them must be sky at the top, and more than 11520 ground at the bottom.
    int sky = 0, ground = 0, landmark = 0, rows = s.h / 10;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            Px c = s.at(x, y);
            if (y < rows && v.sky(c)) ++sky;
            if (y >= s.h - rows && v.ground(c)) ++ground;
            if (v.landmark(c)) ++landmark;
        }
    EXPECT_GT(sky, s.w * rows * 9 / 10) << v.scene << " " << v.camera;
    EXPECT_GT(ground, s.w * rows / 2) << v.scene << " " << v.camera;  // fields, road and trees stand in front
    EXPECT_GT(landmark, v.landmarkPixels) << v.scene << " " << v.camera;
}

bool Blue(Px p) { return p.b > p.r + 25 && p.b >= p.g; }
// Accepts warm and dim tones alike: blue may lead red by at most 30, and the channel sum limit
// keeps out a bright daytime sky.
bool Dusk(Px p) { return p.r + 30 >= p.b && p.r + p.g + p.b < 600; }
bool Grass(Px p) { return p.g > p.r + 25 && p.g > p.b + 25; }
bool Roof(Px p) { return p.r > p.g + 60 && p.r > p.b + 60; }
// The upper limit on green separates dark tree crowns from brighter grass.
bool Crown(Px p) { return p.g > p.r + 20 && p.g > p.b + 20 && p.g < 110; }
bool Warm(Px p) { return p.r > p.b + 20 && p.r > p.g + 20; }
bool Crate(Px p) { return p.r > 180 && p.g > 80 && p.b < 80; }  // sunlit at dusk
// Dark and no greener than red, which keeps shaded grass out of the count.
bool BurntWall(Px p) { return p.r < 110 && p.g < 90 && p.b < 90 && p.r >= p.g; }

// The last argument builds test names such as greyfield_SpawnCamera. Names must be unique, so each
// pair of scene and camera may appear once.
INSTANTIATE_TEST_SUITE_P(
    Levels, LevelView,
    ::testing::Values(View{"greyfield", "SpawnCamera", Blue, Grass, Roof, 300},
                      View{"greyfield", "MenuCamera", Blue, Grass, Crown, 3000},
                      View{"ashbay", "MenuCamera", Dusk, Warm, BurntWall, 1500},
                      View{"ashbay", "SpawnCamera", Dusk, Warm, Crate, 100}),
    [](const auto& info) { return std::string(info.param.scene) + "_" + info.param.camera; });

// A plain test on the parameterised fixture: it uses Capture and the folder but must not call
// GetParam, which has no value here.
TEST_F(LevelView, TheDuskSkyGlowsAtTheHorizonAndDarkensOverhead) {
    Shot s = Capture("ashbay", "SpawnCamera");
    if (withoutGame) GTEST_SKIP() << "built without the game: " << output;
    ASSERT_FALSE(s.rgb.empty()) << output;
    auto at = [&](int y) { return s.at(s.w / 2, y); };
    // At 360 rows the lower sample is row 144, a little above the middle at 180.
    Px top = at(1), low = at(s.h * 2 / 5);  // overhead, and just above the horizon (the camera looks level)
    EXPECT_GT(low.r, top.r + 80) << "top " << top.r << "," << top.g << "," << top.b << " low " << low.r << "," << low.g
                                 << "," << low.b;
    EXPECT_GT(low.r, low.b + 60);  // orange, the sky's horizon colour
    EXPECT_GT(top.b, top.r);       // the deep blue-violet overhead
}

TEST_F(LevelView, AnUnknownCameraIsRefused) {
    std::string out;
    // Two conditions together: a non-zero result alone could come from any crash, so the log must
    // also name the camera.
    EXPECT_NE(RunClient("--scene ashbay --camera Nowhere", dir, out), 0);
    EXPECT_NE(out.find("no camera on 'Nowhere'"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantor
