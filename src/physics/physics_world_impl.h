#pragma once
// The private half of PhysicsWorld, shared by the physics sources.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "physics/physics_internal.h"
#include "physics/physics_world.h"

namespace vantor::physics {

namespace detail {

// Wheels of one body driven by one Bullet raycast vehicle.
struct VehicleRaycaster;
struct Vehicle {
    std::unique_ptr<VehicleRaycaster> raycaster;
    std::unique_ptr<btRaycastVehicle> vehicle;
    std::vector<WheelCollider*> wheels;  // vehicle wheel i
    btRaycastVehicle::btVehicleTuning tuning;
    btDiscreteDynamicsWorld* dyn = nullptr;
    ~Vehicle();
};

struct ContactInfo {
    Ref<Collider> a, b;
    Vec3 point{0, 0, 0};
    Vec3 normalOnB{0, 0, 0};  // points from b toward a
    Vec3 relVelAminusB{0, 0, 0};
};

}  // namespace detail

namespace detail {
// Bullet refits the boxes of active objects only; a static collider that is moved has its box
// refitted where it is moved (SyncCollider).
void RefitOnlyWhatMoves(btDiscreteDynamicsWorld& dyn);
// Brings the broadphase box of a moved standalone collider up to date.
void RefitBox(btDiscreteDynamicsWorld& dyn, ColliderState& s);
// A character's own trigger parts (hit zones) always overlap its capsule, and crowd walkers'
// hit zones overlap each other's capsules: no pair for them.
bool NoTriggerPair(const Handle& a, const Handle& b);
// Trigger pairs are tested exactly after the step (PostStep), so Bullet's narrow phase skips them.
void NearCallbackSkippingTriggers(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                                  const btDispatcherInfo& info);

// Only pairs that can matter reach the narrow phase: something dynamic against anything, and
// triggers against what moves. Statics, kinematics and controllers among themselves do not.
struct PairFilter : btOverlapFilterCallback {
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
        if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) || !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask))
            return false;
        if (!LayersMeet(p0->m_collisionFilterGroup, p1->m_collisionFilterGroup)) return false;
        auto* a = static_cast<const btCollisionObject*>(p0->m_clientObject);
        auto* b = static_cast<const btCollisionObject*>(p1->m_clientObject);
        auto* ha = static_cast<const Handle*>(a->getUserPointer());
        auto* hb = static_cast<const Handle*>(b->getUserPointer());
        if (!ha || !hb) return true;
        bool dynA = ha->kind == Handle::Body && !a->isStaticOrKinematicObject();
        bool dynB = hb->kind == Handle::Body && !b->isStaticOrKinematicObject();
        if (dynA || dynB) return true;
        if (NoTriggerPair(*ha, *hb)) return false;
        if (ha->kind == Handle::Trigger || hb->kind == Handle::Trigger) return ha->mobile || hb->mobile;
        return false;
    }
    // The layer matrix (layer_matrix.cpp): bit j of collidesWith[i] is set when layers i and j
    // collide. A group of several layers (a body of parts) meets when any of its layers does.
    uint32_t collidesWith[32] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
                                 ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    bool LayersMeet(int groupA, int groupB) const {
        const auto a = static_cast<uint32_t>(groupA), b = static_cast<uint32_t>(groupB);
        for (int i = 0; i < 32; ++i)
            if ((a >> i & 1u) && (collidesWith[i] & b)) return true;
        return false;
    }
};
}  // namespace detail

namespace detail {
// The broadphase, keeping a short log of where the solids a crowd walker can meet appeared,
// moved or went (everything but triggers and crowd walkers' capsules), so a walker's move may
// keep what it gathered around itself while nothing changed there.
struct SolidChanges : btDbvtBroadphase {
    struct Entry {
        uint64_t stamp;
        btVector3 lo, hi;
    };
    std::vector<Entry> log;
    uint64_t stamp = 0;
    uint64_t kept = 0;  // entries up to this stamp are dropped
    uint64_t mark = 0;

