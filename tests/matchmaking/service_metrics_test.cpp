// The match-making service's metrics page, read from the real process while a match is created and joined.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "e2e/metrics_check.h"
#include "matchmaking/matchmaking_client.h"
#include "service_process.h"

namespace vantor::matchmaking {
namespace {

// Polls one client only, so a wait on the guest does not drive the host. The last call to done
// counts an answer that came in the final poll before the five seconds ran out.
bool Pump(const std::function<bool()>& done, EnetMatchmakingClient& c) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until && !done()) {
        c.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

TEST(ServiceMetrics, CountMatchesLinksJoinsAndRefusals) {
    // Port 0 leaves the choice of metrics port to the process, so the test has to learn the number
    // from the log.
    testing::ServiceProcess mm({"--metrics-port", "0"});
    ASSERT_TRUE(mm.running()) << mm.log();
    std::smatch found;
    std::string log;
    // The first search runs on an empty log and fails, which leads to the first read. The match
    // points into the log string, and a successful search ends the loop before that string is
    // assigned again, so the port can still be read from it below.
    for (int i = 0; i < 100 && !std::regex_search(log, found, std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"));
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = mm.log();
    }
    ASSERT_TRUE(found.size() > 1) << log;
    const int metricsPort = std::stoi(found[1].str());
    auto scrape = [&] {
        e2e::Metrics m = e2e::ParseMetrics(e2e::HttpBody(e2e::HttpAsk(metricsPort, "GET /metrics HTTP/1.0\r\n\r\n")));
        // EXPECT, because ASSERT cannot be used in a lambda that returns a value.
        EXPECT_EQ(m.error, "");
        return m;
    };
    e2e::Metrics before = scrape();
    EXPECT_EQ(before.Get("vantor_mm_matches"), 0);
    EXPECT_EQ(before.Get("vantor_mm_joins_total"), 0);

    EnetMatchmakingClient host("127.0.0.1", mm.port());
    EnetMatchmakingClient guest("127.0.0.1", mm.port());
    bool done = false;
    net::MatchInfo match;
    host.CreateMatch({"Counted", 4, true, "secret", "", "", 0, 0},
                     [&](bool ok, const std::string& why, const net::MatchInfo& m) {
                         EXPECT_TRUE(ok) << why;
                         match = m;
                         done = true;
                     });
    ASSERT_TRUE(Pump([&] { return done; }, host));
    // The wrong password goes first, then the right one. The callback ignores the outcome, as the
    // counters below judge it: one join and one wrong password.
    for (const char* password : {"wrong", "secret"}) {
        // Without this reset the pump would return at once on the previous answer.
        done = false;
        guest.JoinMatch({match.networkId, password, "", "", 0, 0},
                        [&](bool, const std::string&, const net::MatchInfo&) { done = true; });
        ASSERT_TRUE(Pump([&] { return done; }, guest));
    }
    e2e::Metrics after = scrape();
    EXPECT_EQ(after.Get("vantor_mm_matches"), 1);
    // Host and guest are both still in scope, hence two links.
    EXPECT_EQ(after.Get("vantor_mm_links"), 2);
    EXPECT_EQ(after.Get("vantor_mm_creates_total"), 1);
    EXPECT_EQ(after.Get("vantor_mm_joins_total"), 1);
    EXPECT_EQ(after.Get("vantor_mm_wrong_passwords_total"), 1);
    EXPECT_GE(after.Get("vantor_mm_refused_total"), 1);
    // One create and two joins make at least three.
    EXPECT_GE(after.Get("vantor_mm_requests_total"), 3);
    EXPECT_EQ(after.types["vantor_mm_relay_bytes_total"], "counter");
    EXPECT_EQ(mm.Stop(), 0) << mm.log();
}

}  // namespace
}  // namespace vantor::matchmaking
