#pragma once
// A simulated body. Its shape is every enabled non-trigger collider on its object and below it
// (down to the next Rigidbody). Dynamic bodies move their object after each physics step;
// kinematic bodies follow their object (or MovePosition / MoveRotation).
#include <memory>

#include "engine/component.h"
#include "engine/math.h"
#include "physics/physics_types.h"

namespace vantor::physics {

class PhysicsWorld;
namespace detail {
struct BodyState;
}

class Rigidbody : public Component {
    VANTOR_COMPONENT(Rigidbody, Component)
public:
    Rigidbody();
    ~Rigidbody() override;

    // Settings (read when the body is created; setters below apply them at once).
    float mass = 1.0f;
    float drag = 0.0f;          // linear: velocity *= 1 / (1 + drag * dt) each step
    float angularDrag = 0.05f;
    bool useGravity = true;
    bool isKinematic = false;
    bool freezeRotation = false;
    Vec3 centerOfMass{0, 0, 0};  // in the object's local space

    void SetMass(float m);
    void SetDrag(float d);
    void SetAngularDrag(float d);
    void SetUseGravity(bool on);
    void SetKinematic(bool on);
    void SetFreezeRotation(bool on);
    void SetCenterOfMass(const Vec3& local);
    Vec3 worldCenterOfMass() const;

    Vec3 velocity() const;
    void SetVelocity(const Vec3& v);
    Vec3 angularVelocity() const;  // radians per second, world space
    void SetAngularVelocity(const Vec3& w);
    // Velocity of the body at a world point (linear plus the angular part).
    Vec3 GetPointVelocity(const Vec3& worldPoint) const;

    void AddForce(const Vec3& force, ForceMode mode = ForceMode::Force);
    void AddRelativeForce(const Vec3& localForce, ForceMode mode = ForceMode::Force);
    void AddTorque(const Vec3& torque, ForceMode mode = ForceMode::Force);
    void AddForceAtPosition(const Vec3& force, const Vec3& worldPoint, ForceMode mode = ForceMode::Force);
    // A push away from `position`, fading linearly to nothing at `radius` (radius 0: no fading,
    // no limit). The direction is taken from a point `upwardsModifier` below the explosion, so
    // bodies are thrown upward as well. Measured to the body's centre of mass.
    void AddExplosionForce(float force, const Vec3& position, float radius, float upwardsModifier = 0.0f,
                           ForceMode mode = ForceMode::Force);

    // Kinematic bodies: where to be at the next step.
    void MovePosition(const Vec3& p);
    void MoveRotation(const Quat& q);

    bool IsSleeping() const;
    void Sleep();
    void WakeUp();

    void OnEnable() override;
    void OnDisable() override;

    PhysicsWorld& physicsWorld() const;
    detail::BodyState* state() const { return state_.get(); }

    static void Reflect(Reflector<Rigidbody>& r) {
        r.field("mass", &Rigidbody::mass);
        r.field("drag", &Rigidbody::drag);
        r.field("angularDrag", &Rigidbody::angularDrag);
        r.field("useGravity", &Rigidbody::useGravity);
        r.field("isKinematic", &Rigidbody::isKinematic);
        r.field("freezeRotation", &Rigidbody::freezeRotation);
        r.field("centerOfMass", &Rigidbody::centerOfMass);
    }

private:
    friend class PhysicsWorld;
    std::unique_ptr<detail::BodyState> state_;
    // Kept while the body is out of the world, applied when it enters.
    Vec3 pendingVelocity_{0, 0, 0};
    Vec3 pendingAngular_{0, 0, 0};
};

}  // namespace vantor::physics
