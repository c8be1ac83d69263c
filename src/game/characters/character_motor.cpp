/*
 * Moves a character through its CharacterController, from input to a planned velocity and then to
 * what the collisions leave of it. UpdateFunction runs from either the frame or the fixed step,
 * and only for the owner's character or one under server control. While the controller moves,
 * OnControllerColliderHit fills in the ground normal, and that decides afterwards whether the
 * character landed, fell or stayed down. A moving platform is followed through a point and
 * rotation stored at the end of one step and compared at the start of the next.
 */
#include "game/characters/character_motor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "physics/character_controller.h"

namespace vantor::game {

void CharacterMotor::Reflect(Reflector<CharacterMotor>& r) {
    r.field("canControl", &CharacterMotor::canControl);
    r.field("boostMults", &CharacterMotor::boostMults);
    r.field("maxForwardSpeed", &CharacterMotor::maxForwardSpeed);
    r.field("maxSidewaysSpeed", &CharacterMotor::maxSidewaysSpeed);
    r.field("maxBackwardsSpeed", &CharacterMotor::maxBackwardsSpeed);
    r.field("useFixedUpdate", &CharacterMotor::useFixedUpdate);
    r.field("slopeSpeedMultiplier", &CharacterMotor::slopeSpeedMultiplier);
    r.field("maxGroundAcceleration", &CharacterMotor::maxGroundAcceleration);
    r.field("maxAirAcceleration", &CharacterMotor::maxAirAcceleration);
    r.field("gravity", &CharacterMotor::gravity);
    r.field("maxFallSpeed", &CharacterMotor::maxFallSpeed);
    r.field("movement", &CharacterMotor::movement);
    r.field("IsServerControl", &CharacterMotor::IsServerControl);
    r.field("jumping", &CharacterMotor::jumping);
    r.field("movingPlatform", &CharacterMotor::movingPlatform);
    r.field("sliding", &CharacterMotor::sliding);
    r.message("OnControllerColliderHit", &CharacterMotor::OnControllerColliderHit);
    r.message("Reset", &CharacterMotor::Reset);
    r.message("SetControllable", &CharacterMotor::SetControllable);
}

void CharacterMotor::Awake() {
    if (!character) character.Reset(object().GetComponent<CharacterSystem>());
    if (!controller) controller.Reset(object().GetComponent<physics::CharacterController>());
}

float CharacterMotor::StepDuration() const { return world().clock().deltaTime(); }

// Within a fixed step the fixed clock is read, so jump times are compared on the clock of the loop
// that does the moving.
double CharacterMotor::Now() const {
    const Clock& c = world().clock();
    return c.inFixedStep() ? c.fixedTime() : c.time();
}

void CharacterMotor::Notify(const char* message) { world().SendMessage(object(), message); }

float CharacterMotor::slopeLimit() const {
    const physics::CharacterController* c = controller.get();
    return c ? c->slopeLimit : 45.0f;
}

bool CharacterMotor::TooSteep() const { return motor::TooSteep(groundNormal, slopeLimit()); }

bool CharacterMotor::IsTouchingCeiling() const { return (movement.collisionFlags & physics::CollisionAbove) != 0; }

float CharacterMotor::MaxSpeedInDirection(const Vec3& d) const {
    return motor::MaxSpeedInDirection(d, {maxForwardSpeed, maxSidewaysSpeed, maxBackwardsSpeed, boostMults});
}

Vec3 CharacterMotor::GetDesiredHorizontalVelocity() const {
    const Transform& tr = transform();
    const Vec3 local = tr.InverseTransformDirection(inputMoveDirection);
    float speed = MaxSpeedInDirection(local);
    if (grounded) {
        // The y part of a unit vector is the sine of its climb angle: moving along (3, 3, 0) gives
        // 0.707 and so 45 degrees for the curve, and moving downhill gives a negative angle.
        // Rounding beyond 1 would make asin return NaN, hence the clamp.
        const float rise = std::clamp(SafeNormalize(movement.velocity).y, -1.0f, 1.0f);
        speed *= slopeSpeedMultiplier.Evaluate(glm::degrees(std::asin(rise)));
    }
    return tr.TransformDirection(local * speed);
}

bool CharacterMotor::MoveWithPlatform() const {
    return movingPlatform.enabled && movingPlatform.activePlatform &&
           (grounded || movingPlatform.movementTransfer == MovementTransferOnJump::PermaLocked);
}

// In these two modes the platform's velocity is added when the character leaves it and taken off
// again after landing.
static bool TransfersPlatformVelocity(const CharacterMotorMovingPlatform& p) {
    return p.enabled && (p.movementTransfer == MovementTransferOnJump::InitTransfer ||
                         p.movementTransfer == MovementTransferOnJump::PermaTransfer);
}

Vec3 CharacterMotor::ApplyInputVelocityChange(Vec3 velocity) {
    if (!canControl) inputMoveDirection = Vec3(0, 0, 0);
    Vec3 desired;
    if (grounded && TooSteep()) {
        desired = motor::SlideDesiredVelocity(groundNormal, inputMoveDirection, sliding.slidingSpeed,
                                              sliding.speedControl, sliding.sidewaysControl);
    } else {
        desired = GetDesiredHorizontalVelocity();
    }
    if (movingPlatform.enabled && movingPlatform.movementTransfer == MovementTransferOnJump::PermaTransfer) {
        desired += movement.frameVelocity * 10.0f;
        desired.y = 0;
    }
    // In the air y is cleared so that the limit on velocity change is spent on steering alone;
    // ApplyGravityAndJumping then continues from movement.velocity.y.
    if (grounded) desired = motor::AdjustGroundVelocityToNormal(desired, groundNormal);
    else velocity.y = 0;
    // Acceleration times duration limits the change of one step: 30 units per second squared over
    // 0.02 seconds allows 0.6 units per second.
    const float maxChange = GetMaxAcceleration(grounded) * StepDuration();
    return motor::ApproachDesiredVelocity(velocity, desired, maxChange, grounded, canControl);
}

Vec3 CharacterMotor::ApplyGravityAndJumping(Vec3 velocity) {
    if (climb) return velocity;
    const double now = Now();
    const float dt = StepDuration();
    // -100 means that no press is waiting. A press is stamped once and keeps its time while held,
    // and the jump below accepts it for 0.2 seconds. Pressed 0.15 seconds before landing and still
    // held, it jumps on landing; held through a longer flight, it does not.
    if (!inputJump || !canControl) {
        jumping.holdingJumpButton = false;
        jumping.lastButtonDownTime = -100.0;
    }
    if (inputJump && jumping.lastButtonDownTime < 0 && canControl) jumping.lastButtonDownTime = now;

    if (grounded) {
        // Upward speed is dropped on the ground and one step of gravity stays, so the move points
        // down and can meet the ground again.
        velocity.y = std::min(0.0f, velocity.y) - gravity * dt;
    } else {
        // Falling is twice as fast as the tap's rise, so jumps feel snappy.
        velocity.y = movement.velocity.y - 2.0f * gravity * dt;
        // Holding the button gives back half of the pull for extraHeight divided by the starting
        // speed: 1 unit at 5 units per second lasts 0.2 seconds.
        if (jumping.jumping && jumping.holdingJumpButton &&
            now < jumping.lastStartTime + jumping.extraHeight / CalculateJumpVerticalSpeed(jumping.baseHeight)) {
            velocity += jumping.jumpDir * gravity * dt;
        }
        velocity.y = std::max(velocity.y, -maxFallSpeed);
    }

    if (grounded) {
        if (jumping.enabled && canControl && now - jumping.lastButtonDownTime < 0.2) {
            grounded = false;
            jumping.jumping = true;
            jumping.lastStartTime = now;
            jumping.lastButtonDownTime = -100.0;
            jumping.holdingJumpButton = true;
            // Before the first move there is no ground normal yet: jump straight up then.
            const Vec3 normal = IsGroundedTest() ? groundNormal : kUp;
            jumping.jumpDir = motor::SlerpVector(kUp, normal, TooSteep() ? jumping.steepPerpAmount : jumping.perpAmount);
            // Removes the ground's downward pull added above, so the jump starts at its full
            // speed.
            velocity.y = 0;
            velocity += jumping.jumpDir * CalculateJumpVerticalSpeed(jumping.baseHeight);
            if (TransfersPlatformVelocity(movingPlatform)) {
                movement.frameVelocity = movingPlatform.platformVelocity;
                velocity += movingPlatform.platformVelocity;
            }
            Notify("OnJump");
        } else {
            jumping.holdingJumpButton = false;
        }
    }
    return velocity;
}

// Velocity is measured at the stored contact point, so a turning platform gives the speed of the
// spot under the character, not of its centre. A shift of 0.1 units in 0.02 seconds makes 5 units
// per second. Just after boarding, lastMatrix may not be one full step old, so the first call only
// renews it.
void CharacterMotor::TrackPlatform() {
    if (!movingPlatform.enabled) return;
    auto& p = movingPlatform;
    if (SceneObject* platform = p.activePlatform.get()) {
        const Mat4 now = platform->transform().localToWorld();
        const float dt = StepDuration();
        if (!p.newPlatform && dt > 0) {
            const Vec4 local(p.activeLocalPoint, 1.0f);
            p.platformVelocity = Vec3(now * local - p.lastMatrix * local) / dt;
        }
        p.lastMatrix = now;
        p.newPlatform = false;
    } else {
        p.platformVelocity = Vec3(0, 0, 0);
    }
}

// The platform is measured in fixed steps even when the character itself moves in Update.
void CharacterMotor::FixedUpdate() {
    TrackPlatform();
    if (useFixedUpdate) UpdateFunction();
}

void CharacterMotor::Update() {
    if (!useFixedUpdate) UpdateFunction();
}

void CharacterMotor::UpdateFunction() {
    Vec3 velocity = movement.velocity;
    physics::CharacterController* ctrl = controller.get();
    if (!ctrl || !ctrl->isActiveAndEnabled()) return;
    const CharacterSystem* ch = character.get();
    if (!(ch && ch->IsMine) && !IsServerControl) return;
    const float dt = StepDuration();
    if (dt <= 0) return;

    velocity = ApplyInputVelocityChange(velocity);
    velocity = ApplyGravityAndJumping(velocity);

    Transform& tr = transform();
    auto& platform = movingPlatform;
    if (MoveWithPlatform()) {
        const Transform& pt = platform.activePlatform->transform();
        // How far the platform has carried the stored point since the last step. This move comes
        // before lastPosition is read, so the ride does not count as the character's own velocity.
        const Vec3 offset = pt.TransformPoint(platform.activeLocalPoint) - platform.activeGlobalPoint;
        if (offset != Vec3(0, 0, 0)) ctrl->Move(offset);
        const Quat turned = pt.rotation() * platform.activeLocalRotation;
        const Quat diff = turned * glm::inverse(platform.activeGlobalRotation);
        // Only the turn about the vertical axis is taken over; a tilting platform does not tip the
        // character.
        const float yaw = ToEulerDegrees(diff).y;
        if (yaw != 0.0f) tr.SetRotation(AngleAxisDegrees(yaw, kUp) * tr.rotation());
    }

    const Vec3 lastPosition = tr.position();
    Vec3 step = velocity * dt;
    // A push as long as the horizontal step follows slopes down to 45 degrees, and stepOffset is
    // the least, for stairs. At 6 units per second over 0.02 seconds the step is 0.12, so a
    // stepOffset of 0.3 wins.
    const float pushDown = std::max(ctrl->stepOffset, glm::length(Vec3(step.x, 0, step.z)));
    if (grounded) step.y -= pushDown;  // stay on the ground down slopes and steps
    const bool glued = grounded && !climb;  // a climb drops the push down below

    if (climb) {
        // Climb has already raised the character, so the step adds no height of its own.
        step.y = 0;
        if (glm::dot(tr.forward(), SafeNormalize(velocity)) < 0 && !ongroundtest) {
            step.x = 0;
            step.z = 0;
        }
    }

    // Both must be cleared before the move, because the hits during it fill them in. A normal
    // still zero afterwards means that no ground was met.
    platform.hitPlatform.Reset();
    groundNormal = Vec3(0, 0, 0);
    movement.collisionFlags = ctrl->Move(step);
    StepAsideFromCoaxial(*ctrl);

    // Kept for the hit handler, which compares the next step's contact with this one.
    movement.lastHitPoint = movement.hitPoint;
    lastGroundNormal = groundNormal;

    if (platform.enabled && platform.hitPlatform && platform.activePlatform != platform.hitPlatform) {
        platform.activePlatform = platform.hitPlatform;
        platform.lastMatrix = platform.hitPlatform->transform().localToWorld();
        platform.newPlatform = true;
    }

    // The distance really covered is compared with the plan, so a character held by a wall does
    // not go on building up speed against it.
    movement.velocity = motor::ActualVelocityAfterMove(velocity, (tr.position() - lastPosition) / dt);

    if (movement.velocity.y < velocity.y - 0.001f) {
        if (movement.velocity.y < 0) movement.velocity.y = velocity.y;  // pushed down: keep the planned fall
        else jumping.holdingJumpButton = false;                          // hit a ceiling
    }

    // A jump has already cleared grounded by now, so it sends OnJump without an OnFall after it.
    if (grounded && !IsGroundedTest()) {
        grounded = false;
        if (TransfersPlatformVelocity(platform)) {
            movement.frameVelocity = platform.platformVelocity;
            movement.velocity += platform.platformVelocity;
        }
        Notify("OnFall");
        if (glued) tr.Translate(kUp * pushDown);  // undo only a push down that was made
    } else if (!grounded && IsGroundedTest()) {
        grounded = true;
        jumping.jumping = false;
        if (TransfersPlatformVelocity(platform)) StartRoutine(SubtractNewPlatformVelocity());
        Notify("OnLand");
    }

    if (MoveWithPlatform()) {
        const Transform& pt = platform.activePlatform->transform();
        // The height of the centre of the capsule's lower sphere above the character's origin:
        // with centre 1, height 2 and radius 0.4 it is 1 - 1 + 0.4 = 0.4.
        const float footHeight = ctrl->center.y - ctrl->height * 0.5f + ctrl->radius;
        platform.activeGlobalPoint = tr.position() + kUp * footHeight;
        platform.activeLocalPoint = pt.InverseTransformPoint(platform.activeGlobalPoint);
        platform.activeGlobalRotation = tr.rotation();
        platform.activeLocalRotation = glm::inverse(pt.rotation()) * tr.rotation();
    }

    // Both flags last for one step, so Climb has to be called again before each step to go on
    // climbing.
    climb = false;
    ongroundtest = false;
    OjectVelocity = ctrl->velocity();
}

// Two characters standing in one spot (made on the same spawn point, say): they part along x,
// the one with the lower player id (or, between server-driven ones, the first made) to +x, so
// each peer moving its own character sends it the opposite way of the other.
void CharacterMotor::StepAsideFromCoaxial(physics::CharacterController& ctrl) {
    physics::Collider* other = ctrl.coaxialCharacter();
    if (!other) return;
    const CharacterSystem* mine = character.get();
    const CharacterSystem* theirs = other->object().root().GetComponent<CharacterSystem>();
    const std::string myId = mine ? mine->ID.get() : std::string();
    const std::string theirId = theirs ? theirs->ID.get() : std::string();
    // Equal ids, two empty ones for instance, fall back to the addresses. std::less gives a
    // consistent order for unrelated pointers, which a plain < does not promise.
    bool first = myId != theirId ? myId < theirId : std::less<const void*>()(&ctrl, other);
    // Just enough to part the two: radii of 0.4 each and a skin of 0.08 give 0.88. A collider that
    // is no CharacterController counts as having the same radius.
    float reach = ctrl.radius * 2.0f + ctrl.skinWidth;
    if (auto* cc = dynamic_cast<physics::CharacterController*>(other)) reach = ctrl.radius + cc->radius + ctrl.skinWidth;
    // Placed, not swept (a sweep starting inside the other capsule stops at once); the next move
    // pushes it out of whatever it was placed into.
    transform().Translate(Vec3(first ? reach : -reach, 0, 0));
}

// Makes the velocity relative to the platform after landing. On a newly boarded platform the first
// fixed step only renews the matrix and the second measures the speed, so the routine waits for
// both. The platform is remembered to notice a change during the wait.
Routine CharacterMotor::SubtractNewPlatformVelocity() {
    if (!TransfersPlatformVelocity(movingPlatform)) co_return;
    if (movingPlatform.newPlatform) {
        const Ref<SceneObject> platform = movingPlatform.activePlatform;
        co_await NextFixedStep{};
        co_await NextFixedStep{};
        if (grounded && platform == movingPlatform.activePlatform) co_await NextFrame{};
    }
    movement.velocity -= movingPlatform.platformVelocity;
}

void CharacterMotor::Reset() {
    inputJump = false;
    inputMoveDirection = Vec3(0, 0, 0);
}

// Lifts the character at once, without a sweep, and the flag keeps gravity and jumps out of the
// next step.
void CharacterMotor::Climb(float speed) {
    climb = true;
    transform().Translate(kUp * (speed * world().clock().deltaTime()));
}

void CharacterMotor::SetVelocity(const Vec3& velocity) {
    // Still grounded, the next step would drop the upward part of the new velocity and push the
    // character down.
    grounded = false;
    movement.velocity = velocity;
    movement.frameVelocity = Vec3(0, 0, 0);
    world().SendMessage(object(), "OnExternalVelocity", SendOptions::RequireReceiver);
}

void CharacterMotor::OnControllerColliderHit(const physics::ControllerColliderHit& hit) {
    // Ground is a contact that faces up, is met while moving down, and is flatter than the one
    // held so far, so the flattest of several contacts wins.
    if (!(hit.normal.y > 0 && hit.normal.y > groundNormal.y && hit.moveDirection.y < 0)) return;
    // The limit is a squared distance, about 0.03 units. A zero last normal means there was no
    // ground in the previous step, so the new one is taken wherever the hit lies.
    if (glm::length2(hit.point - movement.lastHitPoint) > 0.001f || lastGroundNormal == Vec3(0, 0, 0))
        groundNormal = hit.normal;
    else
        groundNormal = lastGroundNormal;  // same spot: keep the normal, avoids flicker
    movingPlatform.hitPlatform.Reset(hit.object);
    movement.hitPoint = hit.point;
    movement.frameVelocity = Vec3(0, 0, 0);
    ongroundtest = true;
}

}  // namespace vantor::game
