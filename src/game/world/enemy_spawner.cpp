/*
 * Spawns objects from a list of templates on the server, and separately keeps a navigation agent
 * near its owner. The spawner registers its templates in Awake and draws the first one in Start.
 * Each Update then passes through gates in order: a player near enough if one is required, a
 * filled template slot, room under MaxObject, and TimeSpawn elapsed. After an attempt the next
 * template is drawn. NavAgent shares no state with this and destroys its object once the owner is
 * gone.
 */
#include "game/world/enemy_spawner.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/presentation.h"
#include "game/core/vantor.h"
#include "game/session/game_network.h"
#include "game/world/ai_controller.h"
#include "game/world/ai_rules.h"
#include "nav/nav_mesh_agent.h"
#include "net/network_session.h"
#include "physics/physics_world.h"

namespace vantor::game {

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
            // Only the x scale sets the radius: a scale of 20 wakes the spawner for players less
            // than 20 units away, height included.
            if (glm::distance(p->transform().position(), here) < scale.x) {
                OnActive = true;
                break;
            }
        }
        if (!OnActive) return;
    }
    // Destroyed objects leave null references, which are not counted, so their places open up
    // again.
    ObjectsNumber = static_cast<int32_t>(
        std::count_if(spawnList.begin(), spawnList.end(), [](const Ref<SceneObject>& o) { return o.get() != nullptr; }));
    const double now = world().clock().time();
    const bool slotFilled = indexSpawn >= 0 && indexSpawn < static_cast<int32_t>(Objectman.size()) &&
                            !Objectman[static_cast<size_t>(indexSpawn)].empty();
    if (!slotFilled || ObjectsNumber >= MaxObject || !(now > timetemp + TimeSpawn)) return;
    // Set before the spawn is tried, so a failed attempt also waits the full TimeSpawn.
    timetemp = now;
    Random& random = world().random();
    const int x = ai_rules::SpawnOffset(random, scale.x);
    const int z = ai_rules::SpawnOffset(random, scale.z);
    const Vec3 from = tr.position() + Vec3(static_cast<float>(x), 0, static_cast<float>(z));
    // If the ray finds no ground within 1000 units below, the object appears at the spawner's own
    // height.
    Vec3 ground = from;
    physics::RaycastHit hit;
    if (physics::PhysicsWorld::Get(world()).Raycast(from, Vec3(0, -1, 0), hit, 1000.0f)) ground = hit.point;
    if (GameNetwork* net = Vantor::gameNetwork.get()) {
        if (SceneObject* spawned = net->RequestSpawnObject(Objectman[static_cast<size_t>(indexSpawn)], ground,
                                                          QuatIdentity())) {
            // Drop references to the long gone so the list does not grow without end.
            std::erase_if(spawnList, [](const Ref<SceneObject>& o) { return o.get() == nullptr; });
            spawnList.emplace_back(spawned);
        }
    }
    // slotFilled has shown that Objectman is not empty, so the range holds at least one index.
    indexSpawn = random.Range(0, static_cast<int>(Objectman.size()));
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
    // An owner shrunk to exactly this scale is treated like a destroyed one.
    if (!owner || owner->transform().localScale() == Vec3(1e-6f)) {
        world().Destroy(object());
        return;
    }
    // At the limit or beyond, the agent is put straight onto the owner's position; closer than
    // that it is left where it is.
    if (glm::distance(transform().position(), owner->transform().position()) >= DistanceLimit)
        transform().SetPosition(owner->transform().position());
}

void NavAgent::SetTarget(const Vec3& pos) {
    if (nav::NavMeshAgent* agent = navMeshAgent.get()) agent->SetDestination(pos);
}

}  // namespace vantor::game
