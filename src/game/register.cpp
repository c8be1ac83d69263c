#include "game/register.h"

#include "game/characters/register_characters.h"
#include "net/network_session.h"

namespace vantor::game {

void RegisterGameTypes() {
    net::RegisterNetTypes();
    RegisterCoreTypes();
    RegisterSessionTypes();
    RegisterItemTypes();
    RegisterCharacterTypes();
}

}  // namespace vantor::game
