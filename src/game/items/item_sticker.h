/*
 * Holds the settings and the item index of an attach point as plain reflected fields, with no
 * logic of its own, so the code that drives it must keep them in step.
 */
#pragma once
#include <cstdint>

#include "engine/component.h"
#include "engine/math.h"
#include "game/items/equip_type.h"

namespace vantor::game {

// An attach point on a character's body; the inventory drives it.
class ItemSticker : public Component {
    VANTOR_COMPONENT(ItemSticker, Component)
public:
    EquipType equipType = EquipType::None;
    bool Primary = false;
    // Starts at -1, below any valid list position.
    int32_t ItemIndex = -1;
    Vec3 RotationOffset{0, 0, 0};

    static void Reflect(Reflector<ItemSticker>& r) {
        r.field("equipType", &ItemSticker::equipType);
        r.field("Primary", &ItemSticker::Primary);
        r.field("ItemIndex", &ItemSticker::ItemIndex);
        r.field("RotationOffset", &ItemSticker::RotationOffset);
    }
};

}  // namespace vantor::game
