/*
 * Delivers a world item once and then removes it. Pickup claims the item through Take, credits the
 * picker's server-side holdings, tells the character's object, and destroys the networked object
 * last, while the label code only reads the item's state.
 */
#include "game/items/item_data.h"

#include "engine/text.h"
#include "engine/world.h"
#include "game/items/character_inventory.h"
#include "net/network_session.h"

namespace vantor::game {

void DrawPickupLabel(ItemData& item);  // pickup_label.cpp

bool ItemData::Take() {
    if (taken_ || destroyed()) return false;
    taken_ = true;
    return true;
}

// An empty list credits this item's own id and quantity; otherwise the list is credited instead of
// them.
void ItemData::Credit(Component* character, const std::string& itemList) const {
    auto* inv = character->object().GetComponent<CharacterInventory>();
    if (!inv) return;
    if (itemList.empty()) inv->ServerHoldings().Add(ItemID, Quantity.get());
    else inv->ServerHoldings().AddListed(itemList, CharacterInventory::kMaxSlots);
}

void ItemData::Pickup(Component* character) {
    if (!Take()) return;
    if (character && !character->destroyed()) {
        Credit(character, {});
        world().SendMessage(character->object(), "PickupItemCallback", this);
    }
    // Reached even when the character is null or destroyed: the item was claimed, so it goes
    // undelivered.
    RemoveItem();
}

void ItemData::SetupDrop(int32_t numtag, int32_t num) {
    NumTag = numtag;
    Quantity = num;
}

// On the server this removes the item from every client too.
void ItemData::RemoveItem() { net::NetworkDestroy(object()); }

std::string ItemData::PickupLabelText() const {
    return "Press F to pick up\n" + ItemName + " x " + FormatInt(Quantity.get());
}

void ItemData::OnGUI() {
    if (!ShowInfo) return;
    DrawPickupLabel(*this);
}

}  // namespace vantor::game
