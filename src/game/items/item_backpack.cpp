/*
 * Once Take() succeeds, credits the bag's listed contents to a character that still exists, and
 * removes the bag either way.
 */
#include "game/items/item_backpack.h"

#include "engine/world.h"

namespace vantor::game {

void ItemBackpack::Pickup(Component* character) {
    if (!Take()) return;
    if (character && !character->destroyed()) {
        if (!SyncItemdata.empty()) Credit(character, SyncItemdata);
        world().SendMessage(character->object(), "PickupItemBackpackCallback", this);
    }
    RemoveItem();
}

}  // namespace vantor::game
