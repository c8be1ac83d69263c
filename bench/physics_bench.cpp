// Physics and navigation throughput on a level of 2,000 boxes.
//   BM_Raycast        first-hit rays through PhysicsWorld vs raw Bullet rayTest (ratio_vs_raw)
//   BM_RaycastAll     all-hits rays, ours vs raw Bullet
//   BM_OverlapSphere  exact sphere overlaps
//   BM_Step           one physics step of the level with 200 dynamic crates
//   BM_Controllers    1,000 character controllers moved once (one physics step's worth)
//   BM_NavBuild       building the navigation mesh of the level
//   BM_Crowd          one crowd update of 200 agents
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "engine/world.h"
#include "nav/nav_mesh.h"
#include "nav/nav_mesh_agent.h"
#include "physics/character_controller.h"
#include "physics/collider.h"
#include "physics/physics_internal.h"
#include "physics/physics_world.h"
#include "physics/rigidbody.h"

namespace {

using namespace vantor;
using namespace vantor::physics;
using Clock = std::chrono::steady_clock;

constexpr int kBoxes = 2000;
constexpr float kHalf = 100.0f;  // the level spans -100..100 in x and z

// Owns one generated level and a set of rays to fire through it. The generator has a fixed seed,
// so repeated runs of a build measure the same boxes and the same rays. physics is a borrowed
// pointer to the PhysicsWorld of world and must not be used once world is gone.
struct Level {
    std::unique_ptr<World> world;
    PhysicsWorld* physics = nullptr;
    std::vector<Vec3> origins, directions;

