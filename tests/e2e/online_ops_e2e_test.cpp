// Dedicated online servers on real match-making services: the heartbeat, and a private match
// hosted through one instance and joined through another that share their table in Redis.
#include "e2e/e2e_apps.h"
#include "e2e/metrics_check.h"
#include "matchmaking/redis_probe.h"

namespace {

using namespace e2e;

// Runs the built server, client and match-making programs as separate processes and judges them by
// their logs, exit status and metrics page. The services are started on port 0, and the tests read
// the port really taken from the log before handing it on, so a service has to be up before the
// server that uses it. One test polls a counter until a match has been renewed; the other hosts
// through one service and joins through a second, with Redis as the link between the two.
TEST(OnlineHeartbeat, ADedicatedServerRenewsItsMatch) {
    const std::string mmExe = Bin("apps/vantor-matchmaker/vantor-matchmaker");
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    ASSERT_TRUE(Exists(mmExe) && Exists(serverExe));
    TempDir dir;
    App mm;
    ASSERT_TRUE(mm.Start(mmExe, {"--port", "0", "--metrics-port", "0"}, dir.path + "/mm.log"));
    const std::string port = mm.WaitFor(std::regex(R"(listening 127\.0\.0\.1 (\d+))"), 10);
    const std::string metricsPort = mm.WaitFor(std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"), 10);
    ASSERT_FALSE(port.empty() || metricsPort.empty()) << mm.Output();
    App server;
    ASSERT_TRUE(server.Start(serverExe,
                             {"--level", "greyfield", "--mode", "online", "--matchmaker", "127.0.0.1:" + port,
                              "--match-name", "Beating", "--prefs", dir.path + "/server.db", "--no-console",
                              "--frames", "3000"},
                             dir.path + "/server.log"));
    double renewals = 0;
    // At most 150 rounds of 100 ms, so at least 15 s of waiting before the test gives up; the loop
    // ends as soon as the counter reads 1. The page is fetched again in each round because the
    // counter lives in the service's process.
    for (int i = 0; i < 150 && renewals < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Metrics m = ParseMetrics(HttpBody(HttpAsk(std::stoi(metricsPort), "GET /metrics HTTP/1.0\r\n\r\n")));
        ASSERT_EQ(m.error, "");
        renewals = m.Get("vantor_mm_renewals_total");
    }
    EXPECT_GE(renewals, 1) << server.Output() << mm.Output();
    // The counter shows the service's side of the heartbeat; the server's own log must also be
    // free of a refusal.
    EXPECT_EQ(server.Output().find("did not take the match's heartbeat"), std::string::npos) << server.Output();
    server.Stop();
    EXPECT_EQ(server.status, 0) << server.Output();
    mm.Stop();
}

TEST(OnlineOnRedis, APrivateMatchHostedThroughOneInstanceIsJoinedThroughAnother) {
    if (!vantor::testing::RedisProcess::Available())
        GTEST_SKIP() << "redis-server is not installed (Debian package redis-server): the shared table is not tested";
    const std::string mmExe = Bin("apps/vantor-matchmaker/vantor-matchmaker");
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    const std::string clientExe = Bin("apps/vantor/vantor");
    if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
    vantor::testing::RedisProcess redis;
    ASSERT_TRUE(redis.ready());
    TempDir dir;
    App east, west;
    // Same store, different names: the shared URL lets west learn of a match made on east, and the
    // names let the log check at the end tell the two apart.
    ASSERT_TRUE(east.Start(mmExe, {"--port", "0", "--store", redis.url(), "--instance", "east"}, dir.path + "/east.log"));
    ASSERT_TRUE(west.Start(mmExe, {"--port", "0", "--store", redis.url(), "--instance", "west"}, dir.path + "/west.log"));
    const std::string eastPort = east.WaitFor(std::regex(R"(listening 127\.0\.0\.1 (\d+))"), 10);
    const std::string westPort = west.WaitFor(std::regex(R"(listening 127\.0\.0\.1 (\d+))"), 10);
    // Checked before the ports are asserted, so that a service without a Redis client skips the
    // test, where an empty port would fail it.
    if (east.Output().find("no Redis client") != std::string::npos) GTEST_SKIP() << east.Output();
    ASSERT_FALSE(eastPort.empty() || westPort.empty()) << east.Output() << west.Output();
    { std::ofstream(dir.path + "/pw") << "lantern hill\n"; }
    App server;
    ASSERT_TRUE(server.Start(serverExe,
                             {"--level", "greyfield", "--mode", "online", "--matchmaker", "127.0.0.1:" + eastPort,
                              "--match-name", "Shared Hill", "--password-file", dir.path + "/pw", "--prefs",
                              dir.path + "/server.db", "--no-console", "--frames", "4000"},
                             dir.path + "/server.log"));
    // Listed at once, joinable once the host is on its relay: after its level has loaded.
    ASSERT_FALSE(server.WaitFor(std::regex("navigation mesh of greyfield built"), 60).empty()) << server.Output();
    // The mesh line tells that the level is loaded, not that the relay link is up; the pause
    // leaves the host time to make it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    App client;
    // The client is given west's port although the host registered with east, so it depends on the
    // shared table to find the match by name.
    ASSERT_TRUE(client.Start(clientExe,
                             {"--headless", "--join-match", "Shared Hill", "--matchmaker", "127.0.0.1:" + westPort,
                              "--prefs", dir.path + "/client.db", "--frames", "3000"},
                             dir.path + "/client.log", {"VANTOR_PASSWORD=lantern hill"}));
    EXPECT_FALSE(client.WaitFor(std::regex("Joined the session"), 60).empty()) << client.Output() << west.Output();
    // Joining alone would not show which way the match was found; west naming east does.
    EXPECT_NE(west.Output().find("on instance 'east'"), std::string::npos) << west.Output();
    EXPECT_EQ(redis.Everything().find("lantern hill"), std::string::npos);
    client.Stop();
    server.Stop();
}

}  // namespace
