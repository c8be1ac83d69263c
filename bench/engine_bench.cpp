// Engine core costs: one frame over many objects, and named message delivery.
#include <benchmark/benchmark.h>

#include "engine/world.h"

namespace {

// ClobberMemory makes the compiler treat memory as touched, so Update costs next to nothing yet
// still counts as work that cannot be dropped.
class Empty : public vantor::Component {
    VANTOR_COMPONENT(Empty, vantor::Component)
public:
    void Update() override { benchmark::ClobberMemory(); }
};

struct Ping {
    int value = 0;
};

class Receiver : public vantor::Component {
    VANTOR_COMPONENT(Receiver, vantor::Component)
public:
    int64_t sum = 0;
    void OnPing(const Ping& p) { sum += p.value; }
    static void Reflect(vantor::Reflector<Receiver>& r) { r.message("OnPing", &Receiver::OnPing); }
};

void BM_FrameOfObjects(benchmark::State& state) {
    vantor::World world("bench");
    vantor::SetLogLevel("warn");
    for (int i = 0; i < state.range(0); ++i) world.CreateObject("o").AddComponent<Empty>();
    // One untimed tick first, so anything the new objects cost on their first frame stays out of
    // the measurement.
    world.Tick(0.02f);
    for (auto _ : state) world.Tick(0.02f);
    state.counters["objects"] = double(state.range(0));
    // Rate plus invert gives the measured time divided by iterations times objects, in seconds:
    // 100 microseconds a frame over 10,000 objects is 1e-8, printed as 10n.
    state.counters["ns_per_object"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameOfObjects)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_MessageDelivery(benchmark::State& state) {
    vantor::World world("bench");
    auto& obj = world.CreateObject("target");
    auto& r = obj.AddComponent<Receiver>();
    obj.AddComponent<Empty>();  // a second component without the receiver, as on real objects
    const int64_t n = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < n; ++i) world.SendMessage(obj, "OnPing", Ping{1});
    }
    // Making the sum observable keeps the handler's additions from being dropped; each Ping
    // carries 1, so the sum grows by one per delivery.
    benchmark::DoNotOptimize(r.sum);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MessageDelivery)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
