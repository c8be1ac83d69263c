// The message-rate bucket and the audit-line aggregator on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/flood_rules.h"

using namespace vantor::net;

TEST(FloodRules, TokenBucketAllowsTheBurstThenTheRate) {
    struct Case {
        const char* what;
        double rate, burst;
        std::vector<double> times;  // one take each
        int taken;
    };
    const std::vector<Case> cases = {
        {"a burst at once", 10, 5, std::vector<double>(8, 1.0), 5},
        {"refills at the rate", 10, 5, {0, 0, 0, 0, 0, 0, 0.1, 0.15, 0.25}, 7},
        {"never more than the burst saved", 10, 2, {0, 100, 100, 100}, 3},
        {"no limit", 0, 1, std::vector<double>(1000, 0.0), 1000},
        {"time going back gives nothing", 10, 1, {5, 4, 3}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TokenBucket b(c.rate, c.burst);
        int taken = 0;
        for (double t : c.times) taken += b.Take(t) ? 1 : 0;
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(FloodRules, AuditLinesOfAFloodBecomeOneSummaryPerInterval) {
    AuditAggregator a(1.0, 3);
    struct Line {
        int connection;
        std::string kind;
        uint64_t count;
    };
    std::vector<Line> summaries;
    auto out = [&](int c, const std::string& k, uint64_t n, double) { summaries.push_back({c, k, n}); };
    int written = 0;
    // 10 s of 1000 events a second on one connection, 2 events a second of another kind.
    for (int i = 0; i < 10000; ++i) {
        double now = i * 0.001;
        written += a.Note(1, "flood", now) ? 1 : 0;
        if (i % 500 == 0) written += a.Note(1, "trickle", now) ? 1 : 0;
        a.Flush(now, out);
    }
    // The first few lines of each kind, then a count per interval for the flood only.
    EXPECT_EQ(written, 3 + 20);  // the trickle, 2 a second, stays below the burst: all its lines are written
    ASSERT_GE(summaries.size(), 9u);
    EXPECT_LE(summaries.size(), 10u);
    uint64_t counted = 0;
    for (const auto& s : summaries) {
        EXPECT_EQ(s.kind, "flood");
        counted += s.count;
    }
    a.Forget(1, 10.0, out);
    counted = 0;
    for (const auto& s : summaries) counted += s.count;
    EXPECT_EQ(counted + 3, 10000u);  // nothing is lost: every event is written or counted
    EXPECT_EQ(a.tracked(), 0u);

    // Connections are counted apart; a quiet key starts again with full lines.
    AuditAggregator b(1.0, 1);
    EXPECT_TRUE(b.Note(1, "x", 0));
    EXPECT_TRUE(b.Note(2, "x", 0));
    EXPECT_FALSE(b.Note(1, "x", 0.5));
    b.Flush(1.0, out);
    b.Flush(2.0, out);
    b.Flush(3.0, out);
    EXPECT_TRUE(b.Note(1, "x", 3.0));
}

TEST(FloodRules, PeekingAtABucketTakesNothing) {
    TokenBucket b(2, 4);
    EXPECT_EQ(b.Peek(0), 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(b.Take(0));
    EXPECT_FALSE(b.Take(0));
    EXPECT_NEAR(b.Peek(0.25), 0.5, 1e-9);
    EXPECT_NEAR(b.Peek(0.25), 0.5, 1e-9);
    EXPECT_NEAR(b.Peek(100), 4, 1e-9);  // never past the burst
    EXPECT_TRUE(b.Take(0.5));
}

TEST(FloodRules, CodePointsOfWellFormedUtf8AndNothingElse) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<int32_t> points;  // -1: one byte that is no UTF-8
    };
    const std::vector<Case> cases = {
        {"ASCII", "aZ", {'a', 'Z'}},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {0xE9, 0x20AC, 0x1F600}},
        {"cut short", "\xe2\x82", {-1, -1}},
        {"a stray continuation byte", "\x80" "a", {-1, 'a'}},
        {"overlong", "\xc0\x80\xe0\x80\xaf", {-1, -1, -1, -1, -1}},
        {"a surrogate", "\xed\xa0\x80", {-1, -1, -1}},
        {"past U+10FFFF", "\xf4\x90\x80\x80", {-1, -1, -1, -1}},
        {"a lead byte before ASCII", "\xc3(", {-1, '('}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> got;
        for (size_t pos = 0; pos < c.bytes.size();) got.push_back(NextCodePoint(c.bytes, pos));
        EXPECT_EQ(got, c.points);
    }
}
