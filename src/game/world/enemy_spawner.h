#pragma once
// Server-side enemy spawning near players, and a navigation agent that keeps near an owner.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "net/network_component.h"

namespace vantor::nav {
class NavMeshAgent;
}

namespace vantor::game {

// Where a new player stands must stay quiet for a while: no AI comes into being near a player
// spawn point or where one could be seen from it.
namespace spawn_rules {
// Whether an AI may appear at `at`: farther than `safeRadius` from every spawn point, and from
// those within `sightRange` hidden (`blocked(eye, at)` true for the line from the spawn point's
// eye height to it).
bool MayAppear(const Vec3& at, const std::vector<Vec3>& spawnPoints, float safeRadius, float sightRange,
               const std::function<bool(const Vec3& eye, const Vec3& at)>& blocked);
}  // namespace spawn_rules

// Its area is its own scale: the wake radius is the x scale, spawn points lie in the x by z
// scale around it.
class EnemySpawner : public NetworkComponent {
    VANTOR_COMPONENT(EnemySpawner, NetworkComponent)
public:
    std::vector<TemplateRef> Objectman;
    float TimeSpawn = 3.0f;
    int32_t MaxObject = 10;
    std::string PlayerTag = "Player";
    bool PlayerEnter = true;
    float SafeRadius = 25.0f;   // no spawn this near a player spawn point
    float SightRange = 60.0f;   // nor in sight of one within this distance
    int32_t SpawnTries = 8;     // places tried per spawn before waiting for the next
    double timetemp = 0;
    int32_t indexSpawn = 0;
    std::vector<Ref<SceneObject>> spawnList;
    bool OnActive = false;
    int32_t ObjectsNumber = 0;

    void Awake() override;
    void Start() override;
    void Update() override;
    // The ground below a random point of the area that no spawn point overlooks, or nothing.
    std::optional<Vec3> FindSpawnPlace();

    static void Reflect(Reflector<EnemySpawner>& r) {
        r.field("Objectman", &EnemySpawner::Objectman);
        r.field("TimeSpawn", &EnemySpawner::TimeSpawn);
        r.field("MaxObject", &EnemySpawner::MaxObject);
        r.field("PlayerTag", &EnemySpawner::PlayerTag);
        r.field("PlayerEnter", &EnemySpawner::PlayerEnter);
        r.field("SafeRadius", &EnemySpawner::SafeRadius);
        r.field("SightRange", &EnemySpawner::SightRange);
        r.field("SpawnTries", &EnemySpawner::SpawnTries);
    }
};

class NavAgent : public Component {
    VANTOR_COMPONENT(NavAgent, Component)
public:
    Ref<SceneObject> Owner;
    float DistanceLimit = 1.0f;
    Ref<nav::NavMeshAgent> navMeshAgent;
    bool Show = false;

    void Start() override;
    void Update() override;
    void SetTarget(const Vec3& pos);

    static void Reflect(Reflector<NavAgent>& r) {
        r.field("Owner", &NavAgent::Owner);
        r.field("DistanceLimit", &NavAgent::DistanceLimit);
        r.field("Show", &NavAgent::Show);
    }
};

}  // namespace vantor::game
