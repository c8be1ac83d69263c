#include "game/register.h"

#include "net/network_session.h"

namespace vantor::game {

void RegisterGameTypes() {
    net::RegisterNetTypes();
    RegisterCoreTypes();
    RegisterSessionTypes();
    RegisterItemTypes();
}

}  // namespace vantor::game
