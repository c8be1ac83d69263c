// A dedicated online server renews its match on a real match-making service.
#include "e2e/e2e_apps.h"
#include "e2e/metrics_check.h"

namespace {

using namespace e2e;

// The service's own metrics are the evidence: the test polls its renewal counter until the
// server's heartbeat shows up there.
TEST(OnlineHeartbeat, ADedicatedServerRenewsItsMatch) {
    const std::string mmExe = Bin("apps/vantor-matchmaker/vantor-matchmaker");
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    ASSERT_TRUE(Exists(mmExe) && Exists(serverExe));
    TempDir dir;
    App mm;
    // Both ports are left to the system and read from the log. WaitFor searches from the start, so
    // it does not matter which line is printed first.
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
    // At most 150 rounds of 100 ms, so about 15 seconds plus the requests, ending at the first
    // renewal. A counter not there yet reads as -1 and the loop goes on.
    for (int i = 0; i < 150 && renewals < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Metrics m = ParseMetrics(HttpBody(HttpAsk(std::stoi(metricsPort), "GET /metrics HTTP/1.0\r\n\r\n")));
        ASSERT_EQ(m.error, "");
        renewals = m.Get("vantor_mm_renewals_total");
    }
    EXPECT_GE(renewals, 1) << server.Output() << mm.Output();
    EXPECT_EQ(server.Output().find("did not take the match's heartbeat"), std::string::npos) << server.Output();
    server.Stop();
    // Zero means the server ended by itself in good order. Killed by a signal, it would show 128
    // or more.
    EXPECT_EQ(server.status, 0) << server.Output();
    mm.Stop();
}

}  // namespace
