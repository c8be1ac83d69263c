#include "game/persistence/player_save.h"
#include "game/register.h"

namespace vantor::game {

void RegisterPersistenceTypes() { TypeOf<PlayerSave>(); }

}  // namespace vantor::game
