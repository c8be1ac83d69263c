// Light, shadow, water and layering in the real client: small scenes made for one question each,
// pictured in a window, and regions of the picture compared with each other.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/client/gl_renderer.h"
#include "engine/input/input.h"
#include "engine/preferences.h"
#include "engine/ui/client_types.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// The client is started at this size and Load gives the same size to Screen. The two must agree,
// or Project returns points that belong to a different picture than the one being sampled.
constexpr int kW = 640, kH = 360;

// Channels run 0..255, so sum() runs 0..765. The tests use it as a brightness and compare sums by
// integer ratios.
struct Rgb {
    int r, g, b;
    int sum() const { return r + g + b; }
};

// Lets a failed expectation print a colour as "r,g,b".
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

// A decoded picture that owns its pixels, so it can be moved but not copied. After a failed load
// px is null, so callers assert px before they sample.
struct Shot {
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> px{nullptr, stbi_image_free};
    // Rows are packed, top row first, with three bytes per pixel because Run asks the decoder for
    // three channels. In a 640-wide picture, (10, 2) starts at byte (2 * 640 + 10) * 3 = 3870.
    // Points outside the picture read the nearest edge pixel.
    Rgb at(int x, int y) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        const unsigned char* p = px.get() + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {p[0], p[1], p[2]};
    }
    // The mean of a square around a point, so the surfaces' grain does not decide a comparison.
    Rgb around(Vec2 c, int half = 3) const {
        // With half = 3 this averages 7 x 7 = 49 pixels. Near a border the clamping in at()
        // repeats edge pixels, so n stays 49. The means are truncated to whole numbers.
        int r = 0, g = 0, b = 0, n = 0;
        for (int y = int(c.y) - half; y <= int(c.y) + half; ++y)
            for (int x = int(c.x) - half; x <= int(c.x) + half; ++x, ++n) {
                Rgb p = at(x, y);
                r += p.r, g += p.g, b += p.b;
            }
        return {r / n, g / n, b / n};
    }
};

class Look : public ::testing::Test {
protected:
    fs::path dir, assets;
    std::string output;

    void SetUp() override {
        // The process id and the test name keep parallel runs apart. A parameterised test's name
        // contains a slash, so dir can be more than one level deep, which create_directories
        // handles.
        dir = fs::temp_directory_path() / ("vantor_look_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        assets = dir / "assets";
        fs::create_directories(assets / "scenes");
    }
    void TearDown() override {
        // The error_code overload reports a failed removal instead of throwing, so cleanup cannot
        // fail a test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The temporary stream closes at the end of the statement, so the file is complete before Run
    // starts the client.
    void WriteScene(const std::string& name, const std::string& json) { std::ofstream(assets / "scenes" / (name + ".json")) << json; }

    // Pictures a scene of the test's assets, with a stored shadow quality when given.
    Shot Run(const std::string& scene, int shadowQuality = -1) {
        fs::path png = dir / (scene + ".png"), prefs = dir / (scene + "_prefs.db");
        // The client is a separate process, so the setting reaches it through a preferences file.
        // The file is flushed and closed when this block ends, before the client opens it. With -1
        // nothing is stored.
        if (shadowQuality >= 0) {
            SqlitePreferences p(prefs.string());
            p.SetInt(kShadowQualityKey, shadowQuality);
            p.Flush();
        }
        std::string env = "SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";
        // Without a display the client draws offscreen, so the tests also run on a machine with no
        // desktop.
        if (!std::getenv("DISPLAY")) env += "SDL_VIDEODRIVER=offscreen ";
        std::string cmd = env + "timeout 120 '" + std::string(VANTOR_BINARY_DIR) + "/apps/vantor/vantor' --scene " + scene +
                          " --screenshot '" + png.string() + "' --frames 3 --width " + std::to_string(kW) + " --height " +
                          std::to_string(kH) + " --prefs '" + prefs.string() + "' --assets '" + assets.string() +
                          "' --log-level warn > '" + (dir / "out.txt").string() + "' 2>&1";
        // This waits for the client to finish. A client that hangs is stopped after 120 seconds,
        // and timeout then returns a non-zero code.
        int rc = std::system(cmd.c_str());
        std::stringstream ss;
        ss << std::ifstream(dir / "out.txt").rdbuf();
        output = ss.str();
        Shot s;
        // ASSERT macros need a function returning void, so failures here are only recorded and the
        // caller still gets a Shot, possibly an empty one.
        EXPECT_EQ(rc, 0) << output;
        int n = 0;
        // The last argument forces three channels whatever the file holds, which Shot::at relies
        // on; n receives the file's own count.
        s.px.reset(stbi_load(png.string().c_str(), &s.w, &s.h, &n, 3));
        EXPECT_TRUE(s.px) << "no picture; the app said:\n" << output;
        return s;
    }

    // Loads the same scene inside the test process, only to ask where things are; the picture
    // comes from the client. Pointers taken from this world, such as the sun or the camera, are
    // valid only while the returned owner lives.
    std::unique_ptr<World> Load(const std::string& scene) {
        RegisterClientTypes();
        WorldOptions o;
        o.assetsDir = assets.string();
        auto w = std::make_unique<World>(std::move(o));
        Screen::SetSize(*w, kW, kH);
        w->LoadScene(scene);
        return w;
    }
    // Where a world point lands in the picture (top-left pixels).
    static Vec2 Project(World& w, Vec3 p) {
        Camera* cam = Camera::main(w);
        EXPECT_NE(cam, nullptr);
        // WorldToScreenPoint counts y from the bottom and the picture counts it from the top,
        // hence the flip below.
        Vec3 s = cam ? cam->WorldToScreenPoint(p) : Vec3(0);
        return {s.x, float(kH) - s.y};
    }
};

// A post 4 m high on a wide field under a sun from 45 degrees.
constexpr const char* kPostScene = R"({"objects": [
  {"name": "Eye", "tag": "MainCamera", "position": [0, 9, -13], "rotation": [30, 0, 0],
   "components": [{"type": "Camera", "fieldOfView": 60}]},
  {"name": "Sun", "rotation": [45, 40, 0], "components": [{"type": "Light", "intensity": 1.0}]},
  {"name": "Field", "scale": [4, 1, 4], "components": [{"type": "MeshRenderer", "primitive": "plane", "color": [0.4, 0.7, 0.3]}]},
  {"name": "Post", "position": [0, 2, 0], "scale": [1, 4, 1], "components": [{"type": "MeshRenderer", "color": [0.8, 0.8, 0.8]}]}]})";

