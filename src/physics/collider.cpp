/*
 * Ties a collider's lifetime to its physics world and turns its fields into Bullet shapes.
 * Enabling registers the collider; disabling or destroying it takes it out through the world
 * pointer in its state, which is null while it is unregistered. The CreateShape overrides apply
 * the world scale to the dimensions themselves, ignore its sign, and keep half extents and radii
 * at 1e-4 or more.
 */
#include "physics/collider.h"

#include <algorithm>
#include <cmath>

#include "engine/world.h"
#include "physics/physics_internal.h"
#include "physics/physics_world.h"

namespace vantor::physics {

Collider::Collider() : state_(std::make_unique<detail::ColliderState>()) {}

Collider::~Collider() {
    if (state_ && state_->world) state_->world->RemoveCollider(*this);
}

void Collider::Reflect(Reflector<Collider>& r) {
    r.field("isTrigger", &Collider::isTrigger);
    r.field("center", &Collider::center);
}

PhysicsWorld& Collider::physicsWorld() const { return PhysicsWorld::Get(world()); }

// Only a trigger needs the walk up the hierarchy. It stops at the nearest Rigidbody even if that
// one is not registered, and then answers nullptr instead of looking higher.
Rigidbody* Collider::attachedRigidbody() const {
    if (!state_ || !state_->world) return nullptr;
    if (state_->body) return state_->body->owner;
    if (!state_->trigger) return nullptr;
    // A trigger rides along with the body above it without being part of its shape.
    for (Transform* t = &transform(); t; t = t->parent())
        if (auto* rb = t->object().GetComponent<Rigidbody>())
            return (rb->state() && rb->state()->world) ? rb : nullptr;
    return nullptr;
}

Vec3 Collider::worldCenter() const { return transform().TransformPoint(ShapeCenter()); }

void Collider::OnEnable() { physicsWorld().AddCollider(*this); }
void Collider::OnDisable() {
    if (state_->world) state_->world->RemoveCollider(*this);
}

namespace {
float MaxAbs(float a, float b) { return std::max(std::fabs(a), std::fabs(b)); }
}  // namespace

std::unique_ptr<btCollisionShape> BoxCollider::CreateShape(const Vec3& scale) const {
    Vec3 half = glm::abs(size * scale) * 0.5f;
    half = glm::max(half, Vec3(1e-4f));
    auto shape = std::make_unique<btBoxShape>(ToBt(half));
    float smallest = std::min({half.x, half.y, half.z});
    // The margin has to stay well inside the thinnest side: a half extent of 0.05 gets 0.01, and
    // from 0.2 upwards it is 0.04.
    shape->setMargin(std::min(0.04f, smallest * 0.2f));
    return shape;
}

std::unique_ptr<btCollisionShape> SphereCollider::CreateShape(const Vec3& scale) const {
    // A sphere cannot be stretched, so the largest axis wins: radius 0.5 under scale (1, 2, -3)
    // becomes 1.5.
    float s = std::max(MaxAbs(scale.x, scale.y), std::fabs(scale.z));
    return std::make_unique<btSphereShape>(std::max(1e-4f, radius * s));
}

std::unique_ptr<btCollisionShape> CapsuleCollider::CreateShape(const Vec3& scale) const {
    int axis = std::clamp(direction, 0, 2);
    float along = std::fabs(scale[axis]);
    float across = axis == 0 ? MaxAbs(scale.y, scale.z) : axis == 1 ? MaxAbs(scale.x, scale.z) : MaxAbs(scale.x, scale.y);
    float r = std::max(1e-4f, radius * across);
    // Bullet measures a capsule between its cap centres, so both caps come off: height 2 with
    // radius 0.5 leaves 1. A height below the diameter leaves 0, which is a sphere.
    float cyl = std::max(0.0f, height * along - 2 * r);
    if (axis == 0) return std::make_unique<btCapsuleShapeX>(r, cyl);
    if (axis == 2) return std::make_unique<btCapsuleShapeZ>(r, cyl);
    return std::make_unique<btCapsuleShape>(r, cyl);
}

}  // namespace vantor::physics
