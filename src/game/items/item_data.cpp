#include "game/items/item_data.h"

#include "engine/text.h"
#include "engine/world.h"
#include "net/network_session.h"

namespace vantor::game {

void DrawPickupLabel(ItemData& item);  // pickup_label.cpp

void ItemData::Pickup(Component* character) {
    if (character && !character->destroyed())
        world().SendMessage(character->object(), "PickupItemCallback", this);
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