struct ShadowCase {
    int quality;
    bool shadowed;
};

class LookShadows : public Look, public ::testing::WithParamInterface<ShadowCase> {};

TEST_P(LookShadows, APostCastsAShadowDarkerThanTheGroundBesideIt) {
    WriteScene("post", kPostScene);
    Shot s = Run("post", GetParam().quality);
    ASSERT_TRUE(s.px);
    auto world = Load("post");
    Light* sun = world->FindObjectOfType<Light>();
    ASSERT_NE(sun, nullptr);
    // The direction the light travels, so y is negative for a sun above the ground. The assertion
    // also keeps the division by -d.y well away from zero.
    const Vec3 d = sun->direction();
    ASSERT_LT(d.y, -0.5f);
    // The middle of the post's shadow, and the same distance on the sunny side of the post.
    const Vec3 mid(0, 2, 0);
    // Follows the light from the post's middle down to y = 0: the factor 2 / -d.y makes the drop
    // exactly 2. At 45 degrees the point lies 2 m from the post's axis, clear of its 0.5 m half
    // width.
    const Vec3 shade = mid + d * (2.0f / -d.y);
    const Vec3 sunny(-shade.x, 0, -shade.z);
    const Rgb dark = s.around(Project(*world, shade)), lit = s.around(Project(*world, sunny));
    // Guards the sample itself: the field is clearly greener than red, while the post is grey.
    EXPECT_GT(lit.g, lit.r + 20) << "lit ground " << lit;
    if (GetParam().shadowed) {
        // Below 70 % of the lit sum counts as shadow, and above 90 % as none. For a lit sum of 300
        // that means under 210 or over 270; a value between fails either case.
        EXPECT_LT(dark.sum() * 10, lit.sum() * 7) << "shadow " << dark << " beside lit ground " << lit;
        EXPECT_GT(dark.g, dark.r) << "the shadow keeps the ground's colour: " << dark;
    } else {
        EXPECT_GT(dark.sum() * 10, lit.sum() * 9) << "no shadow with shadows off: " << dark << " vs " << lit;
    }
}

// Quality 0 is the case without shadows. The generated suffix, such as "quality0", must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Qualities, LookShadows,
                         ::testing::Values(ShadowCase{0, false}, ShadowCase{1, true}, ShadowCase{2, true}),
                         [](const auto& info) { return "quality" + std::to_string(info.param.quality); });

// A bay: a see-through water surface over a sea floor going from about 0.4 m under it to 2.7 m, seen from above.
constexpr const char* kBayScene = R"({"objects": [
  {"name": "Eye", "tag": "MainCamera", "position": [0, 14, -12], "rotation": [50, 0, 0],
   "components": [{"type": "Camera", "fieldOfView": 60}]},
  {"name": "Sun", "rotation": [60, 20, 0], "components": [{"type": "Light", "intensity": 1.0}]},
  {"name": "Floor", "position": [0, -1.5, 0], "rotation": [8.0, 0, 0], "scale": [40, 0.2, 17],
   "components": [{"type": "MeshRenderer", "color": [0.79, 0.72, 0.55]}]},
  {"name": "Water", "scale": [4, 1, 4], "components": [{"type": "MeshRenderer", "primitive": "plane", "color": [0.18, 0.36, 0.48, 0.85]}]}]})";

