// The game's apps against the network guards, over real sockets on 127.0.0.1: what the server
// binds, single player beside a taken port, and the headless client's exit code when its session
// ends on a protocol fault (the server here is this test, speaking the protocol by hand).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "net/enet_transport.h"
#include "net/testing/udp_port_holder.h"
#include "raw_client.h"

extern char** environ;

using namespace vantor::net;
using namespace vantor::net::testing;

namespace {

std::string Bin(const std::string& rel) { return std::string(VANTOR_BINARY_DIR) + "/" + rel; }

bool Exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Runs an app to its end (killed after `seconds`); its exit status and everything it printed.
struct AppRun {
    // The exit code, or 128 plus the signal number if a signal ended the app, or -1 if it was not
    // started.
    int status = -1;
    std::string output;
};
// Output goes to a temporary file instead of a pipe, so an app that prints a lot cannot block on a
// full pipe while this function is only waiting for it to end. Both output streams share the one
// descriptor and therefore the one file position, which keeps their text from overwriting each
// other.
AppRun RunApp(const std::string& exe, std::vector<std::string> args, double seconds,
           const std::function<void()>& whileRunning = {}) {
    char tmpl[] = "/tmp/vantor-net-app-XXXXXX";
    int fd = mkstemp(tmpl);
    AppRun run;
    if (fd < 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    posix_spawn_file_actions_adddup2(&fa, fd, 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int st = 0;
        while (waitpid(pid, &st, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                break;
            }
            // The callback takes the place of the sleep, so it has to pause by itself or this loop
            // spins. It runs on the test's own thread, and what it touches needs no lock.
            if (whileRunning) whileRunning();
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // An app killed at the deadline gives 128 + 9 = 137, which no case here expects.
        run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fd);
    // Opened anew by name to read from the start, as the position of fd has moved along with the
    // app's writing.
    std::ifstream in(tmpl);
    std::stringstream ss;
    ss << in.rdbuf();
    run.output = ss.str();
    unlink(tmpl);
    return run;
}

// The path is the same throughout one test process, so removing the file at the end of each scope
// is what gives the next case fresh preferences.
struct Prefs {
    std::string path = "/tmp/vantor-net-app-prefs-" + std::to_string(getpid()) + ".db";
    ~Prefs() { unlink(path.c_str()); }
};

const std::string kServer = Bin("apps/vantor-server/vantor-server");
const std::string kClient = Bin("apps/vantor/vantor");

}  // namespace

TEST(NetApps, TheServerListensWhereItIsToldOrExitsSayingWhyNot) {
    if (!Exists(kServer)) GTEST_SKIP() << "no server app at " << kServer;
    struct Case {
        const char* address;
        int status;
        const char* says;
    };
    // The second address is reserved for documentation, so no interface should have it and binding
    // fails. The third cannot be parsed as an address at all. The expected texts are regular
    // expressions, hence the escaped dots, and the first accepts whatever port the system picked
    // for 0.
    const Case cases[] = {
        {"127.0.0.1", 0, "Server started on port \\d+ of 127\\.0\\.0\\.1"},
        {"192.0.2.1", 1, "cannot listen on 192\\.0\\.2\\.1:0: Cannot assign requested address"},
        {"999.1.2.3", 1, "'999\\.1\\.2\\.3' is not an IPv4 address or host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Prefs prefs;
        AppRun r = RunApp(kServer,
                       {"--level", "greyfield", "--mode", "lan", "--address", c.address, "--port", "0", "--frames",
                        "20", "--prefs", prefs.path},
                       60);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(c.says))) << r.output;
    }
}

TEST(NetApps, SinglePlayerHostsOnLoopbackWhilePort7777IsTaken) {
    if (!Exists(kServer)) GTEST_SKIP() << "no server app at " << kServer;
    // Holds the port until the test ends, so the server asked for 7777 has to settle on another
    // one and still exit with 0.
    UdpPortHolder taken(7777);
    Prefs prefs;
    AppRun r = RunApp(kServer, {"--level", "greyfield", "--mode", "solo", "--port", "7777", "--frames", "20", "--prefs", prefs.path},
                   60);
    EXPECT_EQ(r.status, 0) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(Server started on port (\d+) of 127\.0\.0\.1 \(host\))")))
        << r.output;
    EXPECT_NE(m[1].str(), "7777");
}

namespace {

// A server that welcomes one client into greyfield, waits for its ready, then does `after`.
struct HandServer {
    EnetTransport t;
    // What the welcome claims to speak. A case sets another number here to provoke a mismatch.
    uint16_t version = kProtocolVersion;
    std::function<void(EnetTransport&)> after;
    // The flag ready makes the after step run once, even if the client says it is ready again.
    bool ready = false, done = false;

