#pragma once
// Bullet-side records behind the physics components. Only the physics sources include this.
#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>

#include <memory>
#include <vector>

#include "engine/scene_object.h"
#include "physics/collider.h"
#include "physics/rigidbody.h"

namespace vantor::physics {

class PhysicsWorld;
class WheelCollider;
class CharacterController;

inline btVector3 ToBt(const Vec3& v) { return {v.x, v.y, v.z}; }
inline Vec3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion ToBt(const Quat& q) { return {q.x, q.y, q.z, q.w}; }
inline Quat FromBt(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }
inline btTransform MakeBt(const Vec3& p, const Quat& q) { return btTransform(ToBt(q), ToBt(p)); }

namespace detail {

struct BodyState;

// What a btCollisionObject's user pointer points at.
struct Handle {
    enum Kind : uint8_t { Static, Trigger, Body, Controller };
    Kind kind = Static;
    bool mobile = false;               // moves on its own: counts for trigger messages
    Collider* collider = nullptr;      // Static, Trigger, Controller
    BodyState* body = nullptr;         // Body
    // Triggers: the capsule of the character they are part of, looked up once per root.
    mutable const SceneObject* ownerRoot = nullptr;
    mutable Ref<Collider> ownerCapsule;
};

inline constexpr uint64_t kUnseenPose = ~uint64_t{0};

struct ColliderState {
    PhysicsWorld* world = nullptr;     // set while registered
    std::unique_ptr<btCollisionShape> shape;
    std::array<float, 4> params{};
    Vec3 center{0, 0, 0};
    Vec3 scale{1, 1, 1};
    bool trigger = false;
    bool controller = false;           // a CharacterController's capsule
    bool inCrowd = false;              // controllers: the crowd flag last seen
    std::shared_ptr<void> moveCache;   // controllers: what their latest move gathered (character_controller.cpp)
    // Standalone (no body): its own object.
    std::unique_ptr<btCollisionObject> object;
    Handle handle;
    bool moving = false;               // switched to kinematic once it keeps moving
    int moves = 0;
    Vec3 lastPos{0, 0, 0};
    Quat lastRot{1, 0, 0, 0};
    uint64_t poseVersion = kUnseenPose;  // Transform::poseVersion when pose and scale were last synced
    int lastLayer = 0;
    // Triggers: the padded box the broadphase holds, refitted only when the shape leaves it.
    btVector3 paddedLo{0, 0, 0}, paddedHi{0, 0, 0};
    bool padded = false;
    // Part of a body.
    BodyState* body = nullptr;
    int childIndex = -1;
    size_t slot = SIZE_MAX;            // index in the world's collider list
};

struct Vehicle;

struct BodySettings {
    float mass = 0, drag = 0, angularDrag = 0;
    bool useGravity = true, isKinematic = false, freezeRotation = false;
    Vec3 centerOfMass{0, 0, 0};
    friend bool operator==(const BodySettings&, const BodySettings&) = default;
};

struct BodyState {
    BodySettings settings;
    int layerGroup = 0;
    btVector3 preLinear{0, 0, 0}, preAngular{0, 0, 0};  // velocities before the latest step
    PhysicsWorld* world = nullptr;
    Rigidbody* owner = nullptr;
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btDefaultMotionState> motion;
    std::unique_ptr<btRigidBody> body;
    std::vector<Collider*> parts;
    Handle handle;
    bool dirty = true;                 // compound or mass properties to rebuild
    Vec3 lastPos{0, 0, 0};             // the pose last written to (or read from) the object
    Quat lastRot{1, 0, 0, 0};
    Vec3 lastScale{1, 1, 1};
    int lastLayer = 0;
    bool hasTargetPos = false, hasTargetRot = false;
    Vec3 targetPos{0, 0, 0};
    Quat targetRot{1, 0, 0, 0};
    std::vector<WheelCollider*> wheels;
    std::unique_ptr<Vehicle> vehicle;
    bool wheelsDirty = false;
    size_t slot = SIZE_MAX;
    ~BodyState();
};

// An object's world position, rotation and scale from one walk up its hierarchy, with the same
// arithmetic in the same order as Transform's own (each of which walks it again), so the
// results equal position(), rotation() and lossyScale() exactly.
struct WorldPose {
    Vec3 position{0, 0, 0};
    Quat rotation{1, 0, 0, 0};
    Vec3 scale{1, 1, 1};
};
inline WorldPose PoseOf(const Transform& t) {
    const Transform* chain[16];
    int n = 0;
    for (const Transform* p = &t; p; p = p->parent()) {
        if (n == 16) return {t.position(), t.rotation(), t.lossyScale()};
        chain[n++] = p;
    }
    const Transform& top = *chain[n - 1];
    WorldPose w{top.localPosition(), top.localRotation(), top.localScale()};
    for (int i = n - 2; i >= 0; --i) {
        const Transform& c = *chain[i];
        w.position = w.position + w.rotation * (w.scale * c.localPosition());
        w.rotation = glm::normalize(w.rotation * c.localRotation());
        w.scale = w.scale * c.localScale();
    }
    return w;
}

// The pose of a collider's shape in world space (object pose, then the scaled centre).
// Character capsules stand upright whatever their object's rotation, as their moves keep them.
inline btTransform ColliderPose(const WorldPose& w, const Vec3& shapeCenter, const Vec3& scale, bool upright) {
    const Quat& r = w.rotation;
    Vec3 p = w.position + r * (shapeCenter * scale);
    if (!IsFinite(p) || !IsFinite(r)) return btTransform::getIdentity();  // Bullet must never see NaN
    return upright ? btTransform(btQuaternion::getIdentity(), ToBt(p)) : MakeBt(p, r);
}
inline btTransform ColliderPose(const Collider& c, const Vec3& scale) {
    const Transform& t = c.transform();
    return ColliderPose(WorldPose{t.position(), t.rotation(), t.lossyScale()}, c.ShapeCenter(), scale, false);
}

// The collider a query hit on `co` (childIndex for bodies' compound children).
inline Collider* ResolveCollider(const btCollisionObject* co, int childIndex) {
    auto* h = static_cast<const Handle*>(co->getUserPointer());
    if (!h) return nullptr;
    if (h->kind != Handle::Body) return h->collider;
    const auto& parts = h->body->parts;
    if (childIndex >= 0 && static_cast<size_t>(childIndex) < parts.size()) return parts[childIndex];
    return parts.size() == 1 ? parts[0] : nullptr;
}

inline Rigidbody* ResolveBody(const btCollisionObject* co) {
    auto* h = static_cast<const Handle*>(co->getUserPointer());
    return (h && h->kind == Handle::Body) ? h->body->owner : nullptr;
}

// A layer outside 0..31 counts as layer 0, so the object is not invisible to everything.
inline int LayerGroup(int layer) { return static_cast<int>(LayerBit(layer >= 0 && layer < 32 ? layer : 0)); }

// Whether the part of a body that a query hit is on a layer the query wants.
inline bool PartInMask(const btCollisionObject* co, int childIndex, int mask) {
    auto* h = static_cast<const Handle*>(co->getUserPointer());
    if (!h || h->kind != Handle::Body) return true;
    Collider* c = ResolveCollider(co, childIndex);
    return c && (LayerGroup(c->object().layer()) & mask) != 0;
}

// Where the vertical line through `at` meets a height field that stands upright (the triangles
// its shape is made of): the world point and the upward normal there. No answer (false) off
// the grid or for a tilted height field.
bool HeightfieldBelow(const btCollisionObject& co, const btVector3& at, btVector3& point, btVector3& normal);

}  // namespace detail
}  // namespace vantor::physics
