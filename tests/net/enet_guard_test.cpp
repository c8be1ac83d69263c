// The server's guards over real ENet sockets on 127.0.0.1: what it binds, the per-address cap
// and the join deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/log.h"
#include "net/enet_transport.h"
#include "net/testing/udp_port_holder.h"
#include "raw_client.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;

namespace {

// A world with one session on loopback and a system-picked port. The constructor fills in defaults
// without starting, so a test changes the session's fields first and then calls Start. `session`
// points to a component inside `world`, so it is valid only as long as the world is.
struct EnetHost {
    World world{[] {
        WorldOptions o;
        o.name = "enet-guard-host";
        return o;
    }()};
    NetworkSession* session = nullptr;

    EnetHost() {
        RegisterProbeTypes();
        World::Scope scope(world);
        session = &world.CreateObject("Session").AddComponent<NetworkSession>();
        session->networkAddress = "127.0.0.1";
        session->serverBindToAddress = true;
        session->networkPort = 0;
        session->maxConnections = 16;
    }
    bool Start() {
        World::Scope scope(world);
        return session->StartHost();
    }
    // Ticks the host and polls the clients until `done` holds; false after `seconds`.
    bool PumpUntil(std::vector<RawClient*> clients, const std::function<bool()>& done, double seconds = 5.0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            {
                // The world's scope covers just the tick and ends before the raw clients are
                // polled; they have no world of their own.
                World::Scope scope(world);
                world.Tick(0.01f);
            }
            for (RawClient* c : clients) c->Poll();
            // Checked after a tick and a poll, so even a condition that already holds costs one
            // round. With `done` always false this simply runs both sides for `seconds`.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    size_t Remote() const {
        size_t n = 0;
        // The host's own local connection is left out, so two joined clients give 2.
        for (auto* c : session->connections()) n += c->isLocal() ? 0 : 1;
        return n;
    }
};

// The local address /proc lists for a UDP port ("0100007F" is 127.0.0.1), "" if none.
std::string ProcUdpAddress(uint16_t port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    // Colon, four hex digits and the terminator take 6 of the 8 bytes: port 7777 becomes ":1E61".
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string slot, local;
        ss >> slot >> local;
        // The second column is address:port. With port 7777, "0100007F:1E61" ends in ":1E61" and
        // the 8 digits before it are returned; the header line's second word matches no port.
        if (local.size() > 5 && local.substr(local.size() - 5) == want) return local.substr(0, local.size() - 5);
    }
    // Also reached when the file cannot be opened, as getline then fails at once; the caller skips
    // its check on "".
    return {};
}

}  // namespace

TEST(NetEnetGuard, TheServerListensOnTheGivenAddressOnlyAndRefusesOnesItCannotBind) {
    struct Case {
        const char* address;
        const char* bound;  // LocalAddress when it starts; nullptr: it must not
        const char* error;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", ""},
        {"0.0.0.0", "0.0.0.0", ""},
        {"999.1.2.3", nullptr, "'999.1.2.3' is not an IPv4 address or host name"},
        {"1.2.3", nullptr, "is not an IPv4 address"},
        {"bad host!", nullptr, "is not an IPv4 address"},
        {"-x", nullptr, "is not an IPv4 address"},
        {"192.0.2.1", nullptr, "cannot listen on 192.0.2.1:0: Cannot assign requested address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EnetHost host;
        host.session->networkAddress = c.address;
        bool started = host.Start();
        ASSERT_EQ(started, c.bound != nullptr) << host.session->lastError();
        if (!started) {
            // A substring match, as the table holds just the telling part of some messages.
            EXPECT_NE(host.session->lastError().find(c.error), std::string::npos) << host.session->lastError();
            EXPECT_FALSE(host.session->isServerActive());
            continue;
        }
        EXPECT_EQ(host.session->serverTransport()->LocalAddress(), c.bound);
        const std::string proc = ProcUdpAddress(host.session->listenPort());
        if (!proc.empty()) {
            // The kernel prints the address as a 32-bit number, so on a little-endian machine the
            // bytes 7F 00 00 01 read 0100007F.
            EXPECT_EQ(proc, std::string(c.bound) == "127.0.0.1" ? "0100007F" : "00000000");
        }
    }
}

TEST(NetEnetGuard, ALocalHostWorksWhilePort7777IsTakenAndListensOnLoopbackOnly) {
    UdpPortHolder taken(7777);
    EnetHost host;
    host.session->networkAddress = "0.0.0.0";
    host.session->networkPort = 7777;
    // The refusal can be expected only while the holder really has the port; the local host below
    // is tested either way.
    if (taken.held) {
        World::Scope scope(host.world);
        host.session->serverBindToAddress = false;
        EXPECT_FALSE(host.session->StartHost());
        EXPECT_NE(host.session->lastError().find("Address already in use"), std::string::npos)
            << host.session->lastError();
    }
    {
        World::Scope scope(host.world);
        ASSERT_TRUE(host.session->StartLocalHost()) << host.session->lastError();
    }
    EXPECT_TRUE(host.session->isHost());
    EXPECT_NE(host.session->listenPort(), 7777);
    EXPECT_EQ(host.session->serverTransport()->LocalAddress(), "127.0.0.1");
}

TEST(NetEnetGuard, OneAddressGetsNoMoreThanItsShareOfTheSlots) {
    EnetHost host;
    host.session->maxConnectionsPerAddress = 2;
    ASSERT_TRUE(host.Start());
    LogCapture hostLog(host.world);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(std::make_unique<EnetTransport>(), "127.0.0.1",
                                                      host.session->listenPort()));
        RawClient& c = *clients.back();
        // Each client is connected and answered before the next one starts, which fixes the order:
        // the third is the one over the cap of 2.
        ASSERT_TRUE(host.PumpUntil({&c}, [&] { return c.connected || c.closed; })) << "client " << i;
        c.Hello();
        c.Ready();
        ASSERT_TRUE(host.PumpUntil({&c}, [&] { return c.Count(MsgKind::Welcome) > 0 || c.closed; }));
    }
    ASSERT_TRUE(host.PumpUntil({clients[2].get()}, [&] { return clients[2]->closed; }));
    EXPECT_EQ(clients[2]->RefusedWith(), "too many connections from 127.0.0.1");
    EXPECT_TRUE(hostLog.Contains("too many connections from 127.0.0.1"));
    // The condition never holds, so this just gives a wrongful close 0.2 s to show; the false
    // result is expected and ignored.
    host.PumpUntil({clients[0].get(), clients[1].get()}, [] { return false; }, 0.2);
    EXPECT_FALSE(clients[0]->closed);
    EXPECT_FALSE(clients[1]->closed);
    EXPECT_EQ(host.Remote(), 2u);

    // A slot given back is free again.
    clients[0]->t->Shutdown();
    // The client that shut down is no longer polled; the host has to notice the departure through
    // its own ticks. One remote connection remains, so the next client is the second of two
    // allowed.
    ASSERT_TRUE(host.PumpUntil({}, [&] { return host.Remote() == 1; }));
    RawClient again(std::make_unique<EnetTransport>(), "127.0.0.1", host.session->listenPort());
    ASSERT_TRUE(host.PumpUntil({&again}, [&] { return again.connected; }));
    again.Hello();
    ASSERT_TRUE(host.PumpUntil({&again}, [&] { return again.Count(MsgKind::Welcome) > 0 || again.closed; }));
    EXPECT_FALSE(again.closed);
}