TEST_F(Look, WaterDarkensWithTheDepthUnderIt) {
    WriteScene("bay", kBayScene);
    Shot s = Run("bay");
    ASSERT_TRUE(s.px);
    auto world = Load("bay");
    // The floor rises toward -z (the camera): shallow near, deep far.
    const Rgb shallow = s.around(Project(*world, {0, 0, -7})), middle = s.around(Project(*world, {0, 0, -2})),
              deep = s.around(Project(*world, {0, 0, 5}));
    // The floor's top lies about 0.4, 1.1 and 2.1 m under these three points. The margin of 15
    // over three channels means that water of one flat colour fails.
    EXPECT_GT(shallow.sum(), middle.sum() + 15) << shallow << " / " << middle << " / " << deep;
    EXPECT_GT(middle.sum(), deep.sum() + 15) << shallow << " / " << middle << " / " << deep;
    EXPECT_GT(shallow.r, deep.r + 20) << "the sand shows through the shallows: " << shallow << " vs " << deep;
    EXPECT_GT(deep.b, deep.r + 20) << "deep water is blue: " << deep;
}

TEST_F(Look, OpaqueWaterHidesTheDepth) {
    std::string scene = kBayScene;
    const std::string see = "0.48, 0.85]";
    // Only the water's alpha changes. This text must match kBayScene exactly, otherwise find
    // returns npos and replace throws.
    scene.replace(scene.find(see), see.size(), "0.48, 1.0]");
    WriteScene("pond", scene);
    Shot s = Run("pond");
    ASSERT_TRUE(s.px);
    auto world = Load("pond");
    const Rgb shallow = s.around(Project(*world, {0, 0, -6})), deep = s.around(Project(*world, {0, 0, 6}));
    // The depths still differ, about 0.6 against 2.2 m, so a floor showing through would separate
    // the sums. The tolerance of 45, or 15 per channel, leaves room for uneven light over the
    // surface.
    EXPECT_NEAR(shallow.sum(), deep.sum(), 45) << shallow << " vs " << deep;
}

// A bright wall under a popup's layer: a screen-wide dark veil at 45 % and a panel at the centre.
constexpr const char* kPopupScene = R"({"objects": [
  {"name": "Eye", "tag": "MainCamera", "components": [{"type": "Camera", "fieldOfView": 60}]},
  {"name": "Sun", "rotation": [30, 0, 0], "components": [{"type": "Light", "intensity": 1.0}]},
  {"name": "Wall", "position": [0, 0, 3], "scale": [20, 20, 0.2], "components": [{"type": "MeshRenderer", "color": [0.95, 0.8, 0.3]}]},
  {"name": "Popup", "components": [{"type": "UiCanvas", "sortingOrder": 10}], "children": [
    {"name": "Veil", "components": [
      {"type": "UiRect", "anchorMin": [0, 0], "anchorMax": [1, 1], "pivot": [0.5, 0.5], "anchoredPosition": [0, 0], "sizeDelta": [0, 0]},
      {"type": "UiImage", "color": [0, 0, 0, 0.45], "raycastTarget": true}], "children": [
      {"name": "Plate", "components": [
        {"type": "UiRect", "anchorMin": [0.5, 0.5], "anchorMax": [0.5, 0.5], "pivot": [0.5, 0.5], "anchoredPosition": [0, 0], "sizeDelta": [200, 100]},
        {"type": "UiImage", "color": [0.08, 0.09, 0.125, 0.85]}]}]}]}]})";

TEST_F(Look, AModalPopupDimsTheFrameBehindIt) {
    std::string bare = kPopupScene;
    // Cuts from the popup to the end of the text, which also removes the closing brackets; the
    // next line puts them back. The wall, light and camera stay identical in both scenes.
    bare.erase(bare.find(",\n  {\"name\": \"Popup\""));
    bare += "]}";
    WriteScene("wall", bare);
    WriteScene("popup", kPopupScene);
    Shot open = Run("popup");
    Shot plain = Run("wall");
    ASSERT_TRUE(open.px && plain.px);
    // The side point lies under the veil but outside the centred plate; the centre point lies
    // under both.
    const Vec2 side{kW * 0.2f, kH * 0.3f}, centre{kW * 0.5f, kH * 0.5f};
    const Rgb before = plain.around(side), dimmed = open.around(side), panel = open.around(centre);
    // A bright start leaves room for the ratios below to tell dimmed from black.
    ASSERT_GT(before.sum(), 300) << "the wall is bright: " << before;
    // Dimmed, not blacked out: the world still shows through at about half its light.
    EXPECT_LT(dimmed.sum() * 10, before.sum() * 7) << dimmed << " over " << before;
    // Together with the check above, this accepts 30 to 70 % of the bare wall. A veil of alpha
    // 0.45 blended directly leaves 55 %: a sum of 600 would become 330, inside 180..420.
    EXPECT_GT(dimmed.sum() * 10, before.sum() * 3) << dimmed << " over " << before;
    EXPECT_GT(dimmed.r, dimmed.b + 20) << "the wall's colour under the veil: " << dimmed;
    // The panel over the veil is darker still, and stays translucent.
    EXPECT_LT(panel.sum(), dimmed.sum()) << panel;
    // An opaque plate of this colour would sum to about (0.08 + 0.09 + 0.125) * 255 = 75, so a sum
    // over 80 needs some light from behind it.
    EXPECT_GT(panel.sum(), 80) << panel;
}

}  // namespace
}  // namespace vantor
