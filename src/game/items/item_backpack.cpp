/*
 * Pickup messages the character first and removes the bag last, because the handler receives the
 * bag itself.
 */
#include "game/items/item_backpack.h"

#include "engine/world.h"

namespace vantor::game {

void ItemBackpack::Pickup(Component* character) {
    if (character && !character->destroyed())
        world().SendMessage(character->object(), "PickupItemBackpackCallback", this);
    RemoveItem();
}

}  // namespace vantor::game
