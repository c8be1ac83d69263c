#pragma once
// Value types shared by the physics components and queries.
//
// Messages the physics world delivers (world.SendMessage, no receiver required), to every
// component of the scene objects involved (the collider's object, and the object of the
// Rigidbody it belongs to when that is another one):
//   "OnTriggerEnter", "OnTriggerStay", "OnTriggerExit"  argument: Collider* (the other collider)
//       Stay is sent once per physics step while the two still overlap. A pair counts when the
//       trigger or the other collider moves (a Rigidbody, a CharacterController, or a trigger
//       carried by a Rigidbody); two plain static colliders never raise trigger messages.
//   "OnCollisionEnter", "OnCollisionExit"               argument: const Collision&
//       Between non-trigger colliders when at least one belongs to a dynamic Rigidbody.
//   "OnControllerColliderHit"                           argument: const ControllerColliderHit&
//       To the CharacterController's object, once per surface touched during one Move.
// A collider that is disabled or destroyed drops its pairs without an exit message.
#include <cstdint>

#include "engine/math.h"

namespace vantor {
class SceneObject;
}

namespace vantor::physics {

class Collider;
class Rigidbody;
class CharacterController;

inline constexpr uint32_t kAllLayers = 0xFFFFFFFFu;
inline constexpr uint32_t LayerBit(int layer) { return (layer >= 0 && layer < 32) ? (1u << layer) : 0u; }

// Whether queries see trigger colliders.
enum class QueryTriggers : uint8_t { Collide, Ignore };

enum class ForceMode : uint8_t {
    Force,           // newtons, spread over the next physics step
    Acceleration,    // like Force, ignoring mass
    Impulse,         // newton-seconds, at once
    VelocityChange,  // metres per second, at once, ignoring mass
};

// Sides a CharacterController touched during its latest Move (bits).
enum CollisionFlags : uint32_t {
    CollisionNone = 0,
    CollisionSides = 1,
    CollisionAbove = 2,
    CollisionBelow = 4,
};

struct RaycastHit {
    Collider* collider = nullptr;
    SceneObject* object = nullptr;   // the collider's scene object
    Rigidbody* rigidbody = nullptr;  // the body the collider belongs to, if any
    Vec3 point{0, 0, 0};
    Vec3 normal{0, 0, 0};
    float distance = 0;              // from the ray's origin to point
};

struct Collision {
    Collider* collider = nullptr;    // the other collider
    SceneObject* object = nullptr;   // its scene object
    Rigidbody* rigidbody = nullptr;  // its body, if any
    Vec3 point{0, 0, 0};             // one contact point
    Vec3 normal{0, 0, 0};            // at that point, pointing toward the receiver
    Vec3 relativeVelocity{0, 0, 0};  // the other's velocity minus the receiver's, at first contact
};

struct ControllerColliderHit {
    CharacterController* controller = nullptr;
    Collider* collider = nullptr;
    SceneObject* object = nullptr;
    Rigidbody* rigidbody = nullptr;
    Vec3 point{0, 0, 0};
    Vec3 normal{0, 0, 0};
    Vec3 moveDirection{0, 0, 0};  // the normalised offset given to Move
    float moveLength = 0;         // how far the controller had moved along it when it touched
};

// Registers every physics component type by name so scenes and templates can use them.
void RegisterPhysicsTypes();

}  // namespace vantor::physics
