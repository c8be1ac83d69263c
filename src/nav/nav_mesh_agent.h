#pragma once
// An agent walking its object over the navigation mesh toward a destination, avoiding other
// agents. Moved by the world's crowd once per frame (after Update).
#include "engine/component.h"
#include "engine/math.h"

namespace vantor::nav {

class NavMeshSystem;

class NavMeshAgent : public Component {
    VANTOR_COMPONENT(NavMeshAgent, Component)
public:
    float speed = 3.5f;
    float angularSpeed = 120.0f;   // degrees per second when turning to face its way
    float acceleration = 8.0f;
    float stoppingDistance = 0.0f;
    float radius = 0.5f;
    float height = 2.0f;
    float baseOffset = 0.0f;       // object height above the mesh
    // 0 (most important) .. 99: more important agents keep less distance from others, so the
    // others make way for them.
    int avoidancePriority = 50;
    // Off: the agent steers but leaves the object to move itself (by velocity() or
    // desiredVelocity()); each frame the agent continues from where the object went.
    bool updatePosition = true;
    bool updateRotation = true;

    // Starts walking to the mesh point nearest `target`. False when no such point exists.
    bool SetDestination(const Vec3& target);
    Vec3 destination() const { return destination_; }
    void ResetPath();
    bool hasPath() const { return hasTarget_; }
    bool pathPending() const { return false; }
    // The distance still to walk along the path (0 without one).
    float remainingDistance() const;
    Vec3 velocity() const { return velocity_; }
    // The velocity it wants, avoidance included, before acceleration limits.
    Vec3 desiredVelocity() const { return desiredVelocity_; }
    bool isStopped() const { return stopped_; }
    void SetStopped(bool stopped);
    bool isOnNavMesh() const { return crowdIndex_ >= 0; }  // placed in the crowd (after the mesh exists)
    // Moves at once to the mesh point nearest `position`, keeping its destination.
    bool Warp(const Vec3& position);
    // Where the crowd put it this frame (its object follows when updatePosition).
    Vec3 nextPosition() const { return position_; }
    // Applies changed settings (speed, radius, priority...) to the crowd.
    void ApplySettings();

    void OnEnable() override;
    void OnDisable() override;

    static void Reflect(Reflector<NavMeshAgent>& r) {
        r.field("speed", &NavMeshAgent::speed);
        r.field("angularSpeed", &NavMeshAgent::angularSpeed);
        r.field("acceleration", &NavMeshAgent::acceleration);
        r.field("stoppingDistance", &NavMeshAgent::stoppingDistance);
        r.field("radius", &NavMeshAgent::radius);
        r.field("height", &NavMeshAgent::height);
        r.field("baseOffset", &NavMeshAgent::baseOffset);
        r.field("avoidancePriority", &NavMeshAgent::avoidancePriority);
        r.field("updatePosition", &NavMeshAgent::updatePosition);
        r.field("updateRotation", &NavMeshAgent::updateRotation);
    }

private:
    friend class NavMeshSystem;
    NavMeshSystem* system_ = nullptr;
    int crowdIndex_ = -1;
    bool hasTarget_ = false;
    bool stopped_ = false;
    Vec3 destination_{0, 0, 0};
    Vec3 velocity_{0, 0, 0};
    Vec3 desiredVelocity_{0, 0, 0};
    Vec3 position_{0, 0, 0};
    Vec3 lastWritten_{0, 0, 0};
    float lastSpeed_ = -1, lastAccel_ = -1, lastRadius_ = -1, lastHeight_ = -1;
    int lastPriority_ = -1;
};

}  // namespace vantor::nav
