// AI costs on the server in Greyfield: a horde of shipped walkers chasing players over the
// level's navigation mesh (one iteration is one server frame), and the crowd step alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/random.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/register.h"
#include "game/world/ai_controller.h"
#include "game/world/enemy_spawner.h"
#include "nav/nav_mesh.h"
#include "nav/nav_mesh_agent.h"
#include "net/memory_transport.h"
#include "net/network_session.h"

namespace {

using namespace vantor;
using namespace vantor::game;

// Measures two server costs on the same level: a whole frame with a chasing horde, and the crowd
// step alone. Each benchmark function builds its own world here, with the navigation mesh ready
// and the level's spawners removed, and takes its starting points from MeshGrid. The horde
// benchmark spawns players and walkers through a network session and times World::Tick; the crowd
// benchmark creates bare agents and times UpdateCrowd. Both first run untimed steps, so that the
// timed loop sees agents already under way.
std::unique_ptr<World> Greyfield() {
    SetLogLevel("error");
    RegisterGameTypes();
    WorldOptions o;
    o.name = "bench-server";
    o.assetsDir = VANTOR_ASSETS_DIR;
    o.drawsNothing = true;  // as the dedicated server runs
    auto world = std::make_unique<World>(std::move(o));
    // This scope ends when the function returns, so each benchmark opens its own on the world it
    // receives.
    World::Scope scope(*world);
    world->LoadScene("greyfield");
    // Asked for here, so the cost of building the mesh falls in the setup and not in a timed
    // frame.
    nav::NavMeshSystem::Get(*world).EnsureBuilt();
    // A fixed horde: the level's own spawners stay out of it.
    for (EnemySpawner* sp : world->FindObjectsOfType<EnemySpawner>()) world->Destroy(sp->object());
    return world;
}

// Points of the level's mesh on a grid around the village, `count` of them.
std::vector<Vec3> MeshGrid(World& world, int count, float spacing) {
    nav::NavMeshSystem& nav = nav::NavMeshSystem::Get(world);
    std::vector<Vec3> out;
    // The grid is two cells wider than count needs, which leaves spares for points that miss the
    // mesh: 64 points give ceil(8) + 2 = 10, so 100 cells are tried for 64 hits. If too few hit,
    // the result is shorter than count.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(count)))) + 2;
    for (int i = 0; i < side * side && static_cast<int>(out.size()) < count; ++i) {
        // Remainder and quotient turn i into column and row, centred near x 35, z 20. With side 10
        // and spacing 22 the columns run from 35 - 5 * 22 = -75 to 35 + 4 * 22 = 123. The height
        // of 10 is only where the search starts; the point kept is the one found on the mesh.
        const Vec3 at(35.0f + spacing * static_cast<float>(i % side - side / 2), 10.0f,
                      20.0f + spacing * static_cast<float>(i / side - side / 2));
        nav::NavMeshHit hit;
        if (nav.SamplePosition(at, hit, 20.0f)) out.push_back(hit.position);
    }
    return out;
}

// 1,000 walkers (the shipped template, rushing) around 64 players who walk in circles; the
// server runs everything a frame holds: AI steps, agents, motors, physics, replication.
void BM_AIHordeServerFrame(benchmark::State& state) {
    auto world = Greyfield();
    World::Scope scope(*world);
    // The very large HP keeps the players alive through the run, so the walkers do not run out of
    // targets.
    world->templates().Define("bench/player", R"({"name": "Player", "tag": "Player", "components": [
        {"type": "NetworkIdentity"}, {"type": "DamageManager", "HP": 1000000000, "HPmax": 1000000000}],
        "children": [{"name": "Body", "position": [0, 1.1, 0], "components": [
            {"type": "CapsuleCollider", "isTrigger": true, "radius": 0.3, "height": 1.6}, {"type": "HitMark"}]}]})");
    // An in-memory transport keeps real sockets, and their timing, out of the measurement.
    auto hub = net::MemoryHub::Create();
    auto& session = world->CreateObject("Session").AddComponent<NetworkSession>();
    session.RegisterSpawnable(TemplateRef{"bench/player"});
    session.RegisterSpawnable(TemplateRef{"characters/walker"});
    if (!session.StartServer(hub->CreateTransport())) {
        // SkipWithError marks the run as failed but does not leave the function, so the return has
        // to follow.
        state.SkipWithError("server did not start");
        return;
    }
    const int zombies = static_cast<int>(state.range(0));
    const int players = static_cast<int>(state.range(1));
    std::vector<Vec3> centres = MeshGrid(*world, players, 22.0f);
    std::vector<SceneObject*> targets;
    // Target k belongs to centre k. The frame step below relies on this pairing when it moves each
    // player around its own centre.
    for (const Vec3& c : centres) targets.push_back(session.SpawnTemplate(TemplateRef{"bench/player"}, c, QuatIdentity()));
    Random& random = world->random();
    nav::NavMeshSystem& nav = nav::NavMeshSystem::Get(*world);
    int made = 0;
    // Allows four tries per walker, 4000 for 1000, so the loop ends even where the mesh has few
    // free places. Stepping through the centres with i spreads the horde evenly, about 16 walkers
    // to each of 64 players; a failed try simply moves on to the next centre.
    for (int i = 0; made < zombies && i < zombies * 4; ++i) {
        const Vec3 c = centres[static_cast<size_t>(i) % centres.size()];
        nav::NavMeshHit hit;
        if (!nav.SamplePosition(c + Vec3(random.Range(-12.0f, 12.0f), 0, random.Range(-12.0f, 12.0f)), hit, 3.0f))
            continue;
        SceneObject* z = session.SpawnTemplate(TemplateRef{"characters/walker"}, hit.position, QuatIdentity());
        if (!z) continue;
        if (auto* ai = z->GetComponent<AIController>()) ai->RushMode = true;

        ++made;
    }
    // A smaller horde would give a faster figure that could not be compared with other runs, so
    // falling short fails the benchmark.
    if (made < zombies) {
        state.SkipWithError("not every walker found a place on the mesh");
        return;
    }
    double t = 0;
    auto frame = [&] {
        // Moves on by the same 0.02 s as the tick, so the players' path does not depend on the
        // speed of the machine. At 0.3 radians per second on a circle of radius 4 they walk at 1.2
        // units per second, and adding k starts each one radian after the one before.
        t += 0.02;
        for (size_t k = 0; k < targets.size(); ++k) {
            const float a = static_cast<float>(t * 0.3 + static_cast<double>(k));
            targets[k]->transform().SetPosition(centres[k] + Vec3(4.0f * std::cos(a), 0, 4.0f * std::sin(a)));
        }
        world->Tick(0.02f);
    };
    // 100 frames of 0.02 s are two simulated seconds, run before timing starts.
    for (int i = 0; i < 100; ++i) frame();  // get the chase going
    for (auto _ : state) frame();
    state.counters["agents"] = static_cast<double>(nav.agentCount());
    session.StopServer();
}
// The fixed 60 iterations cover the same 1.2 simulated seconds of the chase in each run, where the
// library would otherwise choose the count by speed. Real time is used so that work done on other
// threads counts as well.
BENCHMARK(BM_AIHordeServerFrame)->Args({1000, 64})->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// The crowd step alone for N agents crossing the level, each sent on when it arrives.
void BM_CrowdUpdate(benchmark::State& state) {
    auto world = Greyfield();
    World::Scope scope(*world);
    const int n = static_cast<int>(state.range(0));
    std::vector<Vec3> points = MeshGrid(*world, 64, 18.0f);
    std::vector<nav::NavMeshAgent*> agents;
    for (int i = 0; i < n; ++i) {
        SceneObject& obj = world->CreateObject("Agent");
        // Agents take the points in turn and start over when they run out, so with 128 agents and
        // 64 points two share each start.
        obj.transform().SetPosition(points[static_cast<size_t>(i) % points.size()]);
        auto& a = obj.AddComponent<nav::NavMeshAgent>();
        a.speed = 2.5f;
        a.radius = 0.35f;
        agents.push_back(&a);
    }
    // The world is ticked this once, after the agents are created and before they get
    // destinations. From here on the crowd step alone moves the simulation forward.
    world->Tick(0.02f);
    Random& random = world->random();
    auto sendOn = [&] {
        for (nav::NavMeshAgent* a : agents)
            if (!a->hasPath()) a->SetDestination(points[static_cast<size_t>(random.Range(0, static_cast<int>(points.size())))]);
    };
    nav::NavMeshSystem& nav = nav::NavMeshSystem::Get(*world);
    // 50 steps of 0.02 s, one simulated second, spread the agents out before timing starts.
    for (int i = 0; i < 50; ++i) {
        sendOn();
        nav.UpdateCrowd(0.02f);
    }
    for (auto _ : state) {
        // Choosing new destinations is kept out of the timing, so the figure holds the crowd step
        // and not the path requests. It still has to happen in each iteration, or agents that
        // arrive would stand idle and the measured load would shrink.
        state.PauseTiming();
        sendOn();
        state.ResumeTiming();
        nav.UpdateCrowd(0.02f);
    }
}
BENCHMARK(BM_CrowdUpdate)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
