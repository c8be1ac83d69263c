// What a peer may cost the server: command refusals share one budget that closes a flooding
// connection (kept by address across reconnects, over real sockets), their lines carry peer text
// escaped, and connections still joining hold none of the player slots.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/log.h"
#include "net/enet_transport.h"
#include "raw_client.h"
#include "silent_enet_peer.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;

namespace {

std::vector<uint8_t> AddMsg(uint32_t netId, int32_t n) {
    return CallMsg(netId, 0, CallId(&NetProbe::CmdAdd), [n](Writer& w) { WriteValue<int32_t>(w, n); });
}

// The server's copy of every player refuses a negative addition, as a game handler refuses a
// forged argument.
void RefuseNegatives(NetworkConnection& conn, bool counts = true) {
    auto* probe = conn.playerObject()->GetComponent<NetProbe>();
    probe->onAdd = [probe, counts](int32_t n) {
        if (n < 0) probe->RefuseCommand("negative additions", "CmdAdd refused: " + std::to_string(n), counts);
    };
}

NetworkConnection* Newest(NetworkSession& s) {
    NetworkConnection* out = nullptr;
    for (auto* c : s.connections())
        if (!c->isLocal() && (!out || c->connectionId() > out->connectionId())) out = c;
    return out;
}

size_t LinesWith(const LogCapture& log, const std::string& what) {
    size_t n = 0;
    for (const auto& l : log.lines()) n += l.find(what) != std::string::npos ? 1 : 0;
    return n;
}

std::string Tail(const LogCapture& log, size_t n = 40) {
    const auto lines = log.lines();
    std::string out;
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

bool HasRawControl(const std::string& line) {
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Ticks the session's worlds and polls the raw clients until `done` holds; false after `seconds`
// of real time (ENet runs on real time).
bool PumpUntil(TestSession& s, std::vector<RawClient*> raws, const std::function<bool()>& done, double seconds = 10.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        s.TickAll(1);
        for (RawClient* r : raws) r->Poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

// ---- refusals by command handlers ------------------------------------------------------------

TEST(NetRefusals, AFloodOfRefusedCommandsClosesTheConnectionWithABoundedNumberOfLines) {
    struct Case {
        const char* what;
        bool counts;  // the handler counts its refusals against the budget
        bool closes;
    };
    const Case cases[] = {
        {"counted refusals", true, true},
        {"refusals that do not count (audited only)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSession s{.clients = 1, .playerTemplate = "probe/player"};
        NetworkSession& host = s.host().session();
        host.messageRate = 0;  // only the refusal budget acts
        host.auditInterval = 0.5f;
        s.TickAll(1);
        RawClient raw(s);
        raw.Join(s);
        NetworkConnection* conn = Newest(host);
        ASSERT_NE(conn, nullptr);
        ASSERT_NE(conn->playerObject(), nullptr);
        const int id = conn->connectionId();
        RefuseNegatives(*conn, c.counts);
        const uint32_t mine = conn->playerObject()->GetComponent<NetworkIdentity>()->netId();
        LogCapture log(s.host().world());
        int sent = 0;
        for (int tick = 0; tick < 100 && !raw.closed; ++tick) {
            raw.SendRaw(RawClient::Repeat(AddMsg(mine, -1), 50));
            sent += 50;
            s.TickAll(1);
            raw.Poll();
        }
        s.TickAll(40);  // past an interval: the summaries are written
        raw.Poll();
        EXPECT_EQ(raw.closed, c.closes);
        if (c.closes) {
            EXPECT_EQ(raw.RefusedWith(), "too many refused commands");
            EXPECT_EQ(host.FindConnection(id), nullptr);
            EXPECT_EQ(host.closedStats().refused, static_cast<uint64_t>(host.refusalBurst) + 1);
            EXPECT_EQ(LinesWith(log, "closed after 41 refused commands"), 1u);
            EXPECT_LE(log.lines().size(), 30u) << sent << " sent";
        } else {
            ASSERT_NE(host.FindConnection(id), nullptr);
            EXPECT_EQ(host.FindConnection(id)->stats().refused, static_cast<uint64_t>(sent));
            EXPECT_LE(log.lines().size(), 40u) << sent << " sent";  // 20 lines, then one summary an interval
        }
        EXPECT_EQ(LinesWith(log, "CmdAdd refused: -1"), 20u);
        // The honest client did not notice.
        EXPECT_TRUE(s.client(0).session().isClientConnected());
    }
}

TEST(NetRefusals, PeerTextInARefusalLineIsEscaped) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a new line and a forged line", "hi\n[12:00:00] [server] [info] Alice joined", "hi\\n[12:00:00] [server]"},
        {"terminal escapes", "\x1b[2J\x07", "\\e[2J\\x07"},
        {"a NUL and a CR", std::string("a\0b\rc", 5), "a\\x00b\\rc"},
        {"bytes that are no UTF-8", "\xff\xc3(", "\\xFF\\xC3("},
        {"C1 and direction controls", "\xc2\x9b" "31m\xe2\x80\xae" "txt", "\\u{009B}31m\\u{202E}txt"},
        {"a backslash is doubled", "\\x1b", "\\\\x1b"},
        {"multi-byte text is kept", "gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93", "gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93"},
    };
    TestSession s{.clients = 1, .playerTemplate = "probe/player"};
    s.TickAll(1);
    NetworkSession& host = s.host().session();
    NetworkConnection* conn = Newest(host);
    ASSERT_NE(conn, nullptr);
    LogCapture log(s.host().world());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        World::Scope scope(s.host().world());
        host.RefuseCommand(*conn, c.what, "refused: " + c.text, false);
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string line = log.lines()[0];
        EXPECT_FALSE(HasRawControl(line)) << line;
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
    }
    // A long text is cut, saying how long it was.
    log.Clear();
    World::Scope scope(s.host().world());
    host.RefuseCommand(*conn, "long", std::string(5000, 'x'), false);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_LT(log.lines()[0].size(), 500u);
    EXPECT_NE(log.lines()[0].find("(5000 bytes)"), std::string::npos);
}

// Over real sockets: the budget is kept by the address, so a client that reconnects is refused
// on arrival until it has earned a refusal back, and a flood with reconnects writes few lines.
TEST(NetRefusals, AFloodOverEnetClosesTheConnectionAndReconnectingDoesNotResetTheBudget) {
    TestSession s{.clients = 1,
                  .playerTemplate = "probe/player",
                  .enet = true,
                  .makeSession = [](SceneObject& o) -> NetworkSession& {
                      auto& session = o.AddComponent<NetworkSession>();
                      session.messageRate = 0;
                      session.refusalRate = 1.0f;
                      session.refusalBurst = 20.0f;
                      return session;
                  }};
    NetworkSession& host = s.host().session();
    s.TickAll(1);
    auto clock = [&] { return s.host().world().clock().realtimeSinceStartup(); };
    LogCapture log(s.host().world());
    auto joined = [&](RawClient& raw) {
        if (!PumpUntil(s, {&raw}, [&] { return raw.connected || raw.closed; })) return (NetworkConnection*)nullptr;
        raw.Hello();
        raw.Ready();
        if (!PumpUntil(s, {&raw}, [&] {
                NetworkConnection* c = Newest(host);
                return raw.closed || (c && c->playerObject());
            }))
            return (NetworkConnection*)nullptr;
        return raw.closed ? nullptr : Newest(host);
    };
    const double start = clock();
    uint64_t refusedBeforeClose = 0;
    {
        RawClient raw(std::make_unique<EnetTransport>(), "127.0.0.1", s.state->port);
        NetworkConnection* conn = joined(raw);
        ASSERT_NE(conn, nullptr);
        RefuseNegatives(*conn);
        const uint32_t mine = conn->playerObject()->GetComponent<NetworkIdentity>()->netId();
        const int id = conn->connectionId();
        ASSERT_TRUE(PumpUntil(s, {&raw}, [&] {
            if (!raw.closed) raw.t->Send(0, Channel::Reliable, RawClient::Repeat(AddMsg(mine, -1), 20));
            return raw.closed;
        }));
        EXPECT_EQ(raw.RefusedWith(), "too many refused commands");
        EXPECT_NE(log.Count("connection " + std::to_string(id) + " from 127.0.0.1: closed after 21 refused commands"), 0u);
        refusedBeforeClose = host.closedStats().refused;
    }
    EXPECT_EQ(refusedBeforeClose, 21u);
    // At once again: the address has no refusal left.
    {
        RawClient again(std::make_unique<EnetTransport>(), "127.0.0.1", s.state->port);
        ASSERT_TRUE(PumpUntil(s, {&again}, [&] { return again.closed; }));
        EXPECT_EQ(again.RefusedWith(), "too many refused or malformed messages from 127.0.0.1; try again later");
    }
    // Reconnecting and flooding for two seconds: each time half the budget is back, that half
    // gets through, no more.
    const auto floodUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int connections = 0;
    while (std::chrono::steady_clock::now() < floodUntil) {
        RawClient raw(std::make_unique<EnetTransport>(), "127.0.0.1", s.state->port);
        ++connections;
        NetworkConnection* conn = joined(raw);
        if (!conn) continue;
        RefuseNegatives(*conn);
        const uint32_t mine = conn->playerObject()->GetComponent<NetworkIdentity>()->netId();
        PumpUntil(s, {&raw}, [&] {
            if (!raw.closed) raw.t->Send(0, Channel::Reliable, RawClient::Repeat(AddMsg(mine, -1), 20));
            return raw.closed;
        });
    }
    // The server's own clock: the session's worlds run faster than real time.
    const double seconds = clock() - start;
    EXPECT_LE(host.closedStats().refused, refusedBeforeClose + static_cast<uint64_t>(seconds * 1.0 + 11));
    EXPECT_LE(log.lines().size(), 40 + static_cast<size_t>(4 * seconds)) << connections << " connections in " << seconds << " s\n" << Tail(log);
    for (const auto& l : log.lines()) EXPECT_FALSE(HasRawControl(l)) << l;
    std::printf("refusal flood over ENet: %llu refusals before the close, %d reconnects, %zu log lines in %.1f s\n",
                static_cast<unsigned long long>(refusedBeforeClose), connections, log.lines().size(), seconds);
    // The honest client did not notice.
    EXPECT_TRUE(s.client(0).session().isClientConnected());
}

// A connection closed for malformed messages leaves its address waiting too: a reconnect does
// not start the count again.
TEST(NetRefusals, AnAddressClosedForMalformedMessagesIsRefusedWhenItComesStraightBack) {
    TestSession s{.clients = 0, .enet = true};
    s.TickAll(1);
    RawClient raw(std::make_unique<EnetTransport>(), "127.0.0.1", s.state->port);
    ASSERT_TRUE(PumpUntil(s, {&raw}, [&] { return raw.connected; }));
    raw.Hello();
    ASSERT_TRUE(PumpUntil(s, {&raw}, [&] {
        if (!raw.closed) raw.SendRaw({0x02, 0xEE});  // one message of an unknown kind
        return raw.closed;
    }));
    EXPECT_EQ(raw.RefusedWith(), "too many malformed or refused messages");
    RawClient again(std::make_unique<EnetTransport>(), "127.0.0.1", s.state->port);
    ASSERT_TRUE(PumpUntil(s, {&again}, [&] { return again.closed; }));
    EXPECT_EQ(again.RefusedWith(), "too many refused or malformed messages from 127.0.0.1; try again later");
}

// ---- connections still joining -----------------------------------------------------------

TEST(NetJoining, ConnectionsThatNeverSayHelloDoNotTakeThePlayerSlots) {
    struct Case {
        const char* what;
        int maxUnready;
        int silent;      // raw connections that never say hello
        int keptSilent;  // of those, held until their hello deadline
        bool honestJoins;
    };
    const Case cases[] = {
        {"fewer than the cap", 4, 3, 3, true},
        // Joining places are shared: a full cap keeps everyone waiting for the hello deadline.
        {"more than the cap", 3, 6, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSession s{.clients = 0, .maxConnections = 2};  // the host's own and one player
        NetworkSession& host = s.host().session();
        host.maxUnreadyConnections = c.maxUnready;
        host.maxUnreadyPerAddress = 0;  // the in-memory transport has no addresses
        host.handshakeTimeout = 30.0f;  // not within this test
        s.TickAll(1);
        LogCapture log(s.host().world());
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int i = 0; i < c.silent; ++i) silent.push_back(std::make_unique<RawClient>(s));
        s.TickAll(3);
        int closed = 0;
        for (auto& r : silent) {
            r->Poll();
            closed += r->closed ? 1 : 0;
            if (r->closed) {
                EXPECT_EQ(r->RefusedWith(), "too many connections are joining; try again shortly");
            }
        }
        EXPECT_EQ(c.silent - closed, c.keptSilent);
        if (!c.honestJoins) continue;
        // An honest client still gets the one player slot.
        TestPeer& honest = s.AddClient();
        EXPECT_TRUE(s.ClientReady(honest)) << honest.session().lastError();
        // And a second one is told the server is full: the slots are the players'.
        TestPeer& late = s.AddIdleClient();
        {
            World::Scope scope(late.world());
            ASSERT_TRUE(late.session().StartClient(s.hub().CreateTransport(), s.state->address, s.state->port));
        }
        EXPECT_TRUE(s.TickUntil([&] { return !late.session().isClientActive(); }, 100));
        EXPECT_EQ(late.session().lastError(), "the server is full");
    }
}

TEST(NetJoining, TheHelloDeadlineIsShorterThanTheJoinDeadlineAndClosesSilentConnections) {
    NetworkSession defaults;
    EXPECT_LT(defaults.handshakeTimeout, defaults.joinTimeout);
    TestSession s{.clients = 0};
    NetworkSession& host = s.host().session();
    host.handshakeTimeout = 0.2f;
    host.joinTimeout = 5.0f;
    host.maxUnreadyPerAddress = 0;
    s.TickAll(1);
    LogCapture log(s.host().world());
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<RawClient>(s));
    RawClient speaks(s);
    s.TickAll(1);
    speaks.Hello();
    EXPECT_TRUE(s.TickUntil([&] {
        for (auto& r : silent) {
            r->Poll();
            if (!r->closed) return false;
        }
        return true;
    }, 100));
    speaks.Poll();
    EXPECT_FALSE(speaks.closed);  // it said hello: the join deadline is its own
    EXPECT_EQ(log.Count("no hello within 0.2 s; closed"), 3u);
}

// Over real sockets from two more loopback addresses: silent peers up to the caps per address and
// in all, and none of them keeps an honest client out of a full-size server.
TEST(NetJoining, SilentEnetPeersFromTwoAddressesDoNotKeepAnHonestClientOut) {
    TestSession s{.clients = 0, .maxConnections = 3, .enet = true};
    NetworkSession& host = s.host().session();
    host.maxConnectionsPerAddress = 4;
    host.maxUnreadyPerAddress = 2;
    host.maxUnreadyConnections = 8;
    s.TickAll(1);
    // Each silent peer sends from its own loopback address.
    std::vector<std::unique_ptr<SilentEnetPeer>> silent;
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        for (int i = 0; i < 4; ++i) {
            silent.push_back(std::make_unique<SilentEnetPeer>(from, s.state->port));
            ASSERT_TRUE(silent.back()->ok()) << "cannot bind " << from;
        }
    auto serviceAll = [&] {
        for (auto& p : silent) p->Service();
    };
    ASSERT_TRUE(PumpUntil(s, {}, [&] {
        serviceAll();
        int settled = 0;
        for (auto& p : silent) settled += (p->connects > 0) ? 1 : 0;
        return settled == static_cast<int>(silent.size());
    }));
    PumpUntil(s, {}, [&] { serviceAll(); return false; }, 0.3);
    int held = 0;
    for (auto& p : silent) held += p->connected ? 1 : 0;
    EXPECT_EQ(held, 4);  // two of each address
    int unready = 0;
    for (auto* c : host.connections()) unready += c->holdsSlot() ? 0 : 1;
    EXPECT_EQ(unready, 4);
    // Two honest players take the two free slots (the host's own is the third).
    std::vector<std::unique_ptr<RawClient>> honest;
    for (int i = 0; i < 2; ++i) {
        honest.push_back(std::make_unique<RawClient>(std::make_unique<EnetTransport>(), "127.0.0.1", s.state->port));
        RawClient& h = *honest.back();
        ASSERT_TRUE(PumpUntil(s, {&h}, [&] { serviceAll(); return h.connected || h.closed; }));
        h.Hello();
        h.Ready();
        ASSERT_TRUE(PumpUntil(s, {&h}, [&] { serviceAll(); return h.Count(MsgKind::Welcome) > 0 || h.closed; }));
        PumpUntil(s, {&h}, [&] { serviceAll(); return false; }, 0.2);
        EXPECT_FALSE(h.closed) << h.RefusedWith();
    }
    int ready = 0;
    for (auto* c : host.connections()) ready += (!c->isLocal() && c->isReady()) ? 1 : 0;
    EXPECT_EQ(ready, 2);
}
