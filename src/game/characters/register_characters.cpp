/*
 * Registers the component kinds that character templates may name, in one call meant to run before
 * such templates are loaded. The physics and client kinds come first, then each character kind is
 * named through TypeOf. The function keeps no state of its own.
 */
#include "game/characters/register_characters.h"

#include "engine/ui/client_types.h"
#include "game/characters/apply_food.h"
#include "game/characters/character_living.h"
#include "game/characters/camera_swing.h"
#include "game/characters/character_manager.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_manager.h"
#include "game/characters/fps_camera.h"
#include "game/characters/fps_controller.h"
#include "game/characters/fps_input_controller.h"
#include "game/characters/ladder.h"
#include "game/characters/mouse_looking.h"
#include "game/characters/player_view.h"
#include "game/characters/spectre_camera.h"
#include "physics/physics_types.h"

namespace vantor::game {

void RegisterCharacterTypes() {
    // The character templates are built on the physics, sound and renderer kinds.
    physics::RegisterPhysicsTypes();
    // Supplies the engine's client kinds, such as those for sound and drawing, that characters
    // refer to.
    RegisterClientTypes();
    // The calls are made for their effect and the results are dropped. A new character kind needs
    // its own line here, as well as its header above.
    TypeOf<DamageManager>();
    TypeOf<CharacterSystem>();
    TypeOf<CharacterMotor>();
    TypeOf<CharacterManager>();
    TypeOf<CharacterLiving>();
    TypeOf<ApplyFood>();
    TypeOf<FuelApplying>();
    TypeOf<FPSInputController>();
    TypeOf<FPSController>();
    TypeOf<PlayerView>();
    TypeOf<FPSCamera>();
    TypeOf<Ladder>();
    TypeOf<SpectreCamera>();
    TypeOf<MouseLooking>();
    TypeOf<CameraSwing>();
}

}  // namespace vantor::game
