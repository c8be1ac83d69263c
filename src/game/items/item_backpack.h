#pragma once
#include <string>
#include <vector>

#include "game/items/item_collector.h"
#include "game/items/item_data.h"

namespace vantor::game {

// The bag a dead character drops; only the server's copy holds its contents.
class ItemBackpack : public ItemData {
    VANTOR_COMPONENT(ItemBackpack, ItemData)
public:
    std::vector<ItemCollector> Items;
    std::string SyncItemdata;  // item-list text

    void SetDropItem(const std::string& itemdata) { SyncItemdata = itemdata; }
    void Pickup(Component* character) override;

    static void Reflect(Reflector<ItemBackpack>& r) { r.field("SyncItemdata", &ItemBackpack::SyncItemdata); }
};

}  // namespace vantor::game
