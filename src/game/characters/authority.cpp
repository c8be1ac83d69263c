/*
 * Keeps one AuthorityRecord per World, so everything that asks with the same world shares its
 * counts. UnitOf picks the item a request must hold, and CheckHeld tests that unit against the
 * server's holdings.
 */
#include "game/characters/authority.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/combat/fps_item_action.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"

namespace vantor::game {

AuthorityRecord& Authority(World& world) { return world.Statics<AuthorityRecord>(); }

int32_t LiveCount(std::vector<Ref<SceneObject>>& objects) {
    // A reference may still resolve to an object already marked destroyed, hence both tests. Five
    // entries with two gone leave three in the caller's list and return 3.
    std::erase_if(objects, [](const Ref<SceneObject>& o) { return !o.get() || o->destroyed(); });
    return static_cast<int32_t>(objects.size());
}

HeldUnit UnitOf(FPSItemAction& action, const std::string& itemID) {
    // With InfinityAmmo, no used item or a used item without an id, the passed item must be held
    // but is not spent.
    if (ItemData* used = action.InfinityAmmo ? nullptr : action.usedItem(); used && !used->ItemID.empty())
        return {used->ItemID, true};
    return {itemID, false};
}

std::string CheckHeld(const CharacterInventory* inventory, const HeldUnit& unit) {
    if (!inventory) return "the character has no inventory";
    const holdings::Ledger& held = inventory->ServerHoldings();
    if (held.Units(unit.id) >= 1) return {};
    return "the character does not hold " + unit.id + (held.declared() ? "" : " (nothing declared)");
}

void FlushRefusalStreams(World& world) {
    AuthorityRecord& record = Authority(world);
    // flushedFrame starts at the largest uint64_t, so frame 0 still gets its flush.
    if (record.flushedFrame == world.clock().frameCount()) return;
    record.flushedFrame = world.clock().frameCount();
    record.streams.Flush(world.clock().realtimeSinceStartup(),
                                   [&world](int connection, const std::string& kind, uint64_t count, double seconds) {
                                       world.audit().warn("connection {}: {} more {} in the last {} s", connection,
                                                          count, kind, FormatFixed(seconds, 1));
                                   });
}

}  // namespace vantor::game
