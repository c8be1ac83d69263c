#include "game/combat/burst_effect.h"
#include "game/combat/crosshair.h"
#include "game/combat/fps_item_equipment.h"
#include "game/combat/fps_ray_active.h"
#include "game/combat/fps_weapon_equipment.h"
#include "game/combat/sticker_effect.h"
#include "game/register.h"

namespace vantor::game {

void RegisterCombatTypes() {
    TypeOf<FPSRayActive>();
    TypeOf<FPSItemEquipment>();
    TypeOf<FPSWeaponEquipment>();
    TypeOf<Crosshair>();
    TypeOf<StickerEffect>();
    TypeOf<WeaponEffect>();
    TypeOf<BurstEffect>();
}

}  // namespace vantor::game
