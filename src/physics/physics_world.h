#pragma once
// The physics of one World: a Bullet dynamics world stepped in the world's fixed step.
//
// Each step: moved static and kinematic colliders and kinematic bodies are pushed into Bullet,
// Bullet steps once by the fixed step, dynamic bodies write their pose back to their objects,
// then trigger and collision messages are delivered (see physics_types.h for names and
// arguments). Queries see the poses of the latest step (or of registration); SyncTransforms()
// pushes moved objects at once.
#include <limits>
#include <memory>
#include <vector>

#include "engine/world.h"
#include "physics/physics_types.h"

class btDiscreteDynamicsWorld;
class btCollisionObject;

namespace vantor::physics {

class Collider;
class Rigidbody;
class CharacterController;
class WheelCollider;

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

class PhysicsWorld : public WorldSystem {
public:
    explicit PhysicsWorld(World& world);
    ~PhysicsWorld() override;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // The world's physics, added on first use.
    static PhysicsWorld& Get(World& world);

    World& world() const { return world_; }
    Vec3 gravity() const;
    void SetGravity(const Vec3& g);  // default (0, -9.81, 0)

    // ---- Queries ----
    // The nearest hit along the ray (direction need not be normalised).
    bool Raycast(const Vec3& origin, const Vec3& direction, RaycastHit& hit, float maxDistance = kInfinity,
                 uint32_t layerMask = kAllLayers, QueryTriggers triggers = QueryTriggers::Collide) const;
    bool Raycast(const Vec3& origin, const Vec3& direction, float maxDistance = kInfinity,
                 uint32_t layerMask = kAllLayers, QueryTriggers triggers = QueryTriggers::Collide) const;
    // Every collider the ray crosses, one hit each (its entry point). The order is the one in
    // which the broadphase visits them, not by distance: sort when the order matters.
    std::vector<RaycastHit> RaycastAll(const Vec3& origin, const Vec3& direction, float maxDistance = kInfinity,
                                       uint32_t layerMask = kAllLayers,
                                       QueryTriggers triggers = QueryTriggers::Collide) const;
    // Same, into `out` (cleared first); returns the count.
    size_t RaycastAll(const Vec3& origin, const Vec3& direction, std::vector<RaycastHit>& out,
                      float maxDistance = kInfinity, uint32_t layerMask = kAllLayers,
                      QueryTriggers triggers = QueryTriggers::Collide) const;
    // Every collider whose shape touches or lies inside the sphere, each once, in no set order.
    std::vector<Collider*> OverlapSphere(const Vec3& center, float radius, uint32_t layerMask = kAllLayers,
                                         QueryTriggers triggers = QueryTriggers::Collide) const;
    size_t OverlapSphere(const Vec3& center, float radius, std::vector<Collider*>& out,
                         uint32_t layerMask = kAllLayers, QueryTriggers triggers = QueryTriggers::Collide) const;
    bool CheckSphere(const Vec3& center, float radius, uint32_t layerMask = kAllLayers,
                     QueryTriggers triggers = QueryTriggers::Collide) const;
    // A sphere swept along the ray; the first collider it touches.
    bool SphereCast(const Vec3& origin, float radius, const Vec3& direction, RaycastHit& hit,
                    float maxDistance = kInfinity, uint32_t layerMask = kAllLayers,
                    QueryTriggers triggers = QueryTriggers::Collide) const;

    // ---- Stepping ----
    void FixedStep(float dt) override;
    void ObjectDestroyed(SceneObject& obj) override;
    void Shutdown() override;
    // One step by hand (the same work as FixedStep).
    void Step(float dt);
    void SyncTransforms();
    uint64_t stepCount() const { return stepCount_; }
    size_t colliderCount() const;
    size_t bodyCount() const;

    // The Bullet world itself, for tools and benchmarks.
    btDiscreteDynamicsWorld& bulletWorld() const;

    // ---- Registration (called by the components) ----
    void AddCollider(Collider& c);
    void RemoveCollider(Collider& c);
    void AddBody(Rigidbody& b);
    void RemoveBody(Rigidbody& b);
    void AddWheel(WheelCollider& w);
    void RemoveWheel(WheelCollider& w);
    void RefreshCollider(Collider& c);  // shape or trigger flag changed
    // Brings one collider's shape and pose up to date now.
    void SyncCollider(Collider& c, float dt);
    void MarkBodyDirty(Rigidbody& b);
    // Applies changed body settings now (before forces or velocities are given).
    void SyncBody(Rigidbody& b);

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    void PreStep(float dt);
    void PostStep(float dt);
    World& world_;
    std::unique_ptr<Impl> impl_;
    uint64_t stepCount_ = 0;
};

}  // namespace vantor::physics
