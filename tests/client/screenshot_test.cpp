/*
 * Starts the built client as a child process, has it save a PNG of a scene, and checks the colours
 * found at chosen points of that picture. Run builds the shell command and decodes the PNG into a
 * Shot; LoadHeadless loads the same scene inside the test process, and Project sends world points
 * through its main camera to find the pixels to look at. The two line up while scene, assets
 * directory and picture size are the same on both sides. The scripted-second test takes no picture
 * and compares the frame counts that the app prints.
 */
#include <gtest/gtest.h>

#include <stb_image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/templates.h"
#include "engine/ui/client_types.h"
#include "engine/ui/render/render.h"
#include "engine/input/input.h"
#include "engine/world.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Goes to the app as --width and --height and to Screen::SetSize in LoadHeadless, so projected
// points and picture pixels share one scale.
constexpr int kW = 640, kH = 360;

// Channels run from 0 to 255 and are held as int, so failure messages print numbers where an
// unsigned char would print a character.
struct Rgb {
    int r, g, b;
};

// Owns a decoded picture: three bytes a pixel, rows from the top down. A null px means there is no
// picture, which tests check before they read a pixel.
struct Shot {
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> px{nullptr, stbi_image_free};
    // Does no bounds check: px must be set and x, y must lie inside the picture. In a picture 640
    // wide, pixel (2, 1) starts at byte (1 * 640 + 2) * 3 = 1926.
    Rgb at(int x, int y) const {
        const unsigned char* p = px.get() + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {p[0], p[1], p[2]};
    }
    // Whether any pixel of the top-left rectangle passes `test`.
    template <class F>
    bool Any(int x0, int y0, int x1, int y1, F test) const {
        // The rectangle is cut to the picture, so a window around a projected point may hang over
        // an edge. x1 and y1 are exclusive, and an empty rectangle gives false.
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
                if (test(at(x, y))) return true;
        return false;
    }
};

class ClientScreenshot : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Process id plus test name keeps tests that run side by side out of each other's prefs,
        // output and pictures.
        dir = fs::temp_directory_path() / ("vantor_shot_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The error_code overload does not throw on a file system error, so a failed clean-up does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Standard output and error of the latest Run, filled in before its early return, so a test
    // can see why a picture is missing.
    std::string lastOutput;
    // Runs the app and reads its screenshot.
    Shot Run(const std::string& scene, const std::string& assets, bool mustSucceed = true) {
        fs::path png = dir / (scene + ".png");
        // The software GL driver's own one-time allocations show up as leaks from JIT-compiled
        // code that no suppression can name; leak checks of our code run in the unit tests.
        std::string env = "SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";
        if (!std::getenv("DISPLAY")) env += "SDL_VIDEODRIVER=offscreen ";
        // A hung app is ended by timeout after 120 seconds and then gives a non-zero status
        // instead of blocking the tests. The quotes keep paths with spaces whole in the shell.
        std::string cmd = env + "timeout 120 '" + std::string(VANTOR_BINARY_DIR) + "/apps/vantor/vantor' --scene " + scene +
                          " --screenshot '" + png.string() + "' --frames 5 --width " + std::to_string(kW) + " --height " +
                          std::to_string(kH) + " --prefs '" + (dir / "prefs.db").string() + "' --assets '" + assets +
                          "' --log-level warn > '" + (dir / "out.txt").string() + "' 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream out(dir / "out.txt");
        std::stringstream ss;
        ss << out.rdbuf();
        lastOutput = ss.str();
        Shot s;
        // With mustSucceed false a failed run records no failure and gives an empty Shot, leaving
        // the verdict to the test. A run that exits with 0 must still leave a readable picture.
        if (!mustSucceed && rc != 0) return s;
        EXPECT_EQ(rc, 0) << ss.str();
        int n = 0;
        // The final 3 makes stb deliver RGB whatever the file holds, which the stride in Shot::at
        // depends on; n receives the file's own channel count.
        s.px.reset(stbi_load(png.string().c_str(), &s.w, &s.h, &n, 3));
        EXPECT_TRUE(s.px) << "no screenshot; app said:\n" << ss.str();
        return s;
    }

    // Where a world point lands in the screenshot (top-left pixels), by the scene's own camera.
    static Vec2 Project(World& w, Vec3 p) {
        Camera* cam = Camera::main(w);
        EXPECT_NE(cam, nullptr);
        // EXPECT_NE records the failure but lets the code go on, so a null camera has to be
        // handled here as well.
        Vec3 s = cam ? cam->WorldToScreenPoint(p) : Vec3(0);
        // Screen points count y from the bottom, picture rows from the top: a screen y of 300
        // becomes row 360 - 300 = 60. Depth is dropped, so a hidden point still gets a pixel.
        return {s.x, float(kH) - s.y};
    }
    static std::unique_ptr<World> LoadHeadless(const std::string& assets, const std::string& scene) {
        RegisterClientTypes();
        WorldOptions o;
        o.assetsDir = assets;
        auto w = std::make_unique<World>(std::move(o));
        Screen::SetSize(*w, kW, kH);
        w->LoadScene(scene);
        return w;
    }
};

