// The operator's side of a real vantor-server: the console over its admin socket, bans that
// outlive a restart, and the metrics page, with headless clients on 127.0.0.1.
#include "e2e/console_client.h"
#include "e2e/e2e_apps.h"
#include "e2e/metrics_check.h"

namespace {

using namespace e2e;

// Host has to run before the other helpers: Join needs `port` and Scrape needs `metricsPort`, and
// both are read from the server's log. Members are destroyed in reverse order, so a server still
// running is killed before `dir` removes the folder it writes to.
struct ConsoleEndToEnd : ::testing::Test {
    TempDir dir;
    App server;
    std::string port, metricsPort;
    // Initialised from `dir.path`, as members are in declaration order, so `dir` has to stay above
    // it.
    std::string sock = dir.path + "/admin.sock";
    std::string serverExe = Bin("apps/vantor-server/vantor-server");
    std::string clientExe = Bin("apps/vantor/vantor");
    // Numbers the clients so that each has its own name, store and log; the first one joined is
    // "Pat1", which the tests look for.
    int clients = 0;

    // May be called again once the server has exited: the store and the socket path stay the same,
    // so what was saved carries over. A second run needs another log name, because starting an app
    // empties its log file.
    void Host(const std::string& logName = "server.log") {
        ASSERT_TRUE(Exists(serverExe)) << serverExe;
        // Port 0 lets the system pick free ports for the game and the metrics page, so the real
        // numbers have to be taken from the log.
        ASSERT_TRUE(server.Start(serverExe,
                                 {"--level", "greyfield", "--mode", "lan", "--address", "127.0.0.1", "--port", "0",
                                  "--prefs", dir.path + "/server.db", "--admin-socket", sock, "--metrics-port", "0",
                                  "--no-console", "--frames", "6000"},
                                 dir.path + "/" + logName));
        port = server.WaitFor(std::regex(R"(hosting greyfield \([a-z]+\) on port (\d+))"), 20);
        ASSERT_FALSE(port.empty()) << server.Output();
        metricsPort = server.WaitFor(std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"), 5);
        ASSERT_FALSE(metricsPort.empty()) << server.Output();
    }
    // A headless client; `joined`: wait until it is in the session.
    void Join(App& client, bool joined = true) {
        if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
        const std::string n = std::to_string(++clients);
        ASSERT_TRUE(client.Start(clientExe,
                                 {"--headless", "--connect", "127.0.0.1:" + port, "--prefs", dir.path + "/client" + n + ".db",
                                  "--character", "Pat" + n, "--frames", "3000"},
                                 dir.path + "/client" + n + ".log"));
        if (joined) {
            ASSERT_FALSE(client.WaitFor(std::regex("Joined the session"), 60).empty()) << client.Output();
        }
    }
    // The status once it names the player (its character spawns a moment after the join).
    std::string StatusWith(Console& c, const std::string& name) {
        // Asks up to 200 times with 100 ms between, so about 20 s plus the time of the answers.
        // The last status is returned even if the name never showed up, which lets the caller's
        // assertion print it.
        std::string status;
        for (int i = 0; i < 200; ++i) {
            status = c.Ask("status");
            // The quotes are part of the search, so "Pat1" is not found in a line about "Pat10".
            if (status.find("\"" + name + "\"") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return status;
    }
    // Uses EXPECT because the ASSERT macros only work in functions that return void; a failed
    // check is recorded and the parsed page is still returned.
    Metrics Scrape() {
        std::string answer = HttpAsk(std::stoi(metricsPort), "GET /metrics HTTP/1.0\r\n\r\n");
        // rfind with position 0 tests for a prefix: it can only match at the very start of the
        // answer.
        EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
        Metrics m = ParseMetrics(HttpBody(answer));
        EXPECT_EQ(m.error, "") << HttpBody(answer);
        return m;
    }
};

TEST_F(ConsoleEndToEnd, TheSocketAnswersEveryCommandOfItsHelpAndRefusesBadLines) {
    Host();
    struct stat st{};
    // lstat does not follow a symbolic link, so the path itself has to be the socket.
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    App client;
    Join(client);
    Console c;
    ASSERT_TRUE(c.Open(sock));
    const std::string help = c.Ask("help");
    // The line break and two blanks before the name and the dash after it make sure that each
    // command has its own help line; a mention inside another description does not count.
    for (const char* cmd : {"status", "say TEXT", "kick ID [REASON]", "ban ID|ADDRESS [MINUTES] [REASON]",
                            "unban ADDRESS", "bans", "save", "stop", "help"})
        EXPECT_NE(help.find(std::string("\n  ") + cmd + " - "), std::string::npos) << cmd << "\n" << help;

    const std::string status = StatusWith(c, "Pat1");
    EXPECT_NE(status.find("level greyfield, 1 players, uptime "), std::string::npos) << status;
    EXPECT_TRUE(std::regex_search(status, std::regex(R"(\n\d+ "Pat1" 127\.0\.0\.1 ping \d+ms up \d+s)"))) << status;
    EXPECT_EQ(c.Ask("say hello   everyone"), "said");

    // Each line has one exact answer. The upper limit for MINUTES is 3650 days (5256000 / 1440),
    // and an empty line is not an error but gets "ok".
    struct Case {
        std::string line, answer;
    } cases[] = {
        {"kick", "error: usage: kick ID [REASON]"},
        {"kick 999", "error: no player with id 999"},
        {"ban nonsense", "error: nonsense is neither a player id nor an address"},
        {"ban 10.1.2.3 -5", "error: MINUTES must be 0 to 5256000"},
        {"unban 10.9.9.9", "error: 10.9.9.9 is not banned"},
        {"rm -rf /", "error: unknown command 'rm' (try help)"},
        {"status\x01", "error: control characters are not allowed"},
        {std::string(600, 'x'), "error: line too long"},
        {"", "ok"},
    };
    // All cases go over the same connection, so a refused line must not close it or leave part of
    // an answer behind for the next Ask. Only the first 40 characters are printed on failure,
    // which keeps the 600-character line short.
    for (const Case& k : cases) EXPECT_EQ(c.Ask(k.line), k.answer) << k.line.substr(0, 40);
    // Still serving after all of that.
    EXPECT_NE(c.Ask("status").find("1 players"), std::string::npos);

    const std::string save = c.Ask("save");
    EXPECT_NE(save.find("saved the player saves and the level's placed objects"), std::string::npos) << save;

    const std::string stop = c.Ask("stop");
    EXPECT_NE(stop.find("stopping"), std::string::npos) << stop;
    // `status` is set when Exited reaps the process, so this wait has to come before the exit code
    // is checked.
    ASSERT_TRUE(server.Exited(20)) << server.Output();
    EXPECT_EQ(server.status, 0) << server.Output();
    EXPECT_NE(server.Output().find("server stopped"), std::string::npos);
    // Checked only after the process has ended, since the stop answer arrives while the server is
    // still shutting down.
    EXPECT_FALSE(Exists(sock)) << "the socket is removed on a clean stop";
    ASSERT_TRUE(client.Exited(30)) << client.Output();
    EXPECT_NE(client.Output().find("the server is stopping"), std::string::npos) << client.Output();
    EXPECT_NE(client.Output().find("The server closed the connection: the server is shutting down"), std::string::npos)
        << client.Output();
    // The client's exit code tells the reasons apart: 10 here, 11 after a kick.
    EXPECT_EQ(client.status, 10) << client.Output();  // the server is shutting down
}

TEST_F(ConsoleEndToEnd, KickClosesTheConnectionWithTheReason) {
    Host();
    App client;
    Join(client);
    Console c;
    ASSERT_TRUE(c.Open(sock));
    // An smatch holds iterators into the searched string, so `status` must stay alive and
    // unchanged for as long as `m` is used.
    std::smatch m;
    std::string status = StatusWith(c, "Pat1");
    ASSERT_TRUE(std::regex_search(status, m, std::regex(R"(\n(\d+) "Pat1")"))) << status;
    // The id is the number that starts the player's status line. The reason has several words and
    // has to reach the client whole.
    EXPECT_EQ(c.Ask("kick " + m[1].str() + " camping the spawn"), "kicked " + m[1].str());
    ASSERT_TRUE(client.Exited(30)) << client.Output();
    EXPECT_NE(client.Output().find("The server closed the connection: kicked: camping the spawn"), std::string::npos)
        << client.Output();
    EXPECT_EQ(client.status, 11) << client.Output();  // kicked
    // The client had already joined, so being kicked must not be reported as a failed join.
    EXPECT_EQ(client.Output().find("could not join"), std::string::npos) << client.Output();
    EXPECT_NE(c.Ask("status").find("0 players"), std::string::npos);
}

TEST_F(ConsoleEndToEnd, ABannedAddressIsRefusedBeforeItTakesASlotAlsoAfterARestart) {
    Host();
    App first;
    Join(first);
    {
        // This console belongs to the first server, and the block closes it before the next one is
        // started on the same socket path.
        Console c;
        ASSERT_TRUE(c.Open(sock));
        std::smatch m;
        std::string status = StatusWith(c, "Pat1");
        ASSERT_TRUE(std::regex_search(status, m, std::regex(R"(\n(\d+) "Pat1")"))) << status;
        EXPECT_EQ(c.Ask("ban " + m[1].str() + " 60 griefing"), "banned 127.0.0.1 for 60 min, closed 1 connections");
        ASSERT_TRUE(first.Exited(30)) << first.Output();
        EXPECT_NE(first.Output().find("banned: griefing"), std::string::npos) << first.Output();
        // The time left depends on how long the client took to exit: 60 minutes shows as 1h0m at
        // first and, for example, as 59m58s two seconds later.
        EXPECT_TRUE(std::regex_search(c.Ask("bans"), std::regex(R"(^1 ban\n127\.0\.0\.1 (59m\d+s|1h0m) left "griefing"$)")));
        c.Ask("stop");
        ASSERT_TRUE(server.Exited(20)) << server.Output();
    }
    // Same store, new process: the ban can only be known from what the first server saved. The new
    // log keeps the first run's connections out of the count below.
    Host("server2.log");
    App second;
    // Does not wait for the join, because this client is expected to be refused and to exit by
    // itself.
    Join(second, false);
    ASSERT_TRUE(second.Exited(60)) << second.Output();
    EXPECT_NE(second.Output().find("Connection refused by the server: banned: griefing"), std::string::npos)
        << second.Output();
    EXPECT_EQ(second.Output().find("Joined the session"), std::string::npos);
    const std::string s = server.Output();
    // The leading blank keeps "disconnected" from being counted.
    EXPECT_EQ(Count(s, " connected\n"), 1u) << "only the host's own connection got in\n" << s;
    Metrics m = Scrape();
    // At least one, because the test does not fix how often the client tries; the host's own
    // connection is not counted as a player.
    EXPECT_GE(m.Get("vantor_banned_connections_total"), 1) << s;
    EXPECT_EQ(m.Get("vantor_players"), 0);

    Console c;
    ASSERT_TRUE(c.Open(sock));
    EXPECT_EQ(c.Ask("unban 127.0.0.1"), "unbanned 127.0.0.1");
    EXPECT_EQ(c.Ask("bans"), "0 bans");
    App third;
    // Waiting for the join is the check here: lifting the ban has to work on the running server,
    // without a restart.
    Join(third);
}

TEST_F(ConsoleEndToEnd, TheMetricsPageCountsPlayersTrafficAndSaves) {
    Host();
    Metrics before = Scrape();
    EXPECT_EQ(before.Get("vantor_players"), 0);
    EXPECT_EQ(before.types["vantor_tick_milliseconds"], "histogram");
    // The server ticks without any players, so the histogram already has entries before the first
    // client.
    EXPECT_GT(before.Get("vantor_tick_milliseconds_count"), 0);
    App client;
    Join(client);
    Console c;
    ASSERT_TRUE(c.Open(sock));
    // Ask returns only with the answer, so both saves are done before the next scrape. The counts
    // of exactly 2 also mean that nothing else may count as a save in this run.
    c.Ask("save");
    c.Ask("save");
    Metrics after = Scrape();
    EXPECT_EQ(after.Get("vantor_players"), 1);
    EXPECT_GT(after.Get("vantor_bytes_in_total"), 0);
    EXPECT_GT(after.Get("vantor_bytes_out_total"), 0);
    EXPECT_EQ(after.Get("vantor_saves_total"), 2);
    EXPECT_EQ(after.Get("vantor_save_milliseconds_count"), 2);
    // How many of these a normal run causes is not fixed, so any value from zero up will do.
    for (const char* counter : {"vantor_malformed_messages_total", "vantor_refused_messages_total",
                                "vantor_refused_connections_total"})
        EXPECT_GE(after.Get(counter), 0) << counter;

    // One request for each refusal: an unknown path, a method other than GET, a header of 8000
    // characters and a line that is no HTTP request.
    const int mp = std::stoi(metricsPort);
    EXPECT_EQ(HttpAsk(mp, "GET /other HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 404", 0), 0u);
    EXPECT_EQ(HttpAsk(mp, "POST /metrics HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 405", 0), 0u);
    EXPECT_EQ(HttpAsk(mp, "GET /metrics HTTP/1.0\r\nX: " + std::string(8000, 'a') + "\r\n\r\n").rfind("HTTP/1.0 431", 0), 0u);
    EXPECT_EQ(HttpAsk(mp, "garbage\r\n\r\n").rfind("HTTP/1.0 400", 0), 0u);
}

// Does not use the fixture, whose Host waits for a hosting line; this server is expected to give
// up during its start. The file is written and closed before the server starts.
TEST(ConsoleSocketPath, APathThatIsNotASocketIsRefusedAndLeftAlone) {
    const std::string exe = Bin("apps/vantor-server/vantor-server");
    ASSERT_TRUE(Exists(exe));
    TempDir dir;
    const std::string path = dir.path + "/important.txt";
    { std::ofstream(path) << "keep me\n"; }
    App server;
    ASSERT_TRUE(server.Start(exe, {"--port", "0", "--prefs", dir.path + "/s.db", "--admin-socket", path, "--no-console"},
                             dir.path + "/server.log"));
    ASSERT_TRUE(server.Exited(30)) << server.Output();
    // An ordinary exit with code 1; death by a signal would show as 128 or more.
    EXPECT_EQ(server.status, 1);
    EXPECT_NE(server.Output().find("exists and is not a socket"), std::string::npos) << server.Output();
    // Reading the line back shows that the file was neither removed nor emptied to make room for
    // the socket.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep me");
}

}  // namespace
