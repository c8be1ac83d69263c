/*
 * Calls TypeOf on the base collider, its shapes and the other physics components for the effect
 * alone; a component type added later needs a call here.
 */
#include "physics/physics_types.h"

#include "physics/character_controller.h"
#include "physics/collider.h"
#include "physics/rigidbody.h"
#include "physics/terrain.h"
#include "physics/wheel_collider.h"

namespace vantor::physics {

void RegisterPhysicsTypes() {
    TypeOf<Collider>();
    TypeOf<BoxCollider>();
    TypeOf<SphereCollider>();
    TypeOf<CapsuleCollider>();
    TypeOf<CharacterController>();
    TypeOf<Terrain>();
    TypeOf<Rigidbody>();
    TypeOf<WheelCollider>();
}

}  // namespace vantor::physics
