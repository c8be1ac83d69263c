/*
 * Fills the registry, then opens a world scope again, since Boot's ended on return, to store the
 * version.
 */
#include "game/core/vantor_manager.h"

#include "engine/world.h"
#include "game/core/vantor.h"

namespace vantor::game {

void VantorManager::Awake() {
    Vantor::Boot(world());
    World::Scope scope(world());
    Vantor::GameKeyVersion = GameKeyVersion;
}

}  // namespace vantor::game
