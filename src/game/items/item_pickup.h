#pragma once
#include "engine/component.h"

namespace vantor::game {

class CharacterInventory;

// A hook for objects that react to being picked up into an inventory; does nothing by itself.
class ItemPickup : public Component {
    VANTOR_COMPONENT(ItemPickup, Component)
public:
    virtual void Pickup(CharacterInventory* /*inventory*/) {}
};

}  // namespace vantor::game