TEST_F(ClientScreenshot, RendersLitBoxFogGuiLabelAndRetainedText) {
    Shot s = Run("rendertest", VANTOR_ASSETS_DIR);
    ASSERT_TRUE(s.px);
    // Sizes are asserted before any pixel is read, because the projected points below are worked
    // out for exactly kW by kH.
    ASSERT_EQ(s.w, kW);
    ASSERT_EQ(s.h, kH);
    auto world = LoadHeadless(VANTOR_ASSETS_DIR, "rendertest");

    Vec2 box = Project(*world, {0, 0.75f, 0});
    Rgb b = s.at(int(box.x), int(box.y));
    EXPECT_GT(b.r, 120) << "box " << b.r << "," << b.g << "," << b.b;
    EXPECT_LT(b.g, 60);
    EXPECT_LT(b.b, 60);

    // Far ground is all fog; near ground is plain lit green.
    const RenderSettings& rs = RenderSettings::Of(*world);
    Vec2 far = Project(*world, {0, 0, 60});
    Rgb f = s.at(int(far.x), int(far.y));
    // Fog colours are fractions of 1, scaled here to bytes: 0.5 becomes 127.5 and accepts 108 to
    // 147.
    EXPECT_NEAR(f.r, rs.fogColor.r * 255, 20) << "fog " << f.r << "," << f.g << "," << f.b;
    EXPECT_NEAR(f.g, rs.fogColor.g * 255, 20);
    EXPECT_NEAR(f.b, rs.fogColor.b * 255, 20);
    Vec2 near = Project(*world, {-2, 0, -3});
    Rgb n = s.at(int(near.x), int(near.y));
    EXPECT_GT(n.g, n.r + 60) << "ground " << n.r << "," << n.g << "," << n.b;
    EXPECT_GT(n.g, n.b + 60);

    // The textured ball shows both tones of its checker picture.
    Vec2 ball = Project(*world, {-2.5f, 1, 1});
    // A 30 by 30 window is searched, since a single pixel could show just one of the two tones.
    int bx = int(ball.x), by = int(ball.y);
    EXPECT_TRUE(s.Any(bx - 15, by - 15, bx + 15, by + 15, [](Rgb p) { return p.b > p.r + 60 && p.b > p.g + 60; }));
    EXPECT_TRUE(s.Any(bx - 15, by - 15, bx + 15, by + 15, [](Rgb p) { return p.r > 150 && p.g > 150 && p.b > 150; }));

    // Sky above the horizon has the sky tint.
    Rgb sky = s.at(kW / 2, 5);
    EXPECT_NEAR(sky.b, rs.skyTint.b * 255, 20);
    EXPECT_LT(sky.r, 90);

    // The GUI label (yellow markup, top left) and the retained text (cyan, bottom right).
    EXPECT_TRUE(s.Any(20, 20, 420, 80, [](Rgb p) { return p.r > 200 && p.g > 200 && p.b < 100; }));
    // The window covers columns 360 to 619 and rows 280 to 339; one cyan pixel is enough, so the
    // exact place of the letters does not matter.
    EXPECT_TRUE(s.Any(kW - 280, kH - 80, kW - 20, kH - 20, [](Rgb p) { return p.r < 90 && p.g > 200 && p.b > 200; }));
}

