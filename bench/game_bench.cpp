// Character costs: server-controlled characters walking with their motors on a flat ground,
// and the transform traffic of a full match of players through one host.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/random.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_manager.h"
#include "game/combat/fps_ray_active.h"
#include "game/combat/hit_mark.h"
#include "game/core/game_manager.h"
#include "game/core/vantor.h"
#include "game/register.h"
#include "net/testing/test_session.h"
#include "physics/character_controller.h"
#include "physics/collider.h"
#include "physics/physics_world.h"

namespace {

using namespace vantor;
using namespace vantor::game;

// N characters in lanes 2 m apart, each walking forward at its walking speed; one iteration is
// one frame of one physics step.
void BM_MotorsWalking(benchmark::State& state) {
    SetLogLevel("warn");
    RegisterGameTypes();
    World world("motors");
    World::Scope scope(world);
    physics::PhysicsWorld::Get(world);
    SceneObject& ground = world.CreateObject("Ground");
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<physics::BoxCollider>().size = {2000, 1, 2000};

    const int n = static_cast<int>(state.range(0));
    const int side = 32;
    std::vector<CharacterMotor*> motors;
    std::vector<Vec3> starts;
    for (int i = 0; i < n; ++i) {
        SceneObject& obj = world.CreateObject("Walker");
        const Vec3 at(2.0f * static_cast<float>(i % side - side / 2), 0, 2.0f * static_cast<float>(i / side - side / 2));
        obj.transform().SetPosition(at);
        auto& cc = obj.AddComponent<physics::CharacterController>();
        cc.center = {0, 0.9f, 0};
        cc.height = 1.8f;
        cc.radius = 0.35f;
        obj.AddComponent<CharacterSystem>();
        auto& motor = obj.AddComponent<CharacterMotor>();
        motor.IsServerControl = true;
        motor.inputMoveDirection = {0, 0, 0.7f};  // walking, as MoveTo gives it
        motors.push_back(&motor);
        starts.push_back(at);
    }
    for (int i = 0; i < 20; ++i) world.Tick(0.02f);  // settle and get going

    int64_t steps = 0;
    const uint64_t physicsBefore = physics::PhysicsWorld::Get(world).stepCount();
    for (auto _ : state) {
        world.Tick(0.02f);
        if (++steps % 2000 == 0) {  // 40 s at 3.5 m/s: back to the start before leaving the ground
            state.PauseTiming();
            for (size_t i = 0; i < motors.size(); ++i) motors[i]->transform().SetPosition(starts[i]);
            state.ResumeTiming();
        }
    }
    const double physicsSteps = double(physics::PhysicsWorld::Get(world).stepCount() - physicsBefore);
    state.counters["characters"] = double(n);
    state.counters["steps_per_frame"] = physicsSteps / double(state.iterations());
    state.counters["us_per_character_step"] =
        benchmark::Counter(physicsSteps * double(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    float speed = 0;
    for (auto* m : motors) speed += glm::length(Vec3(m->movement.velocity.x, 0, m->movement.velocity.z));
    state.counters["mean_speed"] = speed / static_cast<float>(motors.size());
}
BENCHMARK(BM_MotorsWalking)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 64 players (the host's own and 63 clients), each walking and sending its transform at 5 per
// second; the counter is what one client receives per second of play.
void BM_PlayerTransformsThroughHost(benchmark::State& state) {
    SetLogLevel("warn");
    RegisterGameTypes();
    const int clients = static_cast<int>(state.range(0));
    net::testing::TestSession s{.clients = clients,
                                .playerTemplate = "bench/player",
                                .maxConnections = clients + 1,
                                .setup =
                                    [](World& w) {
                                        w.templates().Define(
                                            "bench/player",
                                            R"({"name": "Player", "components": [{"type": "NetworkIdentity"},
                                                {"type": "CharacterSystem", "SendRate": 5}]})");
                                    },
                                .readyFrames = 2000};
    s.Start();
    std::vector<SceneObject*> own;
    for (auto* p : s.peers()) {
        NetworkConnection* conn = p->session().clientConnection();
        const std::string id = std::to_string(conn ? conn->connectionId() : -1);
        {
            World::Scope scope(p->world());
            auto& gm = p->world().CreateObject("GameManager").AddComponent<GameManager>();
            gm.PlayerID = id;
            Vantor::gameManager = &gm;
        }
        auto player = p->Player();
        if (auto onHost = s.host().Find(player)) {
            World::Scope scope(s.host().world());
            onHost.Get<CharacterSystem>()->ID = id;
        }
        own.push_back(player.get());
    }
    s.TickAll(20);

    // Bytes all clients received on one channel (0: state updates and reliable calls, 1: transforms).
    auto received = [&](int channel) {
        uint64_t bytes = 0;
        for (size_t i = 0; i < s.clientCount(); ++i)
            bytes += s.client(i).session().clientConnection()->stats().channel[channel].bytesReceived;
        return bytes;
    };
    const uint64_t before0 = received(0), before1 = received(1);
    int64_t frames = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < own.size(); ++i)
            if (own[i]) own[i]->transform().Translate({0.01f * static_cast<float>(i % 3), 0, 0.02f});
        s.TickAll(1);
        ++frames;
    }
    const double seconds = double(frames) * s.dt;
    const double clientSeconds = double(s.clientCount()) * seconds;
    const double ch0 = double(received(0) - before0) / clientSeconds;
    const double ch1 = double(received(1) - before1) / clientSeconds;
    state.counters["players"] = double(own.size());
    state.counters["bytes_per_s_per_client"] = ch0 + ch1;
    state.counters["channel0_bytes_per_s"] = ch0;
    state.counters["channel1_bytes_per_s"] = ch1;
}
BENCHMARK(BM_PlayerTransformsThroughHost)->Arg(63)->Unit(benchmark::kMillisecond)->Iterations(250);

