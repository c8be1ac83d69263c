// Match list and join requests per second in the service core: the in-memory table against a
// table shared in Redis by one and by three instances (requests spread over them in turn). Starts
// its own redis-server on a free port (or uses $VANTOR_REDIS=redis://HOST:PORT); the Redis cases
// are skipped without one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "../tests/matchmaking/redis_probe.h"
#include "matchmaking/match_service.h"
#include "matchmaking/match_store.h"

using namespace vantor::matchmaking;

namespace {

constexpr int kOpenMatches = 100;

struct NullOutput : ServiceOutput {
    std::vector<uint8_t> last;
    void Send(PeerId, uint8_t, std::vector<uint8_t> b) override { last = std::move(b); }
    void Close(PeerId, CloseCode, bool) override {}
};

// One redis-server for the whole run ($VANTOR_REDIS names another).
struct Redis {
    std::unique_ptr<vantor::testing::RedisProcess> process;
    std::string url;
    Redis() {
        if (const char* env = std::getenv("VANTOR_REDIS")) {
            url = env;
            return;
        }
        if (!vantor::testing::RedisProcess::Available()) return;
        process = std::make_unique<vantor::testing::RedisProcess>();
        if (process->ready()) url = process->url();
    }
};

Redis& SharedRedis() {
    static Redis r;
    return r;
}

ServiceConfig LoadConfig(int i) {
    ServiceConfig cfg;
    cfg.maxMatches = 100000;
    cfg.maxHostedPerPeer = 100000;
    cfg.maxHostedPerAddress = 100000;
    cfg.maxPendingJoinsPerAddress = 1 << 30;
    cfg.maxJoinedPerPeer = 1 << 30;
    cfg.maxSeatsPerAddress = 1 << 30;  // every join comes from one address
    cfg.pendingJoinTimeoutMs = int64_t{1} << 40;
    cfg.attachTimeoutMs = int64_t{1} << 40;
    cfg.requestsPerSecond = 1e12;
    cfg.requestBurst = 1e12;
    cfg.relayPort = static_cast<uint16_t>(7700 + i);
    cfg.instance = "bench-" + std::to_string(i);
    cfg.storeListCacheMs = 0;  // every listing reads the shared table: the worst case
    return cfg;
}

// `instances` cores (0: one core with the in-memory table), each with a host link (peer 1)
// and a guest link (peer 2), holding kOpenMatches public matches between them.
struct Cluster {
    std::vector<std::unique_ptr<NullOutput>> outs;
    std::vector<std::unique_ptr<MatchService>> cores;
    std::vector<uint64_t> matchIds;
    std::string skip;

    explicit Cluster(int instances) {
        const bool shared = instances > 0;
        if (shared && SharedRedis().url.empty()) {
            skip = "no redis-server (Debian package redis-server)";
            return;
        }
        for (int i = 0; i < std::max(1, instances); ++i) {
            outs.push_back(std::make_unique<NullOutput>());
            cores.push_back(std::make_unique<MatchService>(LoadConfig(i), *outs.back(), nullptr));
            if (shared) {
                std::string error;
                auto store = OpenMatchStore(SharedRedis().url, error);
                if (!store) {
                    skip = error;
                    return;
                }
                cores.back()->SetStore(std::move(store));
            }
            for (PeerId p : {1u, 2u}) {
                cores.back()->OnConnect(p, 1, p == 1 ? "10.0.0.1" : "10.0.0.2");
                cores.back()->OnReceive(p, 0, Encode(HelloMsg{}), 1);
            }
        }
        for (int i = 0; i < kOpenMatches; ++i) {
            size_t at = static_cast<size_t>(i) % cores.size();
            CreateMsg c{static_cast<uint32_t>(i), {"room " + std::to_string(i), 64, true, "", "", "", 0, 0}};
            cores[at]->OnReceive(1, 0, Encode(c), 1);
            auto a = DecodeAnswer(MsgType::CreateAnswer, outs[at]->last);
            if (a && a->ok) matchIds.push_back(a->match.networkId);
        }
    }
    ~Cluster() {
        for (auto& c : cores) c->Shutdown();
    }
};

void BM_List(benchmark::State& state) {
    Cluster c(static_cast<int>(state.range(0)));
    if (!c.skip.empty()) return state.SkipWithError(c.skip.c_str());
    ListMsg list{1, {}};
    list.req.pageSize = 20;
    auto bytes = Encode(list);
    size_t turn = 0, listed = 0;
    for (auto _ : state) {
        size_t at = turn++ % c.cores.size();
        c.cores[at]->OnReceive(2, 0, bytes, 2);
        auto a = DecodeListAnswer(c.outs[at]->last);
        listed += a ? a->matches.size() : 0;
    }
    if (listed != 20 * static_cast<size_t>(state.iterations())) state.SkipWithError("a list came back short");
    state.SetItemsProcessed(state.iterations());
}

void BM_Join(benchmark::State& state) {
    Cluster c(static_cast<int>(state.range(0)));
    if (!c.skip.empty()) return state.SkipWithError(c.skip.c_str());
    size_t turn = 0, admitted = 0;
    for (auto _ : state) {
        size_t at = turn % c.cores.size();
        // With several instances most joins reach a match another instance carries.
        JoinMsg j{1, {c.matchIds[(turn * 7 + 1) % c.matchIds.size()], "", "", "", 0, 0}};
        ++turn;
        c.cores[at]->OnReceive(2, 0, Encode(j), 2);
        auto a = DecodeAnswer(MsgType::JoinAnswer, c.outs[at]->last);
        admitted += a && a->ok ? 1 : 0;
    }
    if (admitted != static_cast<size_t>(state.iterations())) state.SkipWithError("a join was refused");
    state.SetItemsProcessed(state.iterations());
}

// Argument: 0 = in-memory table, 1 or 3 = instances sharing Redis.
// Wall time: the wait for Redis is part of a request's cost.
BENCHMARK(BM_List)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Join)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
