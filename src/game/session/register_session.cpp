/*
 * Calls TypeOf once for each session component class; a session component without its own line
 * here is not registered by this function.
 */
#include "game/register.h"

#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "game/session/player_connector.h"
#include "game/session/player_manager.h"
#include "game/session/player_spawner.h"

namespace vantor::game {

void RegisterSessionTypes() {
    TypeOf<GameNetwork>();
    TypeOf<NetworkSyncObject>();
    TypeOf<PlayerSpawner>();
    TypeOf<PlayerConnector>();
    TypeOf<PlayerManager>();
}

}  // namespace vantor::game
