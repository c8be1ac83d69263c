#pragma once
// An upright capsule moved by offsets: collide-and-slide against every non-trigger collider
// (except those of its own hierarchy), stepping up ledges no higher than stepOffset and refusing
// to walk up surfaces steeper than slopeLimit. Other queries and triggers see it as a collider.
#include <cmath>
#include <functional>
#include <vector>

#include "engine/ref.h"
#include "physics/collider.h"

namespace vantor::physics {

class CharacterController : public Collider {
    VANTOR_COMPONENT(CharacterController, Collider)
public:
    float height = 2.0f;       // including both caps
    float radius = 0.5f;
    float stepOffset = 0.3f;   // highest ledge it steps onto
    float slopeLimit = 45.0f;  // degrees; steeper ground is not walked up
    float skinWidth = 0.08f;   // gap kept to what it touches
    float minMoveDistance = 0.001f;
    // Walked by a navigation crowd that keeps its members apart: it passes through the capsules of
    // other crowd members instead of sweeping against them (a horde would otherwise spend its
    // moves sliding along itself).
    bool inCrowd = false;

    // Called once per surface touched during a Move, after the move (also sent as the named
    // message "OnControllerColliderHit").
    std::function<void(const ControllerColliderHit&)> onColliderHit;

    // Moves by `offset` (world space). Returns the sides touched (CollisionFlags bits).
    uint32_t Move(const Vec3& offset);
    // Moves horizontally at `speed` (m/s) for the frame with gravity; true when grounded after.
    bool SimpleMove(const Vec3& speed);

    bool isGrounded() const { return (flags_ & CollisionBelow) != 0; }
    uint32_t collisionFlags() const { return flags_; }
    // The distance moved by the latest Move divided by the frame (or fixed step) duration.
    Vec3 velocity() const { return velocity_; }
    // Another character's capsule found standing right in this one (the same axis) at the
    // latest Move: nothing tells which way either should go, so the mover decides.
    Collider* coaxialCharacter() const { return coaxial_.get(); }

    std::unique_ptr<btCollisionShape> CreateShape(const Vec3& scale) const override;
    std::array<float, 4> ShapeParams() const override { return {radius, height, 0, 0}; }

    void OnEnable() override;
    void OnDisable() override;

    static void Reflect(Reflector<CharacterController>& r) {
        r.field("height", &CharacterController::height);
        r.field("radius", &CharacterController::radius);
        r.field("stepOffset", &CharacterController::stepOffset);
        r.field("slopeLimit", &CharacterController::slopeLimit);
        r.field("skinWidth", &CharacterController::skinWidth);
        r.field("minMoveDistance", &CharacterController::minMoveDistance);
    }

private:
    struct Pass;
    struct Touch {
        Collider* collider;
        Vec3 point, normal;
        float moveLength;
    };
    uint32_t flags_ = CollisionNone;
    Vec3 velocity_{0, 0, 0};
    float fallSpeed_ = 0;  // SimpleMove's gravity
    Vec3 lastEnd_{NAN, NAN, NAN};  // where the latest Move left it
    int movesSinceCheck_ = 0;
    std::vector<Touch> touches_;
    Ref<Collider> coaxial_;
};

}  // namespace vantor::physics