    static bool Counts(const btBroadphaseProxy* proxy);
    static bool Solid(const btBroadphaseProxy* proxy) {
        auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return co && !(co->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
    }
    void Note(const btVector3& lo, const btVector3& hi) { log.push_back({++stamp, lo, hi}); }
    btBroadphaseProxy* createProxy(const btVector3& lo, const btVector3& hi, int shapeType, void* user, int group,
                                   int mask, btDispatcher* d) override {
        btBroadphaseProxy* p = btDbvtBroadphase::createProxy(lo, hi, shapeType, user, group, mask, d);
        if (Counts(p)) Note(lo, hi);
        return p;
    }
    void destroyProxy(btBroadphaseProxy* p, btDispatcher* d) override {
        // Any solid going is noted, crowd walkers too: a walker that joined the crowd after another
        // walker's list was gathered may still be on that list, which must not keep a freed object.
        if (Solid(p)) Note(p->m_aabbMin, p->m_aabbMax);
        btDbvtBroadphase::destroyProxy(p, d);
    }
    void setAabb(btBroadphaseProxy* p, const btVector3& lo, const btVector3& hi, btDispatcher* d) override {
        if (Counts(p) && (p->m_aabbMin != lo || p->m_aabbMax != hi)) {
            btVector3 a = p->m_aabbMin, b = p->m_aabbMax;
            a.setMin(lo);
            b.setMax(hi);
            Note(a, b);
        }
        btDbvtBroadphase::setAabb(p, lo, hi, d);
    }
    // Whether nothing noted after `since` touches lo..hi (false once those notes are dropped).
    bool Untouched(uint64_t since, const btVector3& lo, const btVector3& hi) const {
        if (since < kept) return false;
        for (auto it = log.rbegin(); it != log.rend() && it->stamp > since; ++it)
            if (TestAabbAgainstAabb2(it->lo, it->hi, lo, hi)) return false;
        return true;
    }
    // Once a step: notes older than the step before are dropped.
    void Trim() {
        log.erase(std::remove_if(log.begin(), log.end(), [&](const Entry& e) { return e.stamp <= mark; }), log.end());
        kept = mark;
        mark = stamp;
    }
};
}  // namespace detail

struct PhysicsWorld::Impl {
    detail::PairFilter pairFilter;
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    detail::SolidChanges broadphase;
    btSequentialImpulseConstraintSolver solver;
    btGhostPairCallback ghostCallback;
    btDiscreteDynamicsWorld dyn{&dispatcher, &broadphase, &solver, &config};

    std::vector<Collider*> colliders;  // every registered collider (standalone and body parts)
    std::vector<Rigidbody*> bodies;
    std::vector<WheelCollider*> wheels;
    float fixedDt = 0.02f;

    using Key = std::pair<const Collider*, const Collider*>;
    static Key MakeKey(const Collider* a, const Collider* b) { return a < b ? Key{a, b} : Key{b, a}; }
    std::map<Key, std::pair<Ref<Collider>, Ref<Collider>>> triggerPairs;
    std::map<Key, detail::ContactInfo> contactPairs;

    // A reusable sphere for exact overlap tests against general shapes.
    btSphereShape probeShape{1.0f};
    btCollisionObject probe;

    Impl() {
        dyn.setGravity(btVector3(0, -9.81f, 0));
        broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostCallback);
        broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&pairFilter);
        probe.setCollisionShape(&probeShape);
        dispatcher.setNearCallback(&detail::NearCallbackSkippingTriggers);
        detail::RefitOnlyWhatMoves(dyn);
        // Boxes of moving objects reach ahead along their motion, so a walker's box is not
        // taken out of the tree and put back at every step.
        broadphase.setVelocityPrediction(1.0f);
    }
};

namespace detail {

inline bool IsTriggerObject(const btCollisionObject* co) {
    return (co->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
}

// Whether two shapes touch (distance <= 0); collects the other side's compound child indices.
struct AnyContact : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* me = nullptr;
    std::vector<int> otherChildren;  // compound child index of the other side (-1 for none)
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                             const btCollisionObjectWrapper* w1, int, int i1) override {
        if (cp.getDistance() > 0) return 0;
        bool meIs0 = w0->getCollisionObject() == me;
        int idx = meIs0 ? i1 : i0;
        (void)w1;
        if (std::find(otherChildren.begin(), otherChildren.end(), idx) == otherChildren.end()) otherChildren.push_back(idx);
        return 0;
    }
};

// Wheels: (re)build each body's vehicle and pass the wheels' settings on; read results back.
void PrepareVehicles(PhysicsWorld::Impl& im, float dt);
void ReadVehicles(PhysicsWorld::Impl& im, float dt);
}  // namespace detail

}  // namespace vantor::physics
