/*
 * Calls the registration functions of the layers below (net, physics, nav) and then those of the
 * game's own folders. A new component kind belongs in its folder's function; a new folder needs
 * its own call here.
 */
#include "game/register.h"

#include "game/characters/register_characters.h"
#include "game/vehicles/vehicle.h"
#include "nav/nav_mesh.h"
#include "net/network_session.h"
#include "physics/physics_types.h"

namespace vantor::game {

void RegisterGameTypes() {
    net::RegisterNetTypes();
    physics::RegisterPhysicsTypes();
    nav::RegisterNavTypes();
    RegisterCoreTypes();
    RegisterSessionTypes();
    RegisterPlayerTypes();
    RegisterItemTypes();
    RegisterCharacterTypes();
    RegisterPersistenceTypes();
    RegisterCombatTypes();
    RegisterWorldTypes();
    RegisterEnvironmentTypes();
    RegisterBuildingTypes();
    RegisterVehicleTypes();
    RegisterLobbyTypes();
    RegisterAdsTypes();
    RegisterHudTypes();
}

}  // namespace vantor::game
