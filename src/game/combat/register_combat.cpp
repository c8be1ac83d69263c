/*
 * Touches the type description of each combat component through one TypeOf call apiece, so that
 * they are set up from a single function. The returned values are dropped, as only the effect of
 * the calls matters here.
 */
#include "game/combat/bound_fx.h"
#include "game/combat/crosshair.h"
#include "game/combat/damage_base.h"
#include "game/combat/explosion.h"
#include "game/combat/fps_item_action.h"
#include "game/combat/fps_item_equipment.h"
#include "game/combat/fps_item_placing.h"
#include "game/combat/fps_item_throw.h"
#include "game/combat/fps_item_using.h"
#include "game/combat/fps_ray_active.h"
#include "game/combat/fps_weapon_equipment.h"
#include "game/combat/hit_mark.h"
#include "game/combat/projectile.h"
#include "game/combat/projectile_move.h"
#include "game/combat/scale_fx.h"
#include "game/combat/sticker_effect.h"
#include "game/register.h"

namespace vantor::game {

void RegisterCombatTypes() {
    TypeOf<FPSRayActive>();
    TypeOf<FPSItemEquipment>();
    TypeOf<FPSWeaponEquipment>();
    TypeOf<FPSItemAction>();
    TypeOf<FPSItemThrow>();
    TypeOf<FPSItemPlacing>();
    TypeOf<FPSItemUsing>();
    TypeOf<Crosshair>();
    TypeOf<StickerEffect>();
    // WeaponEffect has no header of its own: it is declared beside its base, StickerEffect, in
    // sticker_effect.h.
    TypeOf<WeaponEffect>();
    TypeOf<HitMark>();
    TypeOf<DamageBase>();
    TypeOf<Projectile>();
    TypeOf<Explosion>();
    TypeOf<ProjectileMove>();
    TypeOf<BoundFX>();
    TypeOf<ScaleFX>();
}

}  // namespace vantor::game
