/*
 * Calls TypeOf for the six component types of the world code, with AIController ahead of the two
 * classes derived from it.
 */
#include "game/register.h"
#include "game/world/ai_controller.h"
#include "game/world/ai_manager.h"
#include "game/world/enemy_spawner.h"

namespace vantor::game {

void RegisterWorldTypes() {
    TypeOf<AIManager>();
    TypeOf<AIController>();
    TypeOf<AICharacterController>();
    TypeOf<AICharacterControllerNav>();
    TypeOf<EnemySpawner>();
    TypeOf<NavAgent>();
}

}  // namespace vantor::game
