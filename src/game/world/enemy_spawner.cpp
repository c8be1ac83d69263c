/*
 * Spawns templates around a spawner on the server while a tagged object is close, and keeps a
 * navigation helper near its owner. A spawner's frame runs in stages: wake check, recount of
 * living spawns, timer and cap, then a search for a hidden place on the ground. The search hands
 * random points and a raycast predicate to MayAppear, so that rule itself needs no physics world.
 */
#include "game/world/enemy_spawner.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/presentation.h"
#include "game/core/vantor.h"
#include "game/session/game_network.h"
#include "game/session/player_spawner.h"
#include "game/world/ai_controller.h"
#include "game/world/ai_rules.h"
#include "nav/nav_mesh_agent.h"
#include "net/network_session.h"
#include "physics/physics_world.h"

namespace vantor::game {

namespace {
constexpr float kEyeHeight = 1.7f;   // of a player at a spawn point
constexpr float kBodyHeight = 1.2f;  // what of a new AI would be seen
}  // namespace

// Distances are measured flat, so height differences never make a spawn point count as farther
// away. Without a `blocked` callback nothing counts as hidden. With radii 25 and 60, a spawn point
// 40 away forbids the place unless the line is blocked, and one 70 away has no say. An empty list
// allows any place.
bool spawn_rules::MayAppear(const Vec3& at, const std::vector<Vec3>& spawnPoints, float safeRadius, float sightRange,
                            const std::function<bool(const Vec3& eye, const Vec3& at)>& blocked) {
    for (const Vec3& p : spawnPoints) {
        const float d = glm::distance(Vec3(p.x, 0, p.z), Vec3(at.x, 0, at.z));
        if (d < safeRadius) return false;
        if (d < sightRange && !(blocked && blocked(p + Vec3(0, kEyeHeight, 0), at + Vec3(0, kBodyHeight, 0))))
            return false;
    }
    return true;
}

void EnemySpawner::Awake() {
    // Every peer must know the templates the server will spawn from.
    if (NetworkSession* session = NetworkSession::Get(world()))
        for (const TemplateRef& t : Objectman)
            if (!t.empty()) session->RegisterSpawnable(t);
}

void EnemySpawner::Start() {
    timetemp = world().clock().time();
    indexSpawn = Objectman.empty() ? 0 : world().random().Range(0, static_cast<int>(Objectman.size()));
}

void EnemySpawner::Update() {
    if (!RunsServer(world())) return;
    OnActive = false;
    const Transform& tr = transform();
    const Vec3 scale = tr.localScale();
    if (!PlayerEnter) {
        OnActive = true;
    } else {
        const Vec3 here = tr.position();
        for (SceneObject* p : world().FindObjectsWithTag(PlayerTag)) {
            // The x scale is a full radius here, while the spawn offsets reach only half of it to
            // either side: with 40, targets wake the spawner from 40 units away and offsets run
            // from -20 to 19.
            if (glm::distance(p->transform().position(), here) < scale.x) {
                OnActive = true;
                break;
            }
        }
        if (!OnActive) return;
    }
    // A reference whose object is gone resolves to null, so the cap counts only living spawns and
    // a lost one frees its place.
    ObjectsNumber = static_cast<int32_t>(
        std::count_if(spawnList.begin(), spawnList.end(), [](const Ref<SceneObject>& o) { return o.get() != nullptr; }));
    const double now = world().clock().time();
    const bool slotFilled = indexSpawn >= 0 && indexSpawn < static_cast<int32_t>(Objectman.size()) &&
                            !Objectman[static_cast<size_t>(indexSpawn)].empty();
    if (!slotFilled || ObjectsNumber >= MaxObject || !(now > timetemp + TimeSpawn)) return;
    // The timer restarts before the place search, so a search that finds nothing also waits
    // TimeSpawn instead of repeating its raycasts every frame.
    timetemp = now;
    Random& random = world().random();
    const std::optional<Vec3> ground = FindSpawnPlace();
    if (!ground) return;  // every place tried is overlooked: try again next time
    if (GameNetwork* net = Vantor::gameNetwork.get()) {
        if (SceneObject* spawned = net->RequestSpawnObject(Objectman[static_cast<size_t>(indexSpawn)], *ground,
                                                          QuatIdentity())) {
            // Drop references to the long gone so the list does not grow without end.
            std::erase_if(spawnList, [](const Ref<SceneObject>& o) { return o.get() == nullptr; });
            spawnList.emplace_back(spawned);
        }
    }
    // Drawn anew even when the request gave nothing back; a failed place search returned earlier
    // and keeps its slot.
    indexSpawn = random.Range(0, static_cast<int>(Objectman.size()));
}

std::optional<Vec3> EnemySpawner::FindSpawnPlace() {
    const Transform& tr = transform();
    const Vec3 scale = tr.localScale();
    Random& random = world().random();
    const auto& physics = physics::PhysicsWorld::Get(world());
    std::vector<Vec3> spawnPoints;
    for (PlayerSpawner* p : world().FindObjectsOfType<PlayerSpawner>()) spawnPoints.push_back(p->transform().position());
    auto blocked = [&](const Vec3& eye, const Vec3& at) {
        const Vec3 d = at - eye;
        const float len = glm::length(d);
        // The length test keeps the division below from using a zero length; eye and target at
        // practically one point count as not blocked.
        return len > 1e-3f && physics.Raycast(eye, d / len, len, physics::kAllLayers, physics::QueryTriggers::Ignore);
    };
    // One place is tried even when SpawnTries is zero or negative.
    for (int32_t i = 0; i < std::max(1, SpawnTries); ++i) {
        const int x = ai_rules::SpawnOffset(random, scale.x);
        const int z = ai_rules::SpawnOffset(random, scale.z);
        const Vec3 from = tr.position() + Vec3(static_cast<float>(x), 0, static_cast<float>(z));
        Vec3 ground = from;
        physics::RaycastHit hit;
        // The ray starts at the spawner's own height, so ground above it is not found. With no hit
        // within 1000 units the starting point itself is used.
        if (physics.Raycast(from, Vec3(0, -1, 0), hit, 1000.0f)) ground = hit.point;
        if (spawn_rules::MayAppear(ground, spawnPoints, SafeRadius, SightRange, blocked)) return ground;
    }
    return std::nullopt;
}

void NavAgent::Start() {
    navMeshAgent.Reset(object().GetComponent<nav::NavMeshAgent>());
    if (nav::NavMeshAgent* agent = navMeshAgent.get()) {
        agent->avoidancePriority = world().random().Range(0, 100);
        agent->ApplySettings();
    }
    SetRenderersEnabled(object(), Show);
}

void NavAgent::Update() {
    const SceneObject* owner = Owner.get();
    // An owner scaled to exactly 1e-6 on all axes counts as gone, just like a null one.
    if (!owner || owner->transform().localScale() == Vec3(1e-6f)) {
        world().Destroy(object());
        return;
    }
    if (glm::distance(transform().position(), owner->transform().position()) >= DistanceLimit)
        transform().SetPosition(owner->transform().position());
}

void NavAgent::SetTarget(const Vec3& pos) {
    if (nav::NavMeshAgent* agent = navMeshAgent.get()) agent->SetDestination(pos);
}

}  // namespace vantor::game
