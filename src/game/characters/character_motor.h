#pragma once
#include <cstdint>
#include <limits>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "game/characters/motor_rules.h"

namespace vantor::physics {
class CharacterController;
struct ControllerColliderHit;
}  // namespace vantor::physics

namespace vantor::game {

class CharacterSystem;

enum class MovementTransferOnJump : int32_t { None = 0, InitTransfer = 1, PermaTransfer = 2, PermaLocked = 3 };

struct CharacterMotorMovement {
    VANTOR_RECORD(CharacterMotorMovement)
    uint32_t collisionFlags = 0;  // physics::CollisionFlags of the latest move
    Vec3 velocity{0, 0, 0};
    Vec3 frameVelocity{0, 0, 0};  // inherited from a platform
    Vec3 hitPoint{0, 0, 0};
    Vec3 lastHitPoint{std::numeric_limits<float>::infinity(), 0, 0};
    static void Reflect(Reflector<CharacterMotorMovement>& r) {
        r.field("velocity", &CharacterMotorMovement::velocity);
        r.field("frameVelocity", &CharacterMotorMovement::frameVelocity);
    }
};

struct CharacterMotorJumping {
    VANTOR_RECORD(CharacterMotorJumping)
    bool enabled = true;
    float baseHeight = 1.6f;   // reached by a tap
    float extraHeight = 1.6f;  // added while the button is held
    float perpAmount = 2.0f;
    float steepPerpAmount = 1.5f;
    bool jumping = false;
    bool holdingJumpButton = false;
    // Game seconds; kept in double so long sessions keep the press buffer exact.
    double lastStartTime = 0.0;
    double lastButtonDownTime = -100.0;  // -100: not pressed
    Vec3 jumpDir{0, 1, 0};
    static void Reflect(Reflector<CharacterMotorJumping>& r) {
        r.field("enabled", &CharacterMotorJumping::enabled);
        r.field("baseHeight", &CharacterMotorJumping::baseHeight);
        r.field("extraHeight", &CharacterMotorJumping::extraHeight);
        r.field("perpAmount", &CharacterMotorJumping::perpAmount);
        r.field("steepPerpAmount", &CharacterMotorJumping::steepPerpAmount);
    }
};

struct CharacterMotorMovingPlatform {
    VANTOR_RECORD(CharacterMotorMovingPlatform)
    bool enabled = true;
    MovementTransferOnJump movementTransfer = MovementTransferOnJump::PermaTransfer;
    Ref<SceneObject> hitPlatform;
    Ref<SceneObject> activePlatform;
    Vec3 activeLocalPoint{0, 0, 0};
    Vec3 activeGlobalPoint{0, 0, 0};
    Quat activeLocalRotation{1, 0, 0, 0};
    Quat activeGlobalRotation{1, 0, 0, 0};
    Mat4 lastMatrix{1.0f};
    Vec3 platformVelocity{0, 0, 0};
    bool newPlatform = false;
    static void Reflect(Reflector<CharacterMotorMovingPlatform>& r) {
        r.field("enabled", &CharacterMotorMovingPlatform::enabled);
        r.field("movementTransfer", &CharacterMotorMovingPlatform::movementTransfer);
    }
};

struct CharacterMotorSliding {
    VANTOR_RECORD(CharacterMotorSliding)
    bool enabled = true;
    float slidingSpeed = 15.0f;
    float sidewaysControl = 1.0f;
    float speedControl = 0.4f;
    static void Reflect(Reflector<CharacterMotorSliding>& r) {
        r.field("enabled", &CharacterMotorSliding::enabled);
        r.field("slidingSpeed", &CharacterMotorSliding::slidingSpeed);
        r.field("sidewaysControl", &CharacterMotorSliding::sidewaysControl);
        r.field("speedControl", &CharacterMotorSliding::speedControl);
    }
};

// Turns a wished move and a jump button into motion of the character's capsule controller.
// Moves the character only on the peer that controls it; platform tracking runs everywhere.
class CharacterMotor : public Component {
    VANTOR_COMPONENT(CharacterMotor, Component)
public:
    bool canControl = true;
    float boostMults = 1.0f;
    float maxForwardSpeed = 5.0f;
    float maxSidewaysSpeed = 5.0f;
    float maxBackwardsSpeed = 5.0f;
    bool useFixedUpdate = true;
    motor::Curve slopeSpeedMultiplier = motor::DefaultSlopeCurve();
    float maxGroundAcceleration = 30.0f;
    float maxAirAcceleration = 20.0f;
    float gravity = 10.0f;
    float maxFallSpeed = 20.0f;
    Vec3 inputMoveDirection{0, 0, 0};
    bool inputJump = false;
    CharacterMotorMovement movement;
    Ref<CharacterSystem> character;
    bool IsServerControl = false;
    CharacterMotorJumping jumping;
    CharacterMotorMovingPlatform movingPlatform;
    CharacterMotorSliding sliding;
    bool grounded = true;
    Vec3 groundNormal{0, 0, 0};
    Vec3 OjectVelocity{0, 0, 0};
    Vec3 lastGroundNormal{0, 0, 0};
    Ref<physics::CharacterController> controller;
    bool climb = false;
    bool ongroundtest = false;

    void Awake() override;
    void FixedUpdate() override;
    void Update() override;

    // One motor step (run by FixedUpdate or Update as useFixedUpdate chooses).
    void UpdateFunction();

    void Reset();
    void Climb(float speed);
    void SetControllable(bool controllable) { canControl = controllable; }
    void SetVelocity(const Vec3& velocity);

    bool IsJumping() const { return jumping.jumping; }
    bool IsSliding() const { return grounded && sliding.enabled && TooSteep(); }
    bool IsTouchingCeiling() const;
    bool IsGrounded() const { return grounded; }
    Vec3 GetDirection() const { return inputMoveDirection; }
    bool TooSteep() const;
    bool IsGroundedTest() const { return groundNormal.y > 0.01f; }
    float GetMaxAcceleration(bool onGround) const { return onGround ? maxGroundAcceleration : maxAirAcceleration; }
    float CalculateJumpVerticalSpeed(float targetJumpHeight) const {
        return motor::CalculateJumpVerticalSpeed(targetJumpHeight, gravity);
    }
    float MaxSpeedInDirection(const Vec3& localDirection) const;
    Vec3 GetDesiredHorizontalVelocity() const;
    bool MoveWithPlatform() const;

    // The two halves of the velocity update; public so a step can be checked piece by piece.
    Vec3 ApplyInputVelocityChange(Vec3 velocity);
    Vec3 ApplyGravityAndJumping(Vec3 velocity);

    // Per touched surface during a controller move.
    void OnControllerColliderHit(const physics::ControllerColliderHit& hit);

    // The slope limit of the collider in degrees (45 without one).
    float slopeLimit() const;

    static void Reflect(Reflector<CharacterMotor>& r);

private:
    Routine SubtractNewPlatformVelocity();
    void StepAsideFromCoaxial(physics::CharacterController& ctrl);
    void TrackPlatform();
    float StepDuration() const;
    double Now() const;
    void Notify(const char* message);
};

}  // namespace vantor::game