// Uses a copy of the scene with the box renderer switched off: the pixel that is red in the
// unchanged scene must now show green ground.
TEST_F(ClientScreenshot, DisabledRendererIsNotDrawn) {
    fs::path assets = dir / "assets";
    fs::create_directories(assets / "scenes");
    fs::copy(fs::path(VANTOR_ASSETS_DIR) / "textures", assets / "textures", fs::copy_options::recursive);
    std::ifstream in(fs::path(VANTOR_ASSETS_DIR) / "scenes" / "rendertest.json");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string scene = ss.str();
    const std::string boxRenderer = R"("type": "MeshRenderer", "primitive": "box")";
    auto at = scene.find(boxRenderer);
    // The search needs this exact spelling and spacing. If the scene file is reformatted the test
    // stops here, rather than running on a scene where nothing was disabled.
    ASSERT_NE(at, std::string::npos);
    scene.insert(at + boxRenderer.size(), R"(, "enabled": false)");
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the app opens it.
    std::ofstream(assets / "scenes" / "hidden.json") << scene;

    Shot s = Run("hidden", assets.string());
    ASSERT_TRUE(s.px);
    auto world = LoadHeadless(assets.string(), "hidden");
    Vec2 box = Project(*world, {0, 0.75f, 0});
    Rgb b = s.at(int(box.x), int(box.y));
    EXPECT_GT(b.g, b.r + 40) << "ground expected where the box would be: " << b.r << "," << b.g << "," << b.b;
}

TEST_F(ClientScreenshot, AnOverlayViewDrawsOverTheWorldNearTheEye) {
    fs::path assets = dir / "assets";
    fs::create_directories(assets / "scenes");
    // A red wall 2 m ahead; behind it a blue box under an overlay view (left) and a green one
    // without (right); and a yellow box 5 cm from the eye, inside the camera's near plane.
    std::ofstream(assets / "scenes" / "overlay.json") << R"({"objects": [
      {"name": "Eye", "tag": "MainCamera", "components": [{"type": "Camera", "fieldOfView": 60, "nearClipPlane": 0.3}]},
      {"name": "Sun", "rotation": [50, -30, 0], "components": [{"type": "Light", "intensity": 1.0}]},
      {"name": "Wall", "position": [0, 0, 2], "scale": [8, 8, 0.2],
       "components": [{"type": "MeshRenderer", "color": [0.9, 0.1, 0.1]}]},
      {"name": "Held", "components": [{"type": "OverlayView"}], "children": [
        {"name": "Behind", "position": [-0.8, 0, 3], "scale": [0.6, 0.6, 0.6],
         "components": [{"type": "MeshRenderer", "color": [0.1, 0.1, 0.9]}]},
        {"name": "Close", "position": [0, -0.012, 0.05], "scale": [0.01, 0.01, 0.01],
         "components": [{"type": "MeshRenderer", "color": [0.95, 0.9, 0.1]}]}]},
      {"name": "Hidden", "position": [0.8, 0, 3], "scale": [0.6, 0.6, 0.6],
       "components": [{"type": "MeshRenderer", "color": [0.1, 0.9, 0.1]}]}]})";
    Shot s = Run("overlay", assets.string());
    ASSERT_TRUE(s.px);
    auto world = LoadHeadless(assets.string(), "overlay");
    const Vec2 behind = Project(*world, {-0.8f, 0, 3}), hidden = Project(*world, {0.8f, 0, 3});
    const Vec2 close = Project(*world, {0, -0.012f, 0.05f});
    // Both boxes are centred 3 m ahead, past the wall at 2 m, so ordinary depth testing would show
    // red at both points.
    const Rgb b = s.at(int(behind.x), int(behind.y)), h = s.at(int(hidden.x), int(hidden.y));
    const Rgb c = s.at(int(close.x), int(close.y));
    EXPECT_GT(b.b, b.r + 40) << "the overlay box sinks behind the wall: " << b.r << "," << b.g << "," << b.b;
    EXPECT_GT(h.r, h.g + 40) << "a plain box shows through the wall: " << h.r << "," << h.g << "," << h.b;
    // Red is strong in both the yellow box and the wall, so green against blue tells them apart:
    // 0.9 to 0.1 on the box, 0.1 to 0.1 on the wall.
    EXPECT_GT(c.g, c.b + 40) << "the overlay is clipped at the camera's near plane: " << c.r << "," << c.g << "," << c.b;
}

