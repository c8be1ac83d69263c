#pragma once
// Server-side enemy spawning near players, and a navigation agent that keeps near an owner.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "net/network_component.h"

namespace vantor::nav {
class NavMeshAgent;
}

namespace vantor::game {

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
    double timetemp = 0;
    int32_t indexSpawn = 0;
    std::vector<Ref<SceneObject>> spawnList;
    bool OnActive = false;
    int32_t ObjectsNumber = 0;

    void Awake() override;
    void Start() override;
    void Update() override;

    static void Reflect(Reflector<EnemySpawner>& r) {
        r.field("Objectman", &EnemySpawner::Objectman);
        r.field("TimeSpawn", &EnemySpawner::TimeSpawn);
        r.field("MaxObject", &EnemySpawner::MaxObject);
        r.field("PlayerTag", &EnemySpawner::PlayerTag);
        r.field("PlayerEnter", &EnemySpawner::PlayerEnter);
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
