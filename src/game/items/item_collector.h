#pragma once
#include <cstdint>

#include "engine/reflect.h"
#include "engine/ref.h"

namespace vantor::game {

class ItemData;

// One inventory slot, or a carrier of an amount of one item.
struct ItemCollector {
    Ref<ItemData> Item;  // the shared catalogue entry
    int32_t Index = 0;
    int32_t Num = 0;
    int32_t NumTag = -1;
    bool Active = false;
    int32_t Shortcut = -1;
    int32_t InventoryIndex = 0;
};

// One starter item: a catalogue entry (by its template) and a number of units.
struct ItemDataPackage {
    VANTOR_RECORD(ItemDataPackage)
    TemplateRef item;
    int32_t Num = 1;

    static void Reflect(Reflector<ItemDataPackage>& r) {
        r.field("item", &ItemDataPackage::item);
        r.field("Num", &ItemDataPackage::Num);
    }
};

}  // namespace vantor::game
