/*
 * Receives hits delivered to a zone by message: OnHit passes scaled damage to the owning
 * DamageManager, while OnHitTest gives the same feedback without damage. Both end in ParticleFX,
 * and both reach MarkHit only when an owner is known. The owner is sought on the root object at
 * Awake and again at OnEnable, so an owner not found the first time gets a second search.
 */
#include "game/combat/hit_mark.h"

#include <cmath>
#include <exception>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_manager.h"
#include "game/combat/hit_rules.h"
#include "game/core/game_manager.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/session/player_manager.h"

namespace vantor::game {

void HitMark::Reflect(Reflector<HitMark>& r) {
    r.field("DamageManage", &HitMark::DamageManage);
    r.field("HitFX", &HitMark::HitFX);
    r.field("DamageMult", &HitMark::DamageMult);
    r.message("OnHit", &HitMark::OnHit);
    r.message("OnHitTest", &HitMark::OnHitTest);
}

void HitMark::Awake() { FindOwner(); }

void HitMark::OnEnable() { FindOwner(); }

void HitMark::FindOwner() {
    // An owner set beforehand is kept; the search runs only while the reference is empty.
    if (!DamageManage) DamageManage.Reset(object().root().GetComponent<DamageManager>());
}

void HitMark::OnHit(const DamagePackage& pack) {
    if (DamageManager* owner = DamageManage.get()) {
        owner->ApplyDamage(hits::ZoneDamage(pack.Damage, DamageMult), pack.Direction, pack.ID, pack.Team);
        MarkHit(pack);
    }
    ParticleFX(pack.Position, pack.Normal);
}

void HitMark::OnHitTest(const DamagePackage& pack) {
    if (DamageManage) MarkHit(pack);
    ParticleFX(pack.Position, pack.Normal);
}

void HitMark::MarkHit(const DamagePackage& pack) {
    // An empty id is a server-controlled attacker, never this device's player.
    GameManager* gm = Vantor::gameManager.get();
    if (!gm || pack.ID.empty() || gm->PlayerID != pack.ID) return;
    PlayerManager* players = Vantor::playerManager.get();
    CharacterSystem* mine = players ? players->PlayingCharacter.get() : nullptr;
    CharacterInventory* inventory = mine ? mine->inventory.get() : nullptr;
    Component* held = inventory ? inventory->FPSEquipment.get() : nullptr;
    if (!held) return;
    // The crosshair is found by type name and called by message, so a held item lacking either one
    // is noted and the hit still goes on to its effect.
    Component* crosshair = GetComponentByTypeName(held->object(), "Crosshair");
    if (!crosshair) {
        NoteMissing("Crosshair");
        return;
    }
    if (!CallMessage(crosshair, "Hit")) NoteMissing("Crosshair.Hit");
}

void HitMark::ParticleFX(const Vec3& position, const Vec3& normal) {
    if (HitFX.empty()) return;
    World& w = world();
    SceneObject* fx = nullptr;
    try {
        fx = &w.Instantiate(HitFX, position, QuatIdentity());
    } catch (const std::exception& e) {
        w.log().error("hit effect '{}' of '{}' could not be made: {}", HitFX.path, object().name(), e.what());
        return;
    }
    const float len = glm::length(normal);
    // A zero or non-finite normal gives no direction to look along, so the effect then keeps the
    // identity rotation it was made with.
    if (std::isfinite(len) && len > 1e-6f) fx->transform().SetRotation(LookRotation(normal / len));
    w.Destroy(*fx, kEffectLifeTime);
}

}  // namespace vantor::game
