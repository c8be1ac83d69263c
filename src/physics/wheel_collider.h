#pragma once
// A ray-cast wheel of the Rigidbody above it. The wheels of one body are simulated together
// (a Bullet raycast vehicle): each hangs from its object's position along the object's down
// direction by up to suspensionDistance, pushes the body with its spring and damper, and turns
// motor and brake torque into forces at the ground.
#include "engine/component.h"
#include "engine/math.h"
#include "physics/physics_types.h"

namespace vantor::physics {

struct JointSpring {
    VANTOR_RECORD(JointSpring)
    float spring = 35000.0f;        // N per metre of compression
    float damper = 4500.0f;         // N per metre per second
    float targetPosition = 0.5f;    // kept for scenes; the rest point is full extension
    static void Reflect(Reflector<JointSpring>& r) {
        r.field("spring", &JointSpring::spring);
        r.field("damper", &JointSpring::damper);
        r.field("targetPosition", &JointSpring::targetPosition);
    }
};

struct WheelHit {
    Collider* collider = nullptr;
    Vec3 point{0, 0, 0};
    Vec3 normal{0, 0, 0};
    Vec3 forwardDir{0, 0, 0};
    Vec3 sidewaysDir{0, 0, 0};
    float force = 0;          // suspension force, N
    float forwardSlip = 0;    // 0 rolling .. 1 sliding along the wheel's heading
    float sidewaysSlip = 0;   // sideways sliding speed at the contact, m/s (signed, + to the right)
};

class WheelCollider : public Component {
    VANTOR_COMPONENT(WheelCollider, Component)
public:
    float radius = 0.5f;
    float suspensionDistance = 0.3f;
    JointSpring suspensionSpring;
    float forwardFriction = 1.5f;   // grip coefficient along and across the wheel
    float motorTorque = 0;          // N·m, positive drives forward
    float brakeTorque = 0;          // N·m
    float steerAngle = 0;           // degrees about the body's up axis, positive to the right

    // Results of the latest physics step.
    float rpm() const { return rpm_; }
    bool isGrounded() const { return grounded_; }
    bool GetGroundHit(WheelHit& hit) const;
    // Where the wheel's centre is and how it is turned (steering and rolling).
    void GetWorldPose(Vec3& position, Quat& rotation) const;
    Rigidbody* attachedRigidbody() const { return body_; }

    void OnEnable() override;
    void OnDisable() override;

    static void Reflect(Reflector<WheelCollider>& r) {
        r.field("radius", &WheelCollider::radius);
        r.field("suspensionDistance", &WheelCollider::suspensionDistance);
        r.field("suspensionSpring", &WheelCollider::suspensionSpring);
        r.field("forwardFriction", &WheelCollider::forwardFriction);
        r.field("motorTorque", &WheelCollider::motorTorque);
        r.field("brakeTorque", &WheelCollider::brakeTorque);
        r.field("steerAngle", &WheelCollider::steerAngle);
    }

    // Written by the physics world each step; read through the accessors above.
    friend class PhysicsWorld;
    bool registered_ = false;
    Rigidbody* body_ = nullptr;
    float rpm_ = 0;
    bool grounded_ = false;
    WheelHit hit_;
    Vec3 posePos_{0, 0, 0};
    Quat poseRot_{1, 0, 0, 0};
};

}  // namespace vantor::physics
