/*
 * Maps two buttons of the living local character to crafting and dropping. Both actions work on
 * the CharacterInventory of the same object; crafting also needs the shared crafter manager, which
 * keeps the batch running after the call returns. Dropping goes through the inventory, which
 * removes the units before it asks the server to spawn them.
 */
#include "game/items/inventory_keys.h"

#include <algorithm>

#include "engine/input/input.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/mouse_lock.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_crafter_manager.h"
#include "game/items/item_data.h"

namespace vantor::game {

void InventoryKeys::Update() {
    auto* character = object().GetComponent<CharacterSystem>();
    if (!character || !character->IsMine || !character->IsAlive) return;
    // Letters typed into a text field must not also craft or drop.
    if (TypingInTextField(world())) return;
    if (Input::GetButtonDown(CraftButton)) CraftFirstAffordable();
    if (Input::GetButtonDown(DropButton)) DropHeldOrFirst();
}

bool InventoryKeys::DropHeldOrFirst() {
    auto* inventory = object().GetComponent<CharacterInventory>();
    if (!inventory || inventory->Items.empty()) return false;
    // The held item's slot; the first one when the hands are empty.
    ItemCollector* slot = inventory->Slot(static_cast<size_t>(std::max(inventory->GetCollectorFPSindex(), 0)));
    if (!slot || !slot->Item) return false;
    // Name and count are copied before the drop, so the log line does not rely on what the removal
    // leaves in the slot.
    const std::string name = slot->Item->ItemName;
    const int32_t units = slot->Num;
    if (!inventory->DropItemByCollector(slot, units)) return false;
    world().log().info("dropped {} x {}", name, units);
    return true;
}

bool InventoryKeys::CraftFirstAffordable() {
    ItemCrafterManager* crafter = Vantor::itemCraftManager.get();
    auto* inventory = object().GetComponent<CharacterInventory>();
    // A second Craft during a batch would reset its start time.
    if (!crafter || !inventory || crafter->crafting) return false;
    for (const ItemCrafter& recipe : crafter->ItemCraftList) {
        if (!crafter->CheckNeeds(&recipe, inventory)) continue;
        crafter->CraftSelected(recipe);
        if (!crafter->Craft(inventory)) return false;
        const ItemData* result = crafting::Entry(world(), recipe.ItemResult);
        world().log().info("crafting {}", result ? result->ItemName : recipe.ItemResult.path);
        return true;
    }
    world().log().info("nothing to craft");
    return false;
}

}  // namespace vantor::game