    explicit Level(bool withFloor = true) {
        world = std::make_unique<World>();
        physics = &PhysicsWorld::Get(*world);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(-kHalf, kHalf), size(0.5f, 3.0f), yaw(0, 360);
        // The floor is 1 thick and centred at -0.5, which puts its top at y = 0. Each box is
        // centred at half its own height, so it stands on that plane: a height of 2 gives a centre
        // at 1 and a bottom at 0.
        if (withFloor) Add({0, -0.5f, 0}, {kHalf * 2, 1, kHalf * 2}, 0);
        for (int i = 0; i < kBoxes; ++i) {
            Vec3 s(size(rng), size(rng), size(rng));
            Add({pos(rng), s.y * 0.5f, pos(rng)}, s, yaw(rng));
        }
        physics->SyncTransforms();
        physics->Step(0.02f);
        // Rays start at most 80 from the centre on each axis and run nearly level, tilted down
        // more often than up. A pitch of -0.2 normalises to about -0.196, so from a height of 1
        // such a ray meets the floor after roughly 5 units unless a box stops it first. Nothing
        // keeps an origin from lying inside a box.
        std::uniform_real_distribution<float> h(0.2f, 2.5f), angle(0, 6.2831853f), pitch(-0.2f, 0.1f);
        // The count must stay a power of two and match the 4095 mask with which the benchmarks
        // wrap their index.
        for (int i = 0; i < 4096; ++i) {
            origins.emplace_back(pos(rng) * 0.8f, h(rng), pos(rng) * 0.8f);
            float a = angle(rng);
            directions.push_back(glm::normalize(Vec3(std::cos(a), pitch(rng), std::sin(a))));
        }
    }
    void Add(const Vec3& p, const Vec3& s, float yawDeg) {
        SceneObject& o = world->CreateObject("Box");
        o.transform().SetPosition(p);
        o.transform().SetRotation(EulerDegrees(0, yawDeg, 0));
        o.AddComponent<BoxCollider>().size = s;
    }
};

// Built on the first call and then reused, so the benchmarks that share it must only query it.
// Those that add objects or step the simulation build a Level of their own.
Level& SharedLevel() {
    static Level level;
    return level;
}

constexpr float kRayLength = 50.0f;

// Each side times its own batches, because the framework's clock covers both together. The ratio
// reduces to rawSec / oursSec: 2.0 s for ours against 1.5 s for raw gives 0.75, and a value above
// 1 means ours is faster.
void BM_Raycast(benchmark::State& state) {
    Level& L = SharedLevel();
    btDiscreteDynamicsWorld& raw = L.physics->bulletWorld();
    double oursSec = 0, rawSec = 0;
    size_t rays = 0, hitsOurs = 0, hitsRaw = 0, i = 0;
    const size_t batch = 256;
    auto ours = [&] {
        auto t0 = Clock::now();
        for (size_t k = 0; k < batch; ++k) {
            // i moves on only after both sides have run, so both trace the same 256 rays. The mask
            // wraps the index: at i = 4096 it is back at ray 0, after 16 batches.
            size_t j = (i + k) & 4095;
            RaycastHit hit;
            hitsOurs += L.physics->Raycast(L.origins[j], L.directions[j], hit, kRayLength);
        }
        oursSec += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto bare = [&] {
        auto t0 = Clock::now();
        for (size_t k = 0; k < batch; ++k) {
            size_t j = (i + k) & 4095;
            btVector3 from(L.origins[j].x, L.origins[j].y, L.origins[j].z);
            // Bullet takes an end point instead of a direction and a length. The directions are
            // unit vectors, so this point lies exactly kRayLength away, the reach given to
            // Raycast.
            Vec3 e = L.origins[j] + L.directions[j] * kRayLength;
            btVector3 to(e.x, e.y, e.z);
            btCollisionWorld::ClosestRayResultCallback cb(from, to);
            raw.rayTest(from, to, cb);
            hitsRaw += cb.hasHit();
        }
        rawSec += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    bool oursFirst = true;
    for (auto _ : state) {
        // Ours and raw alternate over the same rays, taking turns at going first (warm caches).
        if (oursFirst) {
            ours();
            bare();
        } else {
            bare();
            ours();
        }
        oursFirst = !oursFirst;
        rays += batch;
        i += batch;
    }
    state.counters["rays_per_s"] = rays / oursSec;
    state.counters["raw_rays_per_s"] = rays / rawSec;
    state.counters["ratio_vs_raw"] = (rays / oursSec) / (rays / rawSec);
    state.counters["hit_fraction"] = double(hitsOurs) / rays;
    // Both sides traced the same rays, so their totals must match for the ratio to mean anything.
    // Only the totals are compared, not the result of each ray.
    if (hitsOurs != hitsRaw) state.SkipWithError("ours and raw disagree on hits");
}
BENCHMARK(BM_Raycast)->MinTime(2.0);

void BM_RaycastAll(benchmark::State& state) {
    Level& L = SharedLevel();
    btDiscreteDynamicsWorld& raw = L.physics->bulletWorld();
    double oursSec = 0, rawSec = 0;
    size_t rays = 0, i = 0;
    // Kept outside the loop and passed to every call, while the raw side constructs a fresh
    // callback with its own result arrays for each ray.
    std::vector<RaycastHit> hits;
    const size_t batch = 256;
    auto ours = [&] {
        auto t0 = Clock::now();
        for (size_t k = 0; k < batch; ++k) {
            size_t j = (i + k) & 4095;
            L.physics->RaycastAll(L.origins[j], L.directions[j], hits, kRayLength);
        }
        oursSec += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto bare = [&] {
        auto t0 = Clock::now();
        for (size_t k = 0; k < batch; ++k) {
            size_t j = (i + k) & 4095;
            btVector3 from(L.origins[j].x, L.origins[j].y, L.origins[j].z);
            Vec3 e = L.origins[j] + L.directions[j] * kRayLength;
            btCollisionWorld::AllHitsRayResultCallback cb(from, btVector3(e.x, e.y, e.z));
            raw.rayTest(from, cb.m_rayToWorld, cb);
            // No hits are counted here, so this keeps the compiler from treating the raw result as
            // unused.
            benchmark::DoNotOptimize(cb.m_hitFractions.size());
        }
        rawSec += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            ours();
            bare();
        } else {
            bare();
            ours();
        }
        oursFirst = !oursFirst;
        rays += batch;
        i += batch;
    }
    state.counters["rays_per_s"] = rays / oursSec;
    state.counters["raw_rays_per_s"] = rays / rawSec;
    state.counters["ratio_vs_raw"] = (rays / oursSec) / (rays / rawSec);
}
BENCHMARK(BM_RaycastAll)->MinTime(2.0);

void BM_OverlapSphere(benchmark::State& state) {
    Level& L = SharedLevel();
    std::vector<Collider*> found;
    size_t n = 0, total = 0;
    for (auto _ : state) {
        total += L.physics->OverlapSphere(L.origins[n & 4095], 3.0f, found);
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.counters["overlaps_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    // The max avoids a division by zero if the loop never ran.
    state.counters["found_avg"] = double(total) / std::max<size_t>(n, 1);
}
BENCHMARK(BM_OverlapSphere)->MinTime(1.0);

// One physics step of the level with 200 dynamic crates resting or tumbling among the boxes.
void BM_Step(benchmark::State& state) {
    // A private level, since the crates would otherwise change what the query benchmarks see.
    Level L;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-kHalf * 0.9f, kHalf * 0.9f);
    for (int i = 0; i < 200; ++i) {
        SceneObject& o = L.world->CreateObject("Crate");
        o.transform().SetPosition({pos(rng), 5.0f, pos(rng)});
        o.AddComponent<BoxCollider>();
        o.AddComponent<Rigidbody>().mass = 10;
    }
    // Half a simulated second passes untimed, so the drop from y = 5 is under way before
    // measuring. Timed steps carry on from there; the crates are not reset between iterations.
    for (int k = 0; k < 25; ++k) L.physics->Step(0.02f);
    for (auto _ : state) L.physics->Step(0.02f);
}
BENCHMARK(BM_Step)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Closest-hit sweep that ignores one collision object. A sweep starting at a controller's position
// begins inside that controller's own shape and would report it as the hit. The base test still
// applies the collision group and mask filters. me is borrowed and must outlive the sweep.
struct NotMe : btCollisionWorld::ClosestConvexResultCallback {
    const btCollisionObject* me;
    NotMe(const btVector3& a, const btVector3& b, const btCollisionObject* m) : ClosestConvexResultCallback(a, b), me(m) {}
    bool needsCollision(btBroadphaseProxy* p) const override {
        return p->m_clientObject != me && ClosestConvexResultCallback::needsCollision(p);
    }
};

// Settling before the timed loop takes 40 moves of 0.2 down, up to 8 units, which is more than the
// starting height of 4. Moves, raw sweeps and the physics step share each iteration, but the step
// falls outside both timers, so the counters leave it out while the framework's own time includes
// it.
void BM_Controllers(benchmark::State& state) {
    Level L;
    std::vector<CharacterController*> ccs;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-kHalf * 0.9f, kHalf * 0.9f);
    for (int i = 0; i < 1000; ++i) {
        SceneObject& o = L.world->CreateObject("Walker");
        o.transform().SetPosition({pos(rng), 4.0f, pos(rng)});
        auto& cc = o.AddComponent<CharacterController>();
        cc.center = {0, 1, 0};
        ccs.push_back(&cc);
    }
    // Let them land first.
    for (int k = 0; k < 40; ++k)
        for (auto* cc : ccs) cc->Move({0, -0.2f, 0});
    size_t step = 0;
    double sec = 0, rawSec = 0;
    // Radius 0.5 plus a cylindrical part of 1.0 makes a capsule 2 units tall.
    btCapsuleShape capsule(0.5f, 1.0f);
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (size_t i = 0; i < ccs.size(); ++i) {
            // Heading in degrees, turned into radians. The factor 37 spreads the walkers out, and
            // the integer division turns them all by one degree every 50 iterations: i = 10 at
            // step 100 gives (370 + 2) % 360 = 12 degrees.
            float a = float((i * 37 + step / 50) % 360) * 0.0174533f;
            ccs[i]->Move({std::cos(a) * 0.1f, -0.3f, std::sin(a) * 0.1f});
        }
        auto t1 = Clock::now();
        // The same number of plain capsule sweeps beside them, as a yardstick.
        for (size_t i = 0; i < ccs.size(); ++i) {
            // The capsule reaches 1 below its centre, so 1.02 leaves a gap of 0.02 above the
            // controller's position and the level sweep does not start in contact with the ground.
            Vec3 o = ccs[i]->transform().position() + Vec3(0, 1.02f, 0);
            float a = float((i * 37 + step / 50) % 360) * 0.0174533f;
            Vec3 e = o + Vec3(std::cos(a) * 0.1f, 0, std::sin(a) * 0.1f);
            NotMe cb(btVector3(o.x, o.y, o.z), btVector3(e.x, e.y, e.z), ccs[i]->state()->object.get());
            L.physics->bulletWorld().convexSweepTest(&capsule, btTransform(btQuaternion::getIdentity(), cb.m_convexFromWorld),
                                                     btTransform(btQuaternion::getIdentity(), cb.m_convexToWorld), cb);
            benchmark::DoNotOptimize(cb.m_closestHitFraction);
        }
        auto t2 = Clock::now();
        sec += std::chrono::duration<double>(t1 - t0).count();
        rawSec += std::chrono::duration<double>(t2 - t1).count();
        // A physics step between, as in the game.
        L.physics->Step(0.02f);
        ++step;
    }
    state.counters["ms_per_1000_moves"] = sec * 1e3 / std::max<int64_t>(state.iterations(), 1);
    state.counters["moves_per_s"] = 1000.0 * state.iterations() / sec;
    // A value of 3 means one Move costs as much as three plain sweeps.
    state.counters["move_in_raw_sweeps"] = sec / rawSec;
}
BENCHMARK(BM_Controllers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Crowd(benchmark::State& state) {
    const int agents = static_cast<int>(state.range(0));
    World world;
    // A 100 x 100 plane with a grid of pillars to walk around.
    auto box = [&](const Vec3& p, const Vec3& s) {
        SceneObject& o = world.CreateObject("Box");
        o.transform().SetPosition(p);
        o.AddComponent<BoxCollider>().size = s;
    };
    box({0, -0.5f, 0}, {100, 1, 100});
    // Nine positions per axis give 81 pillars, each 2 wide with gaps of 8 between neighbours,
    // standing on the plane at y = 0.
    for (int x = -40; x <= 40; x += 10)
        for (int z = -40; z <= 40; z += 10) box({float(x), 1, float(z)}, {2, 2, 2});
    auto& nav = nav::NavMeshSystem::Get(world);
    // The mesh is built after the boxes exist and before any agent is created.
    if (!nav.Build()) {
        state.SkipWithError("navmesh build failed");
        return;
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-45, 45);
    std::vector<nav::NavMeshAgent*> list;
    for (int i = 0; i < agents; ++i) {
        SceneObject& o = world.CreateObject("Agent");
        o.transform().SetPosition({pos(rng), 0, pos(rng)});
        auto& a = o.AddComponent<nav::NavMeshAgent>();
        a.SetDestination({pos(rng), 0, pos(rng)});
        list.push_back(&a);
    }
    for (int k = 0; k < 20; ++k) nav.UpdateCrowd(0.02f);
    // Timed by hand around UpdateCrowd alone, so ms_per_update excludes the cost of pausing and
    // resuming the framework's timer.
    double sec = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        nav.UpdateCrowd(0.02f);
        sec += std::chrono::duration<double>(Clock::now() - t0).count();
        // Agents left without a path get a new random destination, so the crowd keeps walking
        // however many iterations run. This stays outside both timers.
        state.PauseTiming();
        for (auto* a : list)
            if (!a->hasPath()) a->SetDestination({pos(rng), 0, pos(rng)});
        state.ResumeTiming();
    }
    state.counters["agents"] = agents;
    state.counters["ms_per_update"] = sec * 1e3 / std::max<int64_t>(state.iterations(), 1);
}
// Building the navigation mesh of the 2,000-box level.
void BM_NavBuild(benchmark::State& state) {
    Level L;
    // Fetched before the loop so that only Build is timed; each iteration builds again from the
    // same unchanged level.
    auto& nav = nav::NavMeshSystem::Get(*L.world);
    for (auto _ : state)
        if (!nav.Build()) state.SkipWithError("navmesh build failed");
}
BENCHMARK(BM_NavBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_Crowd)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace. It runs the benchmarks
// registered by the BENCHMARK lines above.
BENCHMARK_MAIN();
