/*
 * Checks on the server whether a remote player's attack is one the character could have made.
 * AttackAllowances gathers the limits of the character's own attack and of the catalogue weapons,
 * sorted by fire interval. AttackAllowed then looks for an entry that covers the attack and holds
 * the attack to that entry's rate. Refusals are written to the audit with their reason.
 */
#include "game/core/prototypes.h"
#include "game/combat/damage_allowance.h"

#include <algorithm>
#include <exception>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/combat/fps_weapon_equipment.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "net/network_identity.h"
#include "net/network_session.h"

namespace vantor::game {

namespace {

// Limits are read from the template's prototype, not from a live weapon. A template without a
// weapon component adds nothing.
void AddWeapon(World& w, const TemplateRef& held, std::vector<weapon::Allowance>& out) {
    SceneObject* proto = PrototypeOf(w, held);
    const FPSWeaponEquipment* gun = proto ? proto->GetComponent<FPSWeaponEquipment>() : nullptr;
    if (!gun) return;
    // A weapon counts as firing at least one ray, even when BulletNum is 0 or negative.
    out.push_back({gun->Damage, std::max(1, gun->BulletNum), gun->Distance, gun->MaxPenetrate, gun->FireRate});
}

}  // namespace

std::vector<weapon::Allowance> AttackAllowances(CharacterSystem& ch) {
    std::vector<weapon::Allowance> out;
    // Braces fill the fields by position: damage, rays, reach, penetration, interval. The order
    // must match weapon::Allowance.
    out.push_back({ch.Damage, 1, ch.DamageLength, ch.Penetrate, kOwnAttackRate});
    // Only characters that carry an inventory can hold a weapon.
    if (const CharacterInventory* inv = ch.inventory.get()) {
        World& w = ch.world();
        AddWeapon(w, inv->DefaultHand, out);
        if (ItemManager* cat = Vantor::itemManager.get())
            for (const TemplateRef& t : cat->ItemsList) {
                SceneObject* proto = PrototypeOf(w, t);
                const ItemData* item = proto ? proto->GetComponent<ItemData>() : nullptr;
                if (item) AddWeapon(w, item->ItemFPS, out);
            }
    }
    // fireRate is the time between shots, so ascending order puts the fastest first. The stable
    // sort keeps equal rates in the order they were added.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.fireRate < b.fireRate; });
    return out;
}

}  // namespace vantor::game

namespace vantor::game {

bool CharacterSystem::AttackAllowed(const char* call, const Vec3& origin, size_t rays, int32_t damage, float reach,
                                    int32_t penetrate) {
    // The server's own characters and the host's player are trusted, as with their moves.
    const net::NetworkConnection* from = connectionToClient();
    if (!from || from->isLocal()) return true;
    const Vec3 at = transform().position();
    // The origin is measured from both the character's position and its DamageOffset point, and
    // the nearer one counts, so an attack may start at either.
    weapon::Attack attack{damage, rays, reach, penetrate,
                          std::min(glm::distance(origin, at), glm::distance(origin, at + DamageOffset))};
    const std::vector<weapon::Allowance> allowed = AttackAllowances(*this);
    const int32_t match = weapon::Covering(allowed, attack);
    // This test comes before the gate, so an attack that no entry covers never reaches
    // attackGate_.
    if (match < 0) {
        AuditRefused(call, std::to_string(rays) + " rays of " + std::to_string(damage) + " damage over " +
                               FormatFloat(reach) + " m from " + FormatFloat(attack.originOffset) +
                               " m away exceed what the character can fire");
        return false;
    }
    // The gate is shared by all of the character's attacks, while the interval comes from the
    // entry matched for this one.
    if (!attackGate_.Pass(world().clock().time(), allowed[size_t(match)].fireRate)) {
        AuditRefused(call, "attacks come faster than the character can fire");
        return false;
    }
    return true;
}

}  // namespace vantor::game
