#pragma once
#include <string>

#include "engine/component.h"

namespace vantor::game {

// Until the inventory screens: keys on the local player's own inventory. "Craft" makes the
// first recipe of the level's book the inventory can pay for; "Drop" puts the held item's slot
// (or, with empty hands, the first slot) into the world.
class InventoryKeys : public Component {
    VANTOR_COMPONENT(InventoryKeys, Component)
public:
    std::string CraftButton = "Craft";
    std::string DropButton = "Drop";

    void Update() override;
    // Starts the first affordable recipe; false when none can start (or a batch runs already).
    bool CraftFirstAffordable();
    // Drops the held item's slot or the first slot; false when there is nothing to drop.
    bool DropHeldOrFirst();

    static void Reflect(Reflector<InventoryKeys>& r) {
        r.field("CraftButton", &InventoryKeys::CraftButton);
        r.field("DropButton", &InventoryKeys::DropButton);
    }
};

}  // namespace vantor::game
