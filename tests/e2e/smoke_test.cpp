// The game in a real window, from its main menu into a level, driven by an input script.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "e2e/e2e_apps.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> px{nullptr, stbi_image_free};
    // Mean colour of rows [y0, y1).
    void Mean(int y0, int y1, double rgb[3]) const {
        double sum[3] = {0, 0, 0};
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) sum[c] += px.get()[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)];
        for (int c = 0; c < 3; ++c) rgb[c] = sum[c] / (double(y1 - y0) * w);
    }
    // Colours after dropping the low 3 bits of each channel (rendering noise).
    size_t Colours() const {
        std::set<int> seen;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            const unsigned char* p = px.get() + i * 3;
            seen.insert((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
        }
        return seen.size();
    }
};

TEST(Smoke, SinglePlayerFromTheMenuShowsTheLevelFromTheCharactersEyes) {
    const std::string client = std::string(VANTOR_BINARY_DIR) + "/apps/vantor/vantor";
    if (!fs::exists(client)) GTEST_SKIP() << "no client app at " << client;
    fs::path dir = fs::temp_directory_path() / ("vantor_smoke_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path png = dir / "smoke.png", log = dir / "out.txt";
    // The software GL driver's one-time allocations read as leaks; our code's are checked elsewhere.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 VANTOR_SMOKE_LOG_LEVEL=debug bash '" + std::string(VANTOR_SOURCE_DIR) + "/scripts/smoke.sh' '" +
                      std::string(VANTOR_BINARY_DIR) + "' '" + png.string() + "' > '" + log.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::stringstream out;
    out << std::ifstream(log).rdbuf();
    const std::string said = out.str();
    ASSERT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("Single Player Game"), std::string::npos) << said;
    EXPECT_NE(said.find("input script: in greyfield"), std::string::npos) << said;

    // The player's own character came into the level, walked and turned.
    std::vector<e2e::Seen> mine;
    for (const e2e::Sighting& seen : e2e::Sightings(said))
        for (const e2e::Seen& c : seen)
            if (c.mine) mine.push_back(c);
    ASSERT_FALSE(mine.empty()) << "no character of the player's own:\n" << said;
    EXPECT_GT(e2e::Apart(mine.front(), mine.back()), 0.5) << said;
    double turned = std::fabs(std::remainder(mine.back().facing - mine.front().facing, 360.0));
    EXPECT_GT(turned, 10.0) << said;

    Picture p;
    int n = 0;
    p.px.reset(stbi_load(png.string().c_str(), &p.w, &p.h, &n, 3));
    ASSERT_TRUE(p.px) << said;
    ASSERT_EQ(p.w, 1280);
    ASSERT_EQ(p.h, 720);
    EXPECT_GT(p.Colours(), 64u) << "a picture of few flat colours: " << png;
    double sky[3], ground[3];
    p.Mean(0, p.h / 5, sky);
    p.Mean(p.h * 3 / 5, p.h * 4 / 5, ground);  // below the horizon, above the held item
    double apart = std::sqrt((sky[0] - ground[0]) * (sky[0] - ground[0]) + (sky[1] - ground[1]) * (sky[1] - ground[1]) +
                             (sky[2] - ground[2]) * (sky[2] - ground[2]));
    EXPECT_GT(apart, 30.0) << "sky and ground look alike: " << png;
    EXPECT_GE(sky[2], sky[0]) << "the top of the picture is not sky-blue: " << png;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
