/*
 * Calls TypeOf for both persistence types and keeps no result.
 */
#include "game/persistence/player_save.h"
#include "game/persistence/scene_save.h"
#include "game/register.h"

namespace vantor::game {

void RegisterPersistenceTypes() {
    TypeOf<PlayerSave>();
    TypeOf<SceneSave>();
}

}  // namespace vantor::game