    // One round of the server, called again and again by RunApp while the client runs. A Hello is
    // answered with a Welcome, and the first Ready sets off the case's own action. The flush comes
    // after all events, so it also covers what that action sent, and the sleep paces RunApp's
    // loop.
    void Step() {
        std::vector<TransportEvent> events;
        t.Poll(events);
        for (auto& e : events) {
            // Fewer than two bytes cannot hold both a length and a kind.
            if (e.kind != TransportEvent::Kind::Data || e.bytes().size() < 2) continue;
            // One message a packet is all this client sends at first: its length, then its kind.
            WireLimits limits;
            Reader frame(e.bytes(), limits);
            uint64_t length = 0;
            uint8_t kind = 0;
            if (!frame.VarU(length) || !frame.U8(kind)) continue;
            if (kind == static_cast<uint8_t>(MsgKind::Hello)) {
                std::vector<uint8_t> m;
                Writer w(m);
                w.U8(static_cast<uint8_t>(MsgKind::Welcome));
                // The fields must be written in the order the client reads them: version, number,
                // then level name.
                w.U16(version);
                w.VarU(1);
                w.String("greyfield");
                t.Send(e.connection, Channel::Reliable, RawClient::Frame(m));
            } else if (kind == static_cast<uint8_t>(MsgKind::Ready) && !ready) {
                ready = true;
                // Empty in the version case, which passes nullptr.
                if (after) after(t);
                done = true;
            }
        }
        t.Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

}  // namespace

TEST(NetApps, AHeadlessClientWhoseSessionEndsOnAProtocolFaultExitsNonZeroWithTheReason) {
    if (!Exists(kClient)) GTEST_SKIP() << "no client app at " << kClient;
    struct Case {
        const char* what;
        uint16_t version;
        std::function<void(EnetTransport&)> after;
        int status;
        const char* says;
    };
    auto refuse = [](const std::string& reason) {
        // The reason is captured by copy, because the returned function runs long after refuse has
        // ended.
        return [reason](EnetTransport& t) {
            std::vector<uint8_t> m;
            Writer w(m);
            w.U8(static_cast<uint8_t>(MsgKind::Refuse));
            w.String(reason);
            // The action is given no connection number, so it counts on the single client being
            // connection 0.
            t.Send(0, Channel::Reliable, RawClient::Frame(m));
        };
    };
    // The exit codes tell the endings apart: 4 for a session broken by a fault or a refusal, 3 for
    // a version mismatch at the welcome, and 0 when the server simply leaves, which is no fault.
    const std::vector<Case> cases = {
        {"malformed data", kProtocolVersion,
         [](EnetTransport& t) {
             std::vector<uint8_t> junk;
             // Twelve one-byte messages of kind 0xee are joined into a single packet, each in its
             // own frame, so the client meets them one after another and has enough of them to
             // give up.
             for (int i = 0; i < 12; ++i) {
                 auto f = RawClient::Frame({0xee});
                 junk.insert(junk.end(), f.begin(), f.end());
             }
             t.Send(0, Channel::Reliable, junk);
         },
         4, "the session ended: the server sent too many malformed messages"},
        {"closed with a reason", kProtocolVersion, refuse("too many malformed or refused messages"), 4,
         "the session ended: too many malformed or refused messages"},
        {"a welcome of another version", static_cast<uint16_t>(kProtocolVersion + 1), nullptr, 3,
         "protocol version mismatch: the server speaks version"},
        {"the server goes away", kProtocolVersion, [](EnetTransport& t) { t.Shutdown(); }, 0, "the session ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandServer server;
        server.version = c.version;
        server.after = c.after;
        // Listening starts before the client does, because the port picked for 0 has to go on its
        // command line.
        ASSERT_TRUE(server.t.Listen("127.0.0.1", 0, 2)) << server.t.error();
        Prefs prefs;
        // RunApp returns only when the client has ended, so the server lives through its callback.
        // The frame limit ends a client whose session does not, and the 90 seconds cover one that
        // hangs.
        AppRun r = RunApp(kClient,
                       {"--headless", "--connect", "127.0.0.1:" + std::to_string(server.t.LocalPort()), "--frames",
                        "1500", "--prefs", prefs.path},
                       90, [&] { server.Step(); });
        EXPECT_EQ(r.status, c.status) << r.output;
        // A plain substring here, not a pattern, so the version case can stop before the number.
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}
