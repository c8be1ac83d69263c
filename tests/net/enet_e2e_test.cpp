// Two processes over real ENet sockets on 127.0.0.1: the test app serves, this process joins.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "net/enet_transport.h"
#include "net/testing/net_probe.h"
#include "net/testing/test_session.h"
#include "raw_client.h"

extern char** environ;

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;

namespace {

struct ServerProcess {
    pid_t pid = -1;
    FILE* out = nullptr;

    bool Start() {
        std::string exe = std::string(VANTOR_BINARY_DIR) + "/apps/vantor-nettest/vantor-nettest";
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const char* argv[] = {exe.c_str(), "server", "--port", "0", "--timeout", "30", nullptr};
        int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid = -1;
            return false;
        }
        out = fdopen(fds[0], "r");
        return out != nullptr;
    }
    std::string ReadLine() {
        char buf[512];
        if (!out || !fgets(buf, sizeof buf, out)) return {};
        return buf;
    }
    // Exit status, or -1 when it did not end within the time.
    int Wait(double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
};

}  // namespace

TEST(NetEnetEndToEnd, ConnectSpawnSyncCallDisconnectAcrossProcesses) {
    ServerProcess server;
    ASSERT_TRUE(server.Start());
    std::string line = server.ReadLine();
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    int port = std::stoi(line.substr(5));
    ASSERT_GT(port, 0);

    WorldOptions o;
    o.name = "e2e-client";
    World world(std::move(o));
    World::Scope scope(world);
    RegisterProbeTypes();
    DefineProbeTemplates(world);
    auto& session = world.CreateObject("Session").AddComponent<NetworkSession>();
    session.playerTemplate = TemplateRef{"probe/player"};
    session.spawnableTemplates.push_back(TemplateRef{"probe/thing"});
    ASSERT_TRUE(session.StartClient(std::make_unique<EnetTransport>(), "127.0.0.1", static_cast<uint16_t>(port)));

    auto probe = [&]() -> NetProbe* {
        NetworkConnection* c = session.clientConnection();
        SceneObject* p = c ? c->playerObject() : nullptr;
        return p ? p->GetComponent<NetProbe>() : nullptr;
    };
    auto waitFor = [&](auto&& done) {
        for (int i = 0; i < 2000; ++i) {  // at most ~10 s
            if (done()) return true;
            world.Tick(0.01f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    // Spawn with the server's state, and the owner's targeted call.
    ASSERT_TRUE(waitFor([&] { return probe() && !probe()->told.empty(); }));
    EXPECT_TRUE(probe()->isLocalPlayer());
    EXPECT_EQ(probe()->told, std::vector<std::string>{"hello owner"});
    ASSERT_TRUE(waitFor([&] { return probe()->Label.get() == "welcome"; }));
    // A command changes a hooked value on the server; the change comes back through the hook.
    EXPECT_TRUE(probe()->Command(&NetProbe::CmdAdd, 5));
    ASSERT_TRUE(waitFor([&] { return probe()->Counter.get() == 5; }));
    EXPECT_EQ(probe()->hookValues, std::vector<int32_t>{5});
    // A command the server relays as a remote call.
    EXPECT_TRUE(probe()->Command(&NetProbe::CmdSay, std::string("ping")));
    ASSERT_TRUE(waitFor([&] { return !probe()->said.empty(); }));
    EXPECT_EQ(probe()->said, std::vector<std::string>{"ping"});
    const auto& stats = session.clientConnection()->stats();
    EXPECT_GE(stats.channel[0].messagesSent, 4u);
    EXPECT_EQ(stats.malformed, 0u);

    session.StopClient();
    EXPECT_EQ(server.Wait(15.0), 0);  // it saw us leave and served exactly one client
}

// The refusal travels before the close over real sockets too.
TEST(NetEnet, FullHostRefusesWithAClearMessage) {
    WorldOptions ho, co;
    ho.name = "enet-host";
    co.name = "enet-client";
    World host(std::move(ho)), client(std::move(co));
    RegisterProbeTypes();
    NetworkSession* hs;
    NetworkSession* cs;
    {
        World::Scope scope(host);
        hs = &host.CreateObject("Session").AddComponent<NetworkSession>();
        hs->networkAddress = "127.0.0.1";
        hs->serverBindToAddress = true;
        hs->networkPort = 0;
        hs->maxConnections = 1;
        ASSERT_TRUE(hs->StartHost());
    }
    {
        World::Scope scope(client);
        cs = &client.CreateObject("Session").AddComponent<NetworkSession>();
        ASSERT_TRUE(cs->StartClient(std::make_unique<EnetTransport>(), "127.0.0.1", hs->listenPort()));
    }
    for (int i = 0; i < 1000 && cs->isClientActive(); ++i) {
        {
            World::Scope scope(host);
            host.Tick(0.01f);
        }
        World::Scope scope(client);
        client.Tick(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(cs->isClientActive());
    EXPECT_EQ(cs->lastError(), "the server is full");
}

// Over ENet a frame's calls go in reliable batches of whole fragments; runs of repeated calls
// of every length that cross those batches arrive complete and in order.
TEST(NetEnet, RunsOfCallsCrossingWholeFragmentBatchesArriveCompleteAndInOrder) {
    TestSession s{.clients = 1,
                  .playerTemplate = "probe/player",
                  .enet = true,
                  .makeSession = UnguardedSession};
    TestObject mine = s.client(0).Player();
    ASSERT_TRUE(mine);
    Transport* wire = s.client(0).session().clientTransport();
    ASSERT_NE(wire, nullptr);
    const size_t batch = wire->ReliableBatchBytes(0);
    EXPECT_GE(batch, 8u * 1024u);
    EXPECT_EQ(batch % (1400 - 28), 0u);  // ENet's default MTU less its fragment headers
    std::vector<std::string> sent;
    {
        World::Scope scope(s.client(0).world());
        auto* p = mine.Get<NetProbe>();
        for (int i = 0; i < 3000; ++i) {
            sent.push_back(std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26)));
            ASSERT_TRUE(p->Command(&NetProbe::CmdSay, sent.back()));
        }
    }
    ASSERT_TRUE(s.TickUntil([&] { return mine.Get<NetProbe>()->said.size() >= sent.size(); }, 2000));
    EXPECT_EQ(mine.Get<NetProbe>()->said, sent);
    EXPECT_EQ(RemoteConnection(s)->stats().malformed, 0u);
}

// ENet's packets are read where they arrived, not copied: a command that ends its session or
// its sender's connection mid-packet leaves the rest of the packet unread, and nothing reads
// the packet after that (asan would see it).
TEST(NetEnet, ACommandThatClosesItsSessionOrSenderLeavesTheRestOfItsPacketUnread) {
    struct Case {
        const char* name;
        std::function<void(TestSession&)> close;
    };
    const Case cases[] = {
        {"stop the host", [](TestSession& s) { s.host().session().StopHost(); }},
        {"kick the sender", [](TestSession& s) { s.host().session().Kick(*RemoteConnection(s), "bye"); }},
        {"stop the host and start it again", [](TestSession& s) {
             NetworkSession& hs = s.host().session();
             hs.StopHost();
             hs.StartLocalHost();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession s{.clients = 1, .playerTemplate = "probe/player", .enet = true, .makeSession = UnguardedSession};
        TestObject mine = s.client(0).Player();
        ASSERT_TRUE(mine);
        NetProbe* there = s.host().Find(mine).Get<NetProbe>();
        ASSERT_NE(there, nullptr);
        std::vector<int32_t> ran;  // the server's copy may go with the session
        there->onAdd = [&](int32_t n) {
            ran.push_back(n);
            if (n == 3) c.close(s);
        };
        {
            World::Scope scope(s.client(0).world());
            for (int i = 1; i <= 200; ++i) ASSERT_TRUE(mine.Get<NetProbe>()->Command(&NetProbe::CmdAdd, i));
        }
        s.TickAll(20);
        EXPECT_EQ(ran, (std::vector<int32_t>{1, 2, 3}));
    }
}
