// Match-making load: creating and listing with 1,000 open matches (in the service core, and over
// ENet to a running service), and the round trip the relay adds against a direct ENet link.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "matchmaking/match_service.h"
#include "matchmaking/matchmaker_server.h"
#include "matchmaking/matchmaking_client.h"
#include "matchmaking/relay_transport.h"
#include "net/enet_transport.h"

using namespace vantor;
using namespace vantor::matchmaking;

namespace {

constexpr int kOpenMatches = 1000;

// Keeps just the newest message the service sent, whichever peer it was for, so an answer has to
// be decoded before the next request replaces it. Close requests are ignored.
struct CountingOutput : ServiceOutput {
    std::vector<uint8_t> last;
    void Send(PeerId, uint8_t, std::vector<uint8_t> b) override { last = std::move(b); }
    void Close(PeerId, CloseCode, bool) override {}
};

// Lifts the limits on matches, pending joins and request rate so that load from a single peer and
// address is not refused. The timeouts of 2^50 ms are some 35,000 years, so nothing expires during
// a run.
ServiceConfig LoadConfig() {
    ServiceConfig cfg;
    cfg.maxMatches = 100000;
    cfg.maxHostedPerPeer = 100000;
    cfg.maxHostedPerAddress = 100000;
    cfg.maxPendingJoinsPerAddress = 100000;
    cfg.pendingJoinTimeoutMs = int64_t{1} << 50;
    cfg.requestsPerSecond = 1e12;
    cfg.requestBurst = 1e12;
    cfg.attachTimeoutMs = int64_t{1} << 50;
    return cfg;
}

// A service core holding 1,000 advertised matches, with a greeted control link (peer 1).
struct FilledService {
    // Declared before svc because members are built in this order and svc is constructed with a
    // reference to it.
    CountingOutput out;
    MatchService svc{LoadConfig(), out, nullptr};
    FilledService() {
        svc.OnConnect(1, 1);
        // The link is greeted before it asks for anything; the creates below go out on this same
        // peer.
        svc.OnReceive(1, 0, Encode(HelloMsg{}), 1);
        for (int i = 0; i < kOpenMatches; ++i) {
            // Names run from room 0 to room 999; the filter case in BM_CoreListMatches depends on
            // exactly this numbering.
            CreateMsg c{static_cast<uint32_t>(i), {"room " + std::to_string(i), 8, true, "", "", "", 0, 0}};
            svc.OnReceive(1, 0, Encode(c), 1);
        }
    }
};

void BM_CoreCreateMatch(benchmark::State& state) {
    FilledService f;
    // Encoded once outside the loop, so building the create request is not timed.
    auto create = Encode(CreateMsg{1, {"fresh room", 8, true, "", "", "", 0, 0}});
    for (auto _ : state) {
        f.svc.OnReceive(1, 0, create, 2);
        // The drop needs the network id the service has just assigned, so the answer is decoded
        // inside the timed loop. One iteration is therefore a create, a decode and a drop
        // together.
        auto a = DecodeAnswer(MsgType::CreateAnswer, f.out.last);
        if (!a || !a->ok) state.SkipWithError("create refused");
        f.svc.OnReceive(1, 0, Encode(DropMsg{2, a ? a->match.networkId : 0}), 2);  // stay at 1,000 open
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["open_matches"] = static_cast<double>(f.svc.matchCount());
}
BENCHMARK(BM_CoreCreateMatch);

// Arg 0: first page of 50, no filter. Arg 1: a name filter that matches 111 of the 1,000.
void BM_CoreListMatches(benchmark::State& state) {
    FilledService f;
    ListMsg m{3, {}};
    m.req.pageSize = 50;
    // "ROOM 1" finds room 1, room 10 to 19 and room 100 to 199, which is 1 + 10 + 100 = 111
    // matches. The rooms are named in lower case, so that count also depends on the filter
    // ignoring case.
    m.req.nameFilter = state.range(0) ? "ROOM 1" : "";
    auto list = Encode(m);
    for (auto _ : state) {
        f.svc.OnReceive(1, 0, list, 2);
        // The answer is left undecoded, so the time is the service's own work of selecting and
        // encoding a page.
        benchmark::DoNotOptimize(f.out.last.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreListMatches)->Arg(0)->Arg(1);

// Password guesses from one address, one a second: what refusing one costs (no hashing),
// and how many an hour the slow-down and lock-out let through to the password check.
void BM_CoreGuessesLockedOut(benchmark::State& state) {
    ServiceConfig cfg = LoadConfig();
    // LoadConfig leaves the password policy alone; this case sets it explicitly, because the
    // policy's slow-down is the thing being measured.
    cfg.passwordPerAddress = AttemptPolicy{};
    // Refused guesses pile up by design here, so the limit on refusals is raised to about a
    // billion to keep the guessing link in use.
    cfg.maxRefusedRequests = 1 << 30;
    CountingOutput out;
    MatchService svc(cfg, out, nullptr);
    svc.OnConnect(1, 1, "198.51.100.1");
    svc.OnReceive(1, 0, Encode(HelloMsg{}), 1);
    svc.OnReceive(1, 0, Encode(CreateMsg{1, {"vault", 8, true, "right", "", "", 0, 0}}), 1);
    // Taken out now, since the next message sent through out replaces last. An answer that does
    // not decode falls back to a default AnswerMsg and its networkId.
    auto id = DecodeAnswer(MsgType::CreateAnswer, out.last).value_or(AnswerMsg{}).match.networkId;
    // The guesser comes from a different address than the match's host, so a per-address count of
    // wrong passwords applies to it alone.
    svc.OnConnect(2, 1, "203.0.113.1");
    svc.OnReceive(2, 0, Encode(HelloMsg{}), 1);
    auto guess = Encode(JoinMsg{2, {id, "guess", "", "", 0, 0}});
    // Simulated time in milliseconds, handed to the service with each request, so hours of
    // guessing pass without any waiting.
    int64_t now = 1;
    for (auto _ : state) {
        now += 1000;  // one guess a second, faster than the slow-down allows
        svc.OnReceive(2, 0, guess, now);
    }
    state.SetItemsProcessed(state.iterations());
    // Wrong passwords that reached the check, scaled from simulated time to an hour of 3.6e6 ms.
    // After 7,200 guesses now is 7,200,001, so 20 checked passwords would give about 10 an hour.
    state.counters["checked_per_hour"] = static_cast<double>(svc.stats().wrongPasswords) * 3.6e6 / static_cast<double>(now);
}
BENCHMARK(BM_CoreGuessesLockedOut);

// A real service on a loopback port, served by its own thread.
struct RunningService {
    std::unique_ptr<MatchmakerServer> server;
    // Shared between the owner and the serving thread, hence atomic; Run takes it and the
    // destructor sets it.
    std::atomic<bool> stop{false};
    std::thread thread;
    RunningService() {
        ServerOptions opt;
        // Port 0 lets the system pick a free one, which callers read back through port() once the
        // server has started.
        opt.port = 0;
        opt.service = LoadConfig();
        server = std::make_unique<MatchmakerServer>(opt, nullptr);
        // If the start fails no thread is launched, which is why the destructor tests joinable
        // before joining.
        if (!server->Start()) return;
        thread = std::thread([this] { server->Run(stop); });
    }
    ~RunningService() {
        // The order matters: raise the flag, wait for Run to return, then stop the server, so that
        // Stop does not run while the other thread is still inside it.
        stop = true;
        if (thread.joinable()) thread.join();
        server->Stop();
    }
    uint16_t port() const { return server->port(); }
};

// Polls the client without sleeping until done() holds or the time is up. done() is tested before
// the deadline, so a condition met by the last poll still counts, and one that already holds
// returns true without polling.
template <class F>
bool PollUntil(F done, EnetMatchmakingClient& c, int timeoutMs = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        c.Poll();
    }
    return true;
}

// Requests over ENet, 50 in flight at a time, against a service holding 1,000 matches.
// Arg 0: create (then drop, to stay at 1,000). Arg 1: list a page of 50.
void BM_ServiceRequestsOverEnet(benchmark::State& state) {
    RunningService svc;
    EnetMatchmakingClient filler("127.0.0.1", svc.port());
    int made = 0;
    for (int i = 0; i < kOpenMatches; ++i) {
        filler.CreateMatch({"room " + std::to_string(i), 8, true, "", "", "", 0, 0},
                           [&](bool ok, const std::string&, const net::MatchInfo&) { made += ok; });
        // Keeps the filling in bounds: at 200 unanswered creates it polls until fewer than 100
        // remain. The result can be ignored because the check after the loop requires all 1,000.
        if (filler.pending() >= 200) PollUntil([&] { return filler.pending() < 100; }, filler);
    }
    // Refused creates add nothing to made, so even one of them makes this wait run its full 20
    // seconds and skip the benchmark.
    if (!PollUntil([&] { return made == kOpenMatches; }, filler, 20000)) {
        state.SkipWithError("could not fill the service");
        return;
    }
    EnetMatchmakingClient c("127.0.0.1", svc.port());
    constexpr int kBatch = 50;
    bool creating = state.range(0) == 0;
    for (auto _ : state) {
        int answered = 0;
        for (int i = 0; i < kBatch; ++i) {
            if (creating) {
                c.CreateMatch({"fresh", 8, true, "", "", "", 0, 0}, [&](bool ok, const std::string&, const net::MatchInfo& m) {
                    // Every create answer counts, accepted or not. The drop that follows is not
                    // waited for, so the number of open matches can stand a little above 1,000 for
                    // a while.
                    ++answered;
                    if (ok) c.DropConnection(m.networkId, nullptr);
                });
            } else {
                net::ListMatchesRequest req;
                req.pageSize = 50;
                c.ListMatches(req, [&](bool ok, const std::string&, const std::vector<net::MatchSummary>& l) {
                    // Just a full page of 50 counts as an answer; a failed or short listing leaves
                    // the batch incomplete and shows up below as missing answers.
                    answered += (ok && l.size() == 50) ? 1 : 0;
                });
            }
        }
        if (!PollUntil([&] { return answered == kBatch; }, c)) {
            state.SkipWithError("answers missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// The service works on its own thread, so wall time is used; the CPU time of this thread would
// leave its share out.
BENCHMARK(BM_ServiceRequestsOverEnet)->Arg(0)->Arg(1)->UseRealTime();

using Kind = net::TransportEvent::Kind;

// One reliable 32-byte message from client to host and back, polling both ends.
bool PingPong(net::Transport& host, net::ConnectionId conn, net::Transport& client,
              std::vector<net::TransportEvent>& scratch) {
    static const std::vector<uint8_t> msg(32, 0x42);
    client.Send(0, net::Channel::Reliable, msg);
    client.Flush();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool echoed = false;
    while (std::chrono::steady_clock::now() < until) {
        // Both ends share this buffer, so it is emptied before each poll; otherwise the host's
        // incoming message would be taken for the client's echo.
        scratch.clear();
        host.Poll(scratch);
        for (auto& e : scratch)
            if (e.kind == Kind::Data) {
                host.Send(conn, net::Channel::Reliable, e.data);
                host.Flush();
            }
        scratch.clear();
        client.Poll(scratch);
        // Any data event counts as the echo, without comparing its bytes. This works because one
        // message is under way at a time.
        for (auto& e : scratch)
            if (e.kind == Kind::Data) echoed = true;
        if (echoed) return true;
    }
    return false;
}

// Connects a host/client pair and returns the host's connection id for the client, or -1.
net::ConnectionId Pair(net::Transport& host, net::Transport& client) {
    net::ConnectionId conn = -1;
    bool clientUp = false;
    std::vector<net::TransportEvent> ev;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((conn < 0 || !clientUp) && std::chrono::steady_clock::now() < until) {
        ev.clear();
        host.Poll(ev);
        for (auto& e : ev)
            if (e.kind == Kind::Connected) conn = e.connection;
        ev.clear();
        client.Poll(ev);
        for (auto& e : ev)
            if (e.kind == Kind::Connected) clientUp = true;
        host.Flush();
        client.Flush();
        // A short pause between rounds leaves the processor to the service thread, which has to
        // carry the relay's side of the handshake.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Both ends must be up: if the client is not, the result is -1 even when the host has seen a
    // connection, and if the host saw none, conn is still -1.
    return clientUp ? conn : -1;
}

// Alternates a round trip through the relay with one over a direct ENet link, so both see
// the same machine state; reports both and what the relay adds.
void BM_RelayRoundTripVsDirect(benchmark::State& state) {
    RunningService svc;
    EnetMatchmakingClient mm("127.0.0.1", svc.port());
    net::MatchInfo hostInfo, guestInfo;
    bool created = false, joined = false;
    mm.CreateMatch({"bench", 4, true, "", "", "", 0, 0}, [&](bool ok, const std::string&, const net::MatchInfo& m) {
        created = ok;
        hostInfo = m;
    });
    // The callback fills hostInfo, and the join below needs its networkId, so the create must be
    // answered first.
    PollUntil([&] { return created; }, mm);
    EnetMatchmakingClient mm2("127.0.0.1", svc.port());
    mm2.JoinMatch({hostInfo.networkId, "", "", "", 0, 0}, [&](bool ok, const std::string&, const net::MatchInfo& m) {
        joined = ok;
        guestInfo = m;
    });
    PollUntil([&] { return joined; }, mm2);
    RelayHostTransport relayHost(hostInfo);
    RelayClientTransport relayClient(guestInfo);
    relayHost.Listen("", 0, 4);
    {
        std::vector<net::TransportEvent> ev;
        // The host has to be attached to the relay before the guest connects; polling is what
        // moves the attachment forward, for at most 5 seconds.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!relayHost.attached() && std::chrono::steady_clock::now() < until) relayHost.Poll(ev);
    }
    relayClient.Connect("", 0);
    net::ConnectionId relayConn = Pair(relayHost, relayClient);

    net::EnetTransport directHost, directClient;
    directHost.Listen("127.0.0.1", 0, 4);
    directClient.Connect("127.0.0.1", directHost.LocalPort());
    net::ConnectionId directConn = Pair(directHost, directClient);
    if (relayConn < 0 || directConn < 0) {
        state.SkipWithError("could not connect");
        return;
    }

    std::vector<net::TransportEvent> scratch;
    using clock = std::chrono::steady_clock;
    double relayNs = 0, directNs = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        bool a = PingPong(relayHost, relayConn, relayClient, scratch);
        auto t1 = clock::now();
        bool b = PingPong(directHost, directConn, directClient, scratch);
        auto t2 = clock::now();
        // A failed pair is left out of both sums, so the averages cover the same number of round
        // trips on each side.
        if (!a || !b) {
            state.SkipWithError("message lost");
            break;
        }
        relayNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        directNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ++n;
    }
    if (n > 0) {
        state.counters["relay_rtt_us"] = relayNs / n / 1000.0;
        state.counters["direct_rtt_us"] = directNs / n / 1000.0;
        // With averages of 150 us through the relay and 50 us direct, the relay adds 100 us and
        // the ratio is 50 / 150, about 0.33.
        state.counters["relay_added_us"] = (relayNs - directNs) / n / 1000.0;
        state.counters["ratio_vs_raw"] = directNs / relayNs;  // our rate over the direct rate
    }
    // The transports are shut down while the service is still running: svc was declared first, so
    // it is destroyed last.
    relayClient.Shutdown();
    relayHost.Shutdown();
    directClient.Shutdown();
    directHost.Shutdown();
}
BENCHMARK(BM_RelayRoundTripVsDirect)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
