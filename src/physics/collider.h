#pragma once
// Collision shapes on scene objects. A collider on (or below) a Rigidbody becomes part of that
// body; any other collider is static geometry that follows its object's transform when moved.
#include <array>
#include <memory>

#include "engine/component.h"
#include "engine/math.h"
#include "physics/physics_types.h"

class btCollisionShape;

namespace vantor::physics {

class PhysicsWorld;

namespace detail {
struct ColliderState;
}

class Collider : public Component {
    VANTOR_COMPONENT(Collider, Component)
public:
    Collider();
    ~Collider() override;

    bool isTrigger = false;
    Vec3 center{0, 0, 0};  // in the object's local space

    // The Rigidbody this collider belongs to (or, for a trigger, rides with) while both are
    // enabled, else nullptr.
    Rigidbody* attachedRigidbody() const;
    // The collider's centre in world space.
    Vec3 worldCenter() const;
    // The physics world this collider lives in (created on first use).
    PhysicsWorld& physicsWorld() const;

    void OnEnable() override;
    void OnDisable() override;

    static void Reflect(Reflector<Collider>& r);

    // Builds the Bullet shape for the given world scale (the caller owns it). Internal.
    virtual std::unique_ptr<btCollisionShape> CreateShape(const Vec3& scale) const = 0;
    // The values the shape is built from; a change rebuilds it at the next step. Internal.
    virtual std::array<float, 4> ShapeParams() const = 0;
    // Where the shape's origin sits in the object's local space.
    virtual Vec3 ShapeCenter() const { return center; }

    detail::ColliderState* state() const { return state_.get(); }

protected:
    friend class PhysicsWorld;
    std::unique_ptr<detail::ColliderState> state_;
};

class BoxCollider : public Collider {
    VANTOR_COMPONENT(BoxCollider, Collider)
public:
    Vec3 size{1, 1, 1};

    std::unique_ptr<btCollisionShape> CreateShape(const Vec3& scale) const override;
    std::array<float, 4> ShapeParams() const override { return {size.x, size.y, size.z, 0}; }
    static void Reflect(Reflector<BoxCollider>& r) { r.field("size", &BoxCollider::size); }
};

class SphereCollider : public Collider {
    VANTOR_COMPONENT(SphereCollider, Collider)
public:
    float radius = 0.5f;

    std::unique_ptr<btCollisionShape> CreateShape(const Vec3& scale) const override;
    std::array<float, 4> ShapeParams() const override { return {radius, 0, 0, 0}; }
    static void Reflect(Reflector<SphereCollider>& r) { r.field("radius", &SphereCollider::radius); }
};

// Upright by default; `direction` picks the axis (0 = X, 1 = Y, 2 = Z). `height` includes the caps.
class CapsuleCollider : public Collider {
    VANTOR_COMPONENT(CapsuleCollider, Collider)
public:
    float radius = 0.5f;
    float height = 2.0f;
    int direction = 1;

    std::unique_ptr<btCollisionShape> CreateShape(const Vec3& scale) const override;
    std::array<float, 4> ShapeParams() const override {
        return {radius, height, static_cast<float>(direction), 0};
    }
    static void Reflect(Reflector<CapsuleCollider>& r) {
        r.field("radius", &CapsuleCollider::radius);
        r.field("height", &CapsuleCollider::height);
        r.field("direction", &CapsuleCollider::direction);
    }
};

}  // namespace vantor::physics
