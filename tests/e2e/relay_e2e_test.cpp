// Players behind the match-making relay keep their own address at the host: a real
// vantor-matchmaker, an online vantor-server with its console on a socket, headless clients.
#include "e2e/console_client.h"
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

// Three clients join in turn from one address: the first is let in, the second meets the cap of
// one, and the third comes after the first is banned. Each step relies on the state the one before
// left at the server.
TEST(RelayedPlayers, KeepTheirAddressForStatusTheCapPerAddressAndBans) {
    const std::string mmExe = Bin("apps/vantor-matchmaker/vantor-matchmaker");
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    const std::string clientExe = Bin("apps/vantor/vantor");
    // Without the service or the server the test fails; without the client it is skipped.
    ASSERT_TRUE(Exists(mmExe) && Exists(serverExe));
    if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
    TempDir dir;
    App mm;
    ASSERT_TRUE(mm.Start(mmExe, {"--port", "0"}, dir.path + "/mm.log"));
    const std::string port = mm.WaitFor(std::regex(R"(listening 127\.0\.0\.1 (\d+))"), 10);
    ASSERT_FALSE(port.empty()) << mm.Output();
    const std::string sock = dir.path + "/admin.sock";
    App server;
    ASSERT_TRUE(server.Start(serverExe,
                             {"--level", "greyfield", "--mode", "online", "--matchmaker", "127.0.0.1:" + port,
                              "--match-name", "Relay Hill", "--max-per-address", "1", "--prefs", dir.path + "/server.db",
                              "--admin-socket", sock, "--no-console", "--frames", "9000"},
                             dir.path + "/server.log"));
    // The level has to be ready before the first client looks for the match by name.
    ASSERT_FALSE(server.WaitFor(std::regex("navigation mesh of greyfield built"), 60).empty()) << server.Output();
    int clients = 0;
    // Each call takes the next number, giving Pat1, Pat2 and Pat3 a name, store and log of their
    // own. What they share is the address.
    auto join = [&](App& client) {
        const std::string n = std::to_string(++clients);
        ASSERT_TRUE(client.Start(clientExe,
                                 {"--headless", "--join-match", "Relay Hill", "--matchmaker", "127.0.0.1:" + port,
                                  "--character", "Pat" + n, "--prefs", dir.path + "/client" + n + ".db", "--frames",
                                  "6000"},
                                 dir.path + "/client" + n + ".log"));
    };

    App first;
    join(first);
    ASSERT_FALSE(first.WaitFor(std::regex("Joined the session"), 60).empty()) << first.Output() << mm.Output();
    Console console;
    ASSERT_TRUE(console.Open(sock));
    std::string status, id;
    // Accepts any address in the row, so a wrong one still yields an id and is then reported by
    // the stricter check below. The leading line break ties the id to the start of a row.
    const std::regex row(R"(\n(\d+) "Pat1" (\S+) ping)");
    // The player may appear in the status a little after the client reports joining, hence up to
    // 200 tries with 100 ms between them, about 20 s.
    for (int i = 0; i < 200 && id.empty(); ++i) {
        status = console.Ask("status");
        std::smatch m;
        if (std::regex_search(status, m, row)) id = m[1].str();
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(id.empty()) << status;
    EXPECT_TRUE(std::regex_search(status, std::regex(R"(\n\d+ "Pat1" 127\.0\.0\.1 ping)"))) << status;

    // A second player from the same address, through the relay too: over the cap of one.
    App second;
    join(second);
    EXPECT_FALSE(second.WaitFor(std::regex("refused by the server: too many connections from 127\\.0\\.0\\.1"), 60).empty())
        << second.Output();
    EXPECT_EQ(console.Ask("status").find("\"Pat2\""), std::string::npos);

    // The ban names a connection id but is answered with the address behind it. One connection is
    // closed because Pat2 was never let in.
    EXPECT_EQ(console.Ask("ban " + id + " 5 cheating"), "banned 127.0.0.1 for 5 min, closed 1 connections");
    ASSERT_TRUE(first.Exited(30)) << first.Output();
    std::string after;
    // Waits for the slot to be free; otherwise the cap of one, not the ban, could be what refuses
    // the third client.
    for (int i = 0; i < 100; ++i) {
        after = console.Ask("status");
        if (after.find(" 0 players") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(after.find(" 0 players"), std::string::npos) << after;

    // Back through the relay, still the banned address.
    App third;
    // Pat3 has a new name and a new store, so the address is what ties this client to the ban.
    join(third);
    EXPECT_FALSE(third.WaitFor(std::regex("refused by the server: banned: cheating"), 60).empty()) << third.Output();
    EXPECT_NE(console.Ask("bans").find("127.0.0.1"), std::string::npos);
    third.Stop();
    second.Stop();
    server.Stop();
    mm.Stop();
}

}  // namespace
