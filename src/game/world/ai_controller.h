#pragma once
// Server-side AI of zombies and animals: finds the nearest living target by tag, walks to it,
// faces it and attacks with the character's attack ray; without a target it wanders around
// the point where it started. AICharacterController steers the character itself every frame;
// AICharacterControllerNav thinks AIUpdateRate times a second and walks a navigation agent.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "net/network_component.h"

namespace vantor::nav {
class NavMeshAgent;
}

namespace vantor::game {

class CharacterSystem;
class DamageManager;

class AIController : public NetworkComponent {
    VANTOR_COMPONENT(AIController, NetworkComponent)
public:
    std::vector<std::string> TargetTag{"Player"};
    Ref<SceneObject> ObjectTarget;
    Vec3 PositionTarget{0, 0, 0};
    Ref<CharacterSystem> character;
    float DistanceAttack = 2.0f;
    float DistanceMoveTo = 20.0f;
    float TurnSpeed = 10.0f;
    bool BrutalMode = false;
    bool RushMode = false;
    float PatrolRange = 10.0f;
    Vec3 positionTemp{0, 0, 0};
    int32_t aiTime = 0;
    int32_t aiState = 0;
    double attackTemp = 0;
    float AttackDelay = 0.5f;
    float IdleSoundDelay = 10.0f;
    double soundTime = 0;
    float soundTimeDuration = 0;
    Vec3 targetDirectiom{0, 0, 0};

    void Start() override;
    void Update() override;

    void Attack(const Vec3& direction);
    void AIDoAttack();

    static void Reflect(Reflector<AIController>& r) {
        r.field("TargetTag", &AIController::TargetTag);
        r.field("DistanceAttack", &AIController::DistanceAttack);
        r.field("DistanceMoveTo", &AIController::DistanceMoveTo);
        r.field("TurnSpeed", &AIController::TurnSpeed);
        r.field("BrutalMode", &AIController::BrutalMode);
        r.field("RushMode", &AIController::RushMode);
        r.field("PatrolRange", &AIController::PatrolRange);
        r.field("AttackDelay", &AIController::AttackDelay);
        r.field("IdleSoundDelay", &AIController::IdleSoundDelay);
        r.message("AIDoAttack", &AIController::AIDoAttack);
    }

protected:
    // The variant's own part of the first activation, of the step (before the shared part) and
    // of the frame (after it).
    virtual void Activate() {}
    virtual bool StepDue() { return true; }
    virtual void BeforeStep() {}
    virtual void AfterStep() {}
    virtual void AfterFrame() {}
    void Step();
    void Turn();
    void Wander(int maxTime);
    void Search();
    bool started_ = false;
};

class AICharacterController : public AIController {
    VANTOR_COMPONENT(AICharacterController, AIController)
public:
    double jumpTemp = 0;
    float jumpTime = 0;
    int32_t JumpRate = 20;

    static void Reflect(Reflector<AICharacterController>& r) {
        r.field("JumpRate", &AICharacterController::JumpRate);
    }

protected:
    void Activate() override;
    void BeforeStep() override;
    void AfterStep() override;
};

class AICharacterControllerNav : public AIController {
    VANTOR_COMPONENT(AICharacterControllerNav, AIController)
public:
    float AIUpdateRate = 8.0f;
    float SyncDistance = 10.0f;
    Ref<nav::NavMeshAgent> navAgent;
    double timeTmp = 0;

    static void Reflect(Reflector<AICharacterControllerNav>& r) {
        r.field("AIUpdateRate", &AICharacterControllerNav::AIUpdateRate);
        r.field("SyncDistance", &AICharacterControllerNav::SyncDistance);
    }

protected:
    void Activate() override;
    bool StepDue() override;
    void BeforeStep() override;
    void AfterFrame() override;

private:
    Vec3 lastPosition_{0, 0, 0};
    float seenSpeed_ = 0;
};

// True on a peer that runs the session's server (host or dedicated).
bool RunsServer(World& world);

}  // namespace vantor::game
