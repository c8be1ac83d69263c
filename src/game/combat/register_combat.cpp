#include "game/combat/fps_ray_active.h"
#include "game/register.h"

namespace vantor::game {

void RegisterCombatTypes() { TypeOf<FPSRayActive>(); }

}  // namespace vantor::game