TEST_F(ClientScreenshot, DrawsTerrainWithTrees) {
    Shot s = Run("terraintest", VANTOR_ASSETS_DIR, false);
    // Skips just when there is no picture and the output mentions Terrain; a missing picture for
    // another reason fails at the assertion below.
    if (!s.px && lastOutput.find("Terrain") != std::string::npos)
        GTEST_SKIP() << "the app is built without the terrain component: " << lastOutput;
    ASSERT_TRUE(s.px) << lastOutput;
    int ground = 0, crowns = 0, trunks = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            Rgb p = s.at(x, y);
            // Green pixels are split by brightness: 120 and up is ground, below 110 is crown, and
            // 110 to 119 counts as neither, which keeps borderline shades out of both. For example
            // (40, 90, 30) is a crown and (90, 60, 40) a trunk.
            if (p.g > p.r + 25 && p.g > p.b + 25 && p.g >= 120) ++ground;
            if (p.g > p.r + 25 && p.g > p.b + 25 && p.g < 110) ++crowns;
            if (p.r > p.g + 10 && p.g > p.b + 10 && p.r < 140) ++trunks;
        }
    EXPECT_GT(ground, s.w * s.h / 5);
    EXPECT_GT(crowns, 200);
    EXPECT_GT(trunks, 20);
}

// A scripted run advances 1/60 s a frame: the script's second is the same frames on every run,
// and it is not over sooner than a second of the machine's clock.
TEST_F(ClientScreenshot, AScriptedSecondIsTheSameFramesOnEveryRunAndNoShorterThanASecond) {
    std::ofstream(dir / "second.input") << "wait 1\nquit\n";
    std::vector<int> frames;
    for (int run = 0; run < 2; ++run) {
        std::string env = "SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";
        if (!std::getenv("DISPLAY")) env += "SDL_VIDEODRIVER=offscreen ";
        const std::string cmd = env + "timeout 120 '" + std::string(VANTOR_BINARY_DIR) +
                                "/apps/vantor/vantor' --scene rendertest --input-script '" +
                                (dir / "second.input").string() + "' --stats --width " + std::to_string(kW) +
                                " --height " + std::to_string(kH) + " --prefs '" + (dir / "prefs.db").string() +
                                "' --log-level warn > '" + (dir / "out.txt").string() + "' 2>&1";
        const auto began = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        // The time includes start-up and loading, so it can serve as a lower bound but not as a
        // measure of the wait itself.
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::stringstream out;
        out << std::ifstream(dir / "out.txt").rdbuf();
        ASSERT_EQ(rc, 0) << out.str();
        std::smatch m;
        // The match results point into this string, so it must be a named variable that outlives
        // them.
        const std::string text = out.str();
        ASSERT_TRUE(std::regex_search(text, m, std::regex(R"("frames": (\d+))"))) << text;
        frames.push_back(std::stoi(m[1].str()));
        EXPECT_GE(took, 1.0) << "ran ahead of the clock";
    }
    // The wait starts on the first frame and ends on the 60th after it.
    EXPECT_EQ(frames[0], 61);
    EXPECT_EQ(frames[1], frames[0]);
}

}  // namespace
}  // namespace vantor
