#pragma once
#include <string>

#include "engine/component.h"

namespace vantor::game {

// Until the inventory screens: the "Craft" button makes the first recipe of the level's book
// that the local player's inventory can pay for.
class CraftingShortcut : public Component {
    VANTOR_COMPONENT(CraftingShortcut, Component)
public:
    std::string Button = "Craft";

    void Update() override;
    // Starts the first affordable recipe; false when none can start (or a batch runs already).
    bool CraftFirstAffordable();

    static void Reflect(Reflector<CraftingShortcut>& r) { r.field("Button", &CraftingShortcut::Button); }
};

}  // namespace vantor::game
