// Time, random numbers and numbers in texts.
#include <gtest/gtest.h>

#include <clocale>
#include <set>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "engine/log.h"
#include "engine/text.h"
#include "engine/world.h"

namespace vantor {
namespace {

TEST(Random, SeededSourcesRepeatAndRangesKeepTheirBounds) {
    Random a(42), b(42);
    std::set<int> ints;
    for (int i = 0; i < 20000; ++i) {
        int x = a.Range(0, 3);
        EXPECT_EQ(x, b.Range(0, 3));
        ints.insert(x);
        float f = a.Range(0.0f, 1.0f);
        // The result is dropped, but the draw keeps b in step with a. Without it the next integers
        // would come from different places in the two sequences.
        b.Range(0.0f, 1.0f);
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }
    EXPECT_EQ(ints, (std::set<int>{0, 1, 2}));  // the maximum of the integer range never comes
    EXPECT_EQ(a.Range(5, 5), 5);                // empty range: the minimum
    // With the bounds reversed the first argument comes back, not a value between the two.
    EXPECT_EQ(a.Range(2.5f, 1.0f), 2.5f);
}

TEST(Clock, ScaledGameTimePausesWhileRealTimeRuns) {
    World world;
    world.Tick(0.1f);
    // From here a tick of 0.1 adds 0.1 * 0.5 = 0.05 of game time, so the clock reads 0.1 + 0.05 =
    // 0.15. The paused tick adds nothing to that, yet still counts as a frame and as real time: 3
    // * 0.1 = 0.3.
    world.clock().SetTimeScale(0.5f);
    world.Tick(0.1f);
    EXPECT_NEAR(world.clock().time(), 0.15, 1e-6);
    EXPECT_NEAR(world.clock().deltaTime(), 0.05, 1e-6);
    world.clock().SetPaused(true);
    world.Tick(0.1f);
    EXPECT_NEAR(world.clock().time(), 0.15, 1e-6);
    EXPECT_NEAR(world.clock().realtimeSinceStartup(), 0.3, 1e-6);
    EXPECT_EQ(world.clock().frameCount(), 3u);
    EXPECT_GT(Clock::UtcNow(), 1.7e9);
}

// Info is the operator's level: the developers' Debug::Log chatter stays below it.
TEST(Logging, DeveloperChatterIsBelowTheOperatorsInfoLevel) {
    World world;
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_level(spdlog::level::info);
    world.logger()->sinks().push_back(sink);
    // The logger lets everything through, so only the sink's own info level can keep the chatter
    // out of the text.
    world.logger()->set_level(spdlog::level::trace);
    {
        World::Scope s(world);
        Debug::Log("chatter");
        world.log().info("an event");
    }
    world.logger()->flush();
    // The sink writes to a local stream that is destroyed before the world, so it must leave the
    // logger here, or a later log line would write to a dead stream.
    world.logger()->sinks().pop_back();
    EXPECT_EQ(out.str().find("chatter"), std::string::npos);
    EXPECT_NE(out.str().find("an event"), std::string::npos);
}

TEST(Text, ACountTakesTheWordForOneOnlyForOne) {
    EXPECT_EQ(CountOf(1, "ban", "bans"), "1 ban");
    EXPECT_EQ(CountOf(0, "ban", "bans"), "0 bans");
    EXPECT_EQ(CountOf(2, "second", "seconds"), "2 seconds");
    // Minus one takes the singular as well.
    EXPECT_EQ(CountOf(-1, "point", "points"), "-1 point");
}

TEST(Text, NumbersUseADotWhateverTheLocale) {
    // A locale with a decimal comma, when the machine has one; the helpers must not care.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(FormatFloat(1.5), "1.5");
    // The shortest text that reads back as the same float is wanted; the float widened to a double
    // would print as 0.10000000149.
    EXPECT_EQ(FormatFloat(0.1f), "0.1");
    EXPECT_EQ(FormatFixed(2.0, 2), "2.00");
    float f = 0;
    EXPECT_TRUE(ParseFloat("3.25", f));
    EXPECT_FLOAT_EQ(f, 3.25f);
    // The locale belongs to the whole process, so tests that run later would inherit it.
    std::setlocale(LC_ALL, saved.c_str());

    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"12", true, 12}, {"-7", true, -7}, {"+3", true, 3}, {"", false, 0},
                 {"1.5", false, 0}, {"12a", false, 0}, {"99999999999", false, 0}};
    for (auto& c : cases) {
        int v = 0;
        EXPECT_EQ(ParseInt(c.text, v), c.ok) << c.text;
        // For a refused text only the result is checked; the 0 in its row is a filler. The last
        // row is refused because it does not fit a 32-bit int, whose maximum is 2147483647.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Empty parts are kept, between neighbouring separators and after the last one: three
    // separators make four parts.
    EXPECT_EQ(Split("a|b||", '|'), (std::vector<std::string>{"a", "b", "", ""}));
    EXPECT_TRUE(ContainsIgnoreCase("Private Raid", "RAID"));
}

}  // namespace
}  // namespace vantor