TEST(NetEnetGuard, AConnectionThatDoesNotFinishJoiningLosesItsSlot) {
    struct Case {
        const char* what;
        bool hello;
        const char* reason;  // what the client is told ("" = nothing: it never spoke)
    };
    const Case cases[] = {
        {"silent", false, ""},
        {"hello, never ready", true, "did not finish joining in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnetHost host;
        // Both limits lie far below PumpUntil's 5 s, so the waits below end because the host
        // closed the connection, not because the pump gave up.
        host.session->handshakeTimeout = 0.3f;
        host.session->joinTimeout = 0.5f;
        ASSERT_TRUE(host.Start());
        RawClient raw(std::make_unique<EnetTransport>(), "127.0.0.1", host.session->listenPort());
        ASSERT_TRUE(host.PumpUntil({&raw}, [&] { return raw.connected; }));
        if (c.hello) raw.Hello();
        // The silent client counts here too: a connection holds a slot before it has said
        // anything, which is why a deadline is needed.
        ASSERT_TRUE(host.PumpUntil({&raw}, [&] { return host.Remote() == 1; }));
        ASSERT_TRUE(host.PumpUntil({&raw}, [&] { return raw.closed; }));
        EXPECT_EQ(raw.RefusedWith(), c.reason);
        // Hello alone earns the Welcome, so the second case is dropped after being welcomed, for
        // want of Ready.
        EXPECT_EQ(raw.Count(MsgKind::Welcome), c.hello ? 1u : 0u);
        // The client seeing the close and the host dropping the connection are separate events, so
        // the host is ticked until the slot is free.
        EXPECT_TRUE(host.PumpUntil({}, [&] { return host.Remote() == 0; }));
    }
}

// Below the session: ENet itself admits one peer past the cap (to be told why), then none.
TEST(NetEnetGuard, TheTransportAdmitsOnlyOnePeerPastTheCapOfAnAddress) {
    EnetTransport server;
    server.LimitPeersPerAddress(1);
    // Room for 8 peers, so with 4 clients only the per-address limit can turn one away.
    ASSERT_TRUE(server.Listen("127.0.0.1", 0, 8));
    std::vector<std::unique_ptr<EnetTransport>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<EnetTransport>());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", server.LocalPort()));
    }
    int connected = 0;
    std::vector<TransportEvent> events;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // Runs the full 1.5 s instead of stopping at two connections, so that a late third one would
    // still be counted.
    while (std::chrono::steady_clock::now() < until) {
        events.clear();
        server.Poll(events);
        for (const auto& e : events) connected += e.kind == TransportEvent::Kind::Connected ? 1 : 0;
        for (auto& c : clients) {
            events.clear();
            // The clients' events are discarded, but polling them keeps their side of the ENet
            // handshake moving.
            c->Poll(events);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The cap of 1 plus the one extra peer, out of 4 that tried.
    EXPECT_EQ(connected, 2);
    EXPECT_EQ(server.PeerAddress(0), "127.0.0.1");
}