// Damage rays on the server: 256 walkers (real template, three hit zones each) on a 16 x 16 grid,
// and 1,000 single rays per tick from shooters among them, each aimed at a random walker's body
// with some spread. One iteration is the rays of one tick plus the tick itself; the counters give
// the cost of one ray with its deliveries (hit zone, hit points and, with the second argument 1,
// the hit effect) and the tick.
void BM_DamageRaysPerServerTick(benchmark::State& state) {
    SetLogLevel("warn");
    RegisterGameTypes();
    const int rays = static_cast<int>(state.range(0));
    const bool effects = state.range(1) != 0;
    constexpr int kSide = 16;
    net::testing::TestSession s{.clients = 1, .spawnable = {"characters/walker"}};
    s.Start();
    World& w = s.host().world();
    std::vector<SceneObject*> walkers;
    {
        World::Scope scope(w);
        SceneObject& ground = w.CreateObject("Ground");
        ground.SetTag("scene");
        ground.transform().SetPosition({0, -0.5f, 0});
        ground.AddComponent<physics::BoxCollider>().size = {200, 1, 200};
    }
    for (int i = 0; i < kSide * kSide; ++i) {
        const Vec3 at(3.0f * static_cast<float>(i % kSide - kSide / 2), 0, 3.0f * static_cast<float>(i / kSide - kSide / 2));
        auto& o = s.host().Spawn("characters/walker", at);
        World::Scope scope(w);
        if (auto* dm = o->GetComponent<DamageManager>()) {
            dm->HPmax = 2000000000;
            dm->HP = 2000000000;
        }
        if (!effects)
            for (auto* zone : o->GetComponentsInChildren<HitMark>()) zone->HitFX = {};
        walkers.push_back(o.get());
    }
    s.TickAll(20);
    FPSRayActive* gun = nullptr;
    {
        World::Scope scope(w);
        gun = &w.CreateObject("Shooter").AddComponent<FPSRayActive>();
        gun->IgnoreTag = w.templates().Prototype("characters/scout").GetComponent<FPSRayActive>()->IgnoreTag;
    }
    Random rng(7);
    struct Shot {
        Vec3 origin, dir;
    };
    std::vector<Shot> shots;
    for (int i = 0; i < rays; ++i) {
        SceneObject* from = walkers[static_cast<size_t>(rng.Range(0, kSide * kSide))];
        SceneObject* to = walkers[static_cast<size_t>(rng.Range(0, kSide * kSide))];
        if (from == to) to = walkers[(static_cast<size_t>(i) * 37 + 1) % walkers.size()];
        const Vec3 origin = from->transform().position() + Vec3(0, 1.5f, 0) + Vec3(0.6f, 0, 0);
        const Vec3 aim = to->transform().position() + Vec3(rng.Range(-0.3f, 0.3f), rng.Range(0.3f, 1.7f), 0);
        shots.push_back({origin, glm::normalize(aim - origin)});
    }
    int64_t delivered = 0, ticks = 0;
    double rayNanos = 0;
    std::vector<Vec3> one(1);
    for (auto _ : state) {
        World::Scope scope(w);
        const auto t0 = std::chrono::steady_clock::now();
        for (const Shot& shot : shots) {
            one[0] = shot.dir;
            delivered += gun->ShootRay(shot.origin, one, 1, 120.0f, 1, "1", "") ? 1 : 0;
        }
        rayNanos += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        s.TickAll(1);
        ++ticks;
    }
    state.counters["characters"] = double(walkers.size());
    state.counters["rays_per_tick"] = rays;
    state.counters["us_per_ray"] = rayNanos / 1000.0 / double(ticks * rays);
    state.counters["hit_share"] = double(delivered) / double(ticks * rays);
    state.counters["ms_rays_per_tick"] = rayNanos / 1e6 / double(ticks);
}
BENCHMARK(BM_DamageRaysPerServerTick)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
