// The pure parts of the operator's tools: console lines, the command table, the ban list's
// store, and the metrics text.
#include <gtest/gtest.h>

#include "engine/preferences.h"
#include "game/app/bans.h"
#include "game/app/console.h"
#include "net/metrics.h"

namespace vantor::game {
namespace {

// Splitting treats runs of spaces and tabs as one gap. TextAfterWords keeps the spacing inside the
// remaining text, so a message is passed on as typed, and gives an empty string when there are too
// few words.
TEST(ConsoleLines, WordsAndTheTextAfterThem) {
    EXPECT_EQ(SplitWords("  ban\t10.0.0.1  5 the reason "), (std::vector<std::string>{"ban", "10.0.0.1", "5", "the", "reason"}));
    EXPECT_EQ(TextAfterWords("say  hello   there  ", 1), "hello   there");
    EXPECT_EQ(TextAfterWords("kick 3", 2), "");
    EXPECT_EQ(SplitWords("a b c", 2).size(), 2u);
    // Tabs, carriage returns and bytes above 127 pass, which lets UTF-8 through; other control
    // characters, including DEL and NUL, do not. The longest line allowed is 512 bytes. The NUL
    // case gives its length because a plain C string would end at the NUL.
    struct Case {
        std::string line;
        bool ok;
    } cases[] = {{"status", true},          {"say caf\xc3\xa9", true},  {"a\tb\r", true},
                 {"say \x1b[31m", false},   {"x\x7f", false},           {std::string(512, 'a'), true},
                 {std::string(513, 'a'), false}, {std::string("a\0b", 3), false}};
    for (const Case& c : cases) EXPECT_EQ(CheckConsoleLine(c.line).empty(), c.ok) << c.line.substr(0, 20);
}

TEST(ConsoleLines, TheSplitterBoundsLinesAndSkipsAnOverLongOneWhole) {
    LineSplitter split;
    std::vector<std::string> lines;
    int tooLong = 0;
    auto feed = [&](const std::string& bytes) {
        split.Feed(bytes.data(), bytes.size(), [&](const std::string& l) { lines.push_back(l); }, [&] { ++tooLong; });
    };
    feed("sta");
    feed("tus\nsa");
    feed("y hi\n");
    // No newline follows yet, so the splitter must remember that it is skipping. The rest of the
    // line is dropped with it, the callback fires once, and "bans" comes through normally.
    feed(std::string(2000, 'x'));
    feed("still the long one\nbans\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"status", "say hi", "bans"}));
    EXPECT_EQ(tooLong, 1);
}

TEST(CommandTable, RunsByNameChecksArgumentsAndKeepsAnswersFreeOfEmptyLines) {
    CommandTable t;
    std::vector<std::string> seen;
    // The 1 is the least number of arguments; with fewer, the table answers with the usage line
    // and does not call the handler.
    t.Add({"echo", "TEXT", "says it back", 1, [&](const std::vector<std::string>& a, std::string_view line) {
               seen = a;
               return "a\n\n" + TextAfterWords(line, 1) + "\n\n";
           }});
    t.Add({"quiet", "", "answers nothing", 0, [](auto&, auto) { return std::string(); }});
    struct Case {
        std::string line, answer;
    } cases[] = {
        {"echo one  two", "a\none  two"}, {"echo", "error: usage: echo TEXT"}, {"quiet", "ok"},
        {"   ", ""}, {"nope x", "error: unknown command 'nope' (try help)"},
        {"echo \x01", "error: control characters are not allowed"},
    };
    for (const Case& c : cases) EXPECT_EQ(t.Execute(c.line), c.answer) << c.line;
    EXPECT_EQ(t.Help(), "commands:\n  echo TEXT - says it back\n  quiet - answers nothing\n  help - this list");
    EXPECT_EQ(t.Execute("help"), t.Help());
}

TEST(BanList, KeepsBansInTheStoreAndForgetsExpiredOnes) {
    MemoryPreferences store;
    const int64_t now = BanList::Now();
    {
        // The inner scope ends this list before a second one reads the store, so what is found
        // later can only have come from the store.
        BanList bans(store);
        EXPECT_TRUE(bans.Add({"10.0.0.1", 0, "cheat|ing\nnew line"}));
        EXPECT_TRUE(bans.Add({"::ffff:10.0.0.2", now + 60, ""}));
        EXPECT_TRUE(bans.Add({"2001:db8:0:0::1", now - 1, "gone already"}));
        EXPECT_FALSE(bans.Add({"not an address", 0, ""}));
        EXPECT_FALSE(bans.Add({"10.0.0.1; rm -rf /", 0, ""}));
    }
    BanList again(store);  // as after a restart
    const Ban* b = again.Find("10.0.0.1", now);
    ASSERT_NE(b, nullptr);
    // The stored list has one ban per line, so the newline in the reason became a space; the
    // separator character survives.
    EXPECT_EQ(b->reason, "cheat|ing new line");
    EXPECT_NE(again.Find("::ffff:10.0.0.2", now), nullptr);
    // The time is passed in, so expiry is tested without waiting: the ban ends at now + 60.
    EXPECT_EQ(again.Find("::ffff:10.0.0.2", now + 61), nullptr) << "a timed ban ends";
    EXPECT_EQ(again.Find("2001:db8::1", now), nullptr);
    EXPECT_EQ(again.List(now).size(), 2u);
    EXPECT_EQ(store.GetString(BanList::kKey).find("2001:db8::1"), std::string::npos) << "expired bans leave the store";
    EXPECT_TRUE(again.Remove("10.0.0.1"));
    EXPECT_FALSE(again.Remove("10.0.0.1"));
    // A fresh list sees one ban, so the removal was written to the store too.
    EXPECT_EQ(BanList(store).List(now).size(), 1u);
}

TEST(BanList, ADamagedStoredListLosesOnlyItsBadLines) {
    MemoryPreferences store;
    // Of the six lines, four are dropped: one without separators, one with an octet over 255, one
    // whose time is no number and one whose time is negative. An empty reason is fine.
    store.SetString(BanList::kKey, "10.0.0.1|0|ok\ngarbage\n300.1.1.1|0|x\n10.0.0.3|soon|x\n10.0.0.4|-5|x\n10.0.0.5|0|\n");
    BanList bans(store);
    auto list = bans.List(BanList::Now());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, "10.0.0.1");
    EXPECT_EQ(list[1].address, "10.0.0.5");
    EXPECT_EQ(BanList::NormaliseAddress("2001:DB8:0::1"), "2001:db8::1");
}

TEST(MetricsText, FamiliesSamplesAndCumulativeBuckets) {
    net::Histogram h({1, 10});
    // Buckets are cumulative: 0.5 falls under 1, the two 3s bring the count under 10 to 3, and 50
    // is counted only under +Inf, making 4.
    for (double v : {0.5, 3.0, 3.0, 50.0}) h.Observe(v);
    net::MetricsText m;
    m.Counter("x_total", "Things\nseen", 3);
    m.Gauge("y", "A level", 0.25);
    m.Family("z", "gauge", "Labelled");
    // Quotes, backslashes and newlines in a label value are escaped so that the sample stays on
    // one line.
    m.Sample("z", 1, "who", "a\"b\\c\nd");
    m.Histo("t_ms", "Times", h);
    EXPECT_EQ(m.text(),
              "# HELP x_total Things\\nseen\n# TYPE x_total counter\nx_total 3\n"
              "# HELP y A level\n# TYPE y gauge\ny 0.25\n"
              "# HELP z Labelled\n# TYPE z gauge\nz{who=\"a\\\"b\\\\c\\nd\"} 1\n"
              "# HELP t_ms Times\n# TYPE t_ms histogram\n"
              "t_ms_bucket{le=\"1\"} 1\nt_ms_bucket{le=\"10\"} 3\nt_ms_bucket{le=\"+Inf\"} 4\n"
              "t_ms_sum 56.5\nt_ms_count 4\n");
}

}  // namespace
}  // namespace vantor::game
