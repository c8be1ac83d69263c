// Character costs: server-controlled characters walking with their motors on a flat ground,
// and the traffic of a full match of walking players through a server over real ENet.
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
using net::NetworkConnection;
using net::NetworkSession;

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

// A dedicated server and 64 clients over real ENet on 127.0.0.1, one process, each client's
// character a shipped preset (scout, medic, builder in turn) walking on a flat ground. The
// counters are what one client receives per second of play: on the UDP wire (UDP and IPv4
// headers included) and in the session layer, and the wire bytes per transform update received.
void BM_WalkingPlayersOverEnet(benchmark::State& state) {
    SetLogLevel("warn");
    RegisterGameTypes();
    const int clients = static_cast<int>(state.range(0));
    static const char* kPresets[] = {"characters/scout", "characters/medic", "characters/builder"};
    net::testing::TestSession s{.clients = 0,
                                .dedicated = true,
                                .spawnable = {kPresets[0], kPresets[1], kPresets[2]},
                                .maxConnections = clients,
                                .enet = true,
                                .enetOptions = {.throttleUnreliable = false},
                                .setup =
                                    [](World& w) {
                                        SceneObject& ground = w.CreateObject("Ground");
                                        ground.transform().SetPosition({0, -0.5f, 0});
                                        ground.AddComponent<physics::BoxCollider>().size = {2000, 1, 2000};
                                    },
                                .makeSession = [](SceneObject& o) -> NetworkSession& {
                                    auto& session = o.AddComponent<NetworkSession>();
                                    session.maxConnectionsPerAddress = 0;  // every bot is on 127.0.0.1
                                    return session;
                                },
                                .readyFrames = 4000};
    s.Start();
    World& server = s.host().world();
    std::vector<Ref<SceneObject>> own;
    for (int i = 0; i < clients; ++i) {
        net::testing::TestPeer& c = s.AddClient();
        NetworkConnection* conn = nullptr;
        for (NetworkConnection* sc : s.host().session().connections())
            if (!conn || sc->connectionId() > conn->connectionId()) conn = sc;
        if (!conn) {
            state.SkipWithError("a client did not join");
            return;
        }
        const std::string id = std::to_string(conn->connectionId());
        const Vec3 at(2.0f * static_cast<float>(i % 8 - 4), 0.1f, 2.0f * static_cast<float>(i / 8 - 4));
        SceneObject* obj = nullptr;
        {
            World::Scope scope(server);
            obj = s.host().session().SpawnTemplate(TemplateRef{kPresets[i % 3]}, at, QuatIdentity(), conn);
            if (obj) {
                s.host().session().ReplacePlayerForConnection(*conn, *obj);
                obj->GetComponent<CharacterSystem>()->ID = id;
            }
        }
        {
            World::Scope scope(c.world());
            auto& gm = c.world().CreateObject("GameManager").AddComponent<GameManager>();
            gm.PlayerID = id;
            Vantor::gameManager = &gm;
        }
        s.TickUntil([&] { return bool(c.Player()); }, 500);
        own.emplace_back(c.Player().get());
    }
    s.TickAll(50);

    auto sum = [&](auto&& of) {
        double total = 0;
        for (size_t i = 0; i < s.clientCount(); ++i) total += double(of(s.client(i).session()));
        return total;
    };
    auto wire = [](NetworkSession& cs) { return cs.clientTransport()->WireBytesReceived(); };
    auto session = [](NetworkSession& cs) {
        const auto& st = cs.clientConnection()->stats();
        return st.channel[0].bytesReceived + st.channel[1].bytesReceived;
    };
    // Transforms are the only calls on the unreliable channel.
    auto transforms = [](NetworkSession& cs) { return cs.clientConnection()->stats().channel[1].messagesReceived; };
    const double wire0 = sum(wire), session0 = sum(session), transforms0 = sum(transforms);
    int64_t frames = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < own.size(); ++i) {
            SceneObject* o = own[i].get();
            if (!o) continue;
            World::Scope scope(s.client(i).world());
            if (auto* motor = o->GetComponent<CharacterMotor>()) motor->inputMoveDirection = {0, 0, 0.7f};
        }
        s.TickAll(1);
        if (++frames % 500 == 0) {  // back to the start before leaving the ground
            state.PauseTiming();
            for (size_t i = 0; i < own.size(); ++i)
                if (SceneObject* o = own[i].get()) {
                    World::Scope scope(s.client(i).world());
                    o->transform().Translate({0, 0, -25.0f});
                }
            state.ResumeTiming();
        }
    }
    const double clientSeconds = double(s.clientCount()) * double(frames) * double(s.dt);
    const double updates = sum(transforms) - transforms0;
    state.counters["players"] = double(own.size());
    state.counters["wire_bytes_per_s_per_client"] = (sum(wire) - wire0) / clientSeconds;
    state.counters["session_bytes_per_s_per_client"] = (sum(session) - session0) / clientSeconds;
    state.counters["transform_updates_per_s_per_client"] = updates / clientSeconds;
    state.counters["wire_bytes_per_transform_update"] = updates > 0 ? (sum(wire) - wire0) / updates : 0.0;
}
BENCHMARK(BM_WalkingPlayersOverEnet)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(500);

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
