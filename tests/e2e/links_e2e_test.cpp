// Links that go and come back, over 127.0.0.1: a client whose server is killed and started again
// reconnects by itself with its character as saved; a server stopped with SIGTERM tells its
// players why; and each way a join fails has its reason on the client's last line and its own
// exit code.
#include <netinet/in.h>
#include <sys/socket.h>

#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

// A UDP port nothing listens on just now (the restarted server must come back on the same one).
std::string FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    std::string port;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = std::to_string(ntohs(a.sin_port));
    if (fd >= 0) close(fd);
    return port;
}

std::string LastLine(const std::string& text) {
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

struct LinksEndToEnd : ::testing::Test {
    TempDir dir;
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    const std::string clientExe = Bin("apps/vantor/vantor");
    const std::string mmExe = Bin("apps/vantor-matchmaker/vantor-matchmaker");

    void SetUp() override {
        if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
    }
    // A server (lan, or solo) on `port` ("0": any); returns the port it listens on.
    std::string Serve(App& server, const std::string& port, const std::string& log, const std::string& mode = "lan") {
        std::vector<std::string> args = {"--level", "greyfield", "--mode", mode, "--address", "127.0.0.1", "--port",
                                         port, "--prefs", dir.path + "/server.db", "--no-console", "--frames", "9000",
                                         "--log-level", "debug"};
        if (!server.Start(serverExe, args, dir.path + "/" + log + ".log")) return {};
        return server.WaitFor(std::regex(R"(hosting greyfield \([a-z]+\) on port (\d+))"), 60);
    }
    std::string Script(const std::string& name, const std::string& text) {
        std::string path = dir.path + "/" + name + ".input";
        std::ofstream(path) << text;
        return path;
    }
    void Client(App& client, const std::string& log, std::vector<std::string> args) {
        std::vector<std::string> all = {"--headless", "--prefs", dir.path + "/" + log + ".db", "--log-level", "debug"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(client.Start(clientExe, all, dir.path + "/" + log + ".log"));
    }
};

TEST_F(LinksEndToEnd, AClientWhoseServerIsKilledAndStartedAgainComesBackWithItsCharacterAsSaved) {
    const std::string port = FreeUdpPort();
    ASSERT_FALSE(port.empty());
    App server;
    ASSERT_EQ(Serve(server, port, "server1"), port) << server.Output();
    App ann;
    Client(ann, "ann", {"--connect", "127.0.0.1:" + port, "--character", "Ann", "--link-timeout", "2", "--frames", "9000",
                        "--input-script",
                        Script("walk", "wait scene greyfield\nwait 3\naxis Vertical 1\nwait 2\naxis Vertical off\n"
                                       "log stopped\nwait 170\n")});
    ASSERT_FALSE(ann.WaitFor(std::regex("input script: stopped"), 90).empty()) << ann.Output();
    // Two saves' time standing still, then where it stood when the server went.
    std::this_thread::sleep_for(std::chrono::milliseconds(11000));
    server.Kill9();
    const std::string before = ann.Output();
    const Track t1 = TrackOf(before, "Ann");
    ASSERT_TRUE(t1.last() && t1.last()->mine) << before;
    const Seen saved = *t1.last();
    EXPECT_GT(Apart(*t1.first(), saved), 1.0) << "Ann did not walk:\n" << before;

    // The client notices, says so, and keeps trying while the server is away.
    ASSERT_FALSE(ann.WaitFor(std::regex("Connection lost \xe2\x80\x94 reconnecting \\(1/5\\)"), 60).empty())
        << ann.Output();
    App again;
    ASSERT_EQ(Serve(again, port, "server2"), port) << again.Output();
    const std::string back = ann.WaitFor(std::regex(R"(Reconnected to 127\.0\.0\.1:\d+ after ([0-9.]+) s)"), 90);
    ASSERT_FALSE(back.empty()) << ann.Output();
    // Its own character, where it was saved, with its items, on the client and on the new server.
    ASSERT_FALSE(again.WaitFor(std::regex("characters: [^\n]*\"Ann\""), 60).empty()) << again.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a few report lines after the join
    const std::string after = ann.Output().substr(before.size());
    const Track t2 = TrackOf(after, "Ann");
    ASSERT_TRUE(t2.last()) << after;
    EXPECT_TRUE(t2.last()->mine) << after;
    EXPECT_LT(Apart(*t2.last(), saved), 0.5) << "not back where it was saved:\n" << after;
    EXPECT_EQ(t2.last()->items, saved.items) << after;
    const Track onServer = TrackOf(again.Output(), "Ann");
    ASSERT_TRUE(onServer.last()) << again.Output();
    EXPECT_LT(Apart(*onServer.last(), saved), 0.5) << again.Output();
    ann.Stop();
    again.Stop();
}

TEST_F(LinksEndToEnd, AServerStoppedWithSigtermTellsItsPlayersWhoDoNotTryToComeBack) {
    App server;
    const std::string port = Serve(server, "0", "server");
    ASSERT_FALSE(port.empty()) << server.Output();
    App bob;
    Client(bob, "bob", {"--connect", "127.0.0.1:" + port, "--character", "Bob", "--frames", "9000"});
    ASSERT_FALSE(bob.WaitFor(std::regex("Joined the session"), 90).empty()) << bob.Output();
    server.Stop();  // SIGTERM
    EXPECT_EQ(server.status, 0) << server.Output();
    EXPECT_NE(server.Output().find("told 1 players: the server is shutting down"), std::string::npos) << server.Output();
    ASSERT_TRUE(bob.Exited(60)) << bob.Output();
    const std::string b = bob.Output();
    EXPECT_EQ(bob.status, 10) << b;
    EXPECT_NE(LastLine(b).find("the server is shutting down"), std::string::npos) << LastLine(b);
    EXPECT_EQ(b.find("reconnecting"), std::string::npos) << b;
    EXPECT_EQ(b.find("could not join"), std::string::npos) << b;
}

// Every reason a join can fail for, with the words on the client's last line and the exit code.
TEST_F(LinksEndToEnd, EachFailedJoinNamesWhatFailedOnItsLastLineAndInItsExitCode) {
    ASSERT_TRUE(Exists(mmExe) && Exists(serverExe));
    // A match-making service with a private match, and a solo server that takes nobody else.
    App mm;
    ASSERT_TRUE(mm.Start(mmExe, {"--port", "0"}, dir.path + "/mm.log"));
    const std::string mmPort = mm.WaitFor(std::regex(R"(listening 127\.0\.0\.1 (\d+))"), 20);
    ASSERT_FALSE(mmPort.empty()) << mm.Output();
    { std::ofstream(dir.path + "/pw") << "blue door\n"; }
    App host;
    ASSERT_TRUE(host.Start(serverExe,
                           {"--level", "greyfield", "--mode", "online", "--matchmaker", "127.0.0.1:" + mmPort,
                            "--match-name", "Locked Hill", "--password-file", dir.path + "/pw", "--prefs",
                            dir.path + "/host.db", "--no-console", "--frames", "20000"},
                           dir.path + "/host.log"));
    ASSERT_FALSE(host.WaitFor(std::regex("Server started without a port"), 90).empty()) << host.Output();
    App solo;
    const std::string soloPort = Serve(solo, "0", "solo", "solo");
    ASSERT_FALSE(soloPort.empty()) << solo.Output();
    const std::string nobody = FreeUdpPort();
    const std::string service = "127.0.0.1:" + mmPort;

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* lastLine;  // a part of it
        bool stopHost = false;  // the host stops answering first (SIGSTOP)
    } cases[] = {
        {"service unreachable", {"--join-match", "Locked Hill", "--matchmaker", "127.0.0.1:" + nobody}, 5,
         "the match-making service is unreachable"},
        {"wrong password", {"--join-match", "Locked Hill", "--matchmaker", service, "--password", "red door"}, 6,
         "wrong password"},
        {"full", {"--connect", "127.0.0.1:" + soloPort}, 7, "the server is full"},
        {"timed out", {"--connect", "127.0.0.1:" + nobody, "--join-timeout", "3"}, 9, "timed out after 3.0 s"},
        {"host not reachable through the relay",
         {"--join-match", "Locked Hill", "--matchmaker", service, "--password", "blue door", "--join-timeout", "5"}, 8,
         "the host is not reachable through the relay", true},
    };
    for (const Case& c : cases) {
        if (c.stopHost) kill(host.pid, SIGSTOP);
        App client;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--frames", "6000"});
        Client(client, std::string("client-") + std::to_string(c.exitCode), args);
        ASSERT_TRUE(client.Exited(120)) << c.what << "\n" << client.Output();
        const std::string out = client.Output();
        EXPECT_EQ(client.status, c.exitCode) << c.what << "\n" << out;
        EXPECT_NE(LastLine(out).find(c.lastLine), std::string::npos) << c.what << ": " << LastLine(out);
        EXPECT_NE(LastLine(out).find("(exit " + std::to_string(c.exitCode) + ")"), std::string::npos) << LastLine(out);
        EXPECT_EQ(out.find("Joined the session"), std::string::npos) << c.what << "\n" << out;
        if (c.stopHost) kill(host.pid, SIGCONT);
    }
    host.Stop();
    solo.Stop();
    mm.Stop();
}

}  // namespace
