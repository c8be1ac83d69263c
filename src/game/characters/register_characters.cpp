#include "game/characters/register_characters.h"

#include "engine/ui/client_types.h"
#include "game/characters/apply_food.h"
#include "game/characters/character_living.h"
#include "game/characters/character_manager.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_manager.h"
#include "physics/physics_types.h"

namespace vantor::game {

void RegisterCharacterTypes() {
    // The character templates are built on the physics, sound and renderer kinds.
    physics::RegisterPhysicsTypes();
    RegisterClientTypes();
    TypeOf<DamageManager>();
    TypeOf<CharacterSystem>();
    TypeOf<CharacterMotor>();
    TypeOf<CharacterManager>();
    TypeOf<CharacterLiving>();
    TypeOf<ApplyFood>();
    TypeOf<FuelApplying>();
}

}  // namespace vantor::game
