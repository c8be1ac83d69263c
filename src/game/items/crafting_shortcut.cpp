/*
 * Turns a button press into a craft for the living local character. Update filters out remote and
 * dead characters, then the search goes through the level's recipes in list order and hands the
 * first payable one to the shared crafter manager, which runs the batch in its own Update.
 */
#include "game/items/crafting_shortcut.h"

#include "engine/input/input.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_crafter_manager.h"
#include "game/items/item_data.h"

namespace vantor::game {

void CraftingShortcut::Update() {
    auto* character = object().GetComponent<CharacterSystem>();
    if (!character || !character->IsMine || !character->IsAlive) return;
    if (Input::GetButtonDown(Button)) CraftFirstAffordable();
}

bool CraftingShortcut::CraftFirstAffordable() {
    ItemCrafterManager* crafter = Vantor::itemCraftManager.get();
    auto* inventory = object().GetComponent<CharacterInventory>();
    if (!crafter || !inventory || crafter->crafting) return false;
    for (const ItemCrafter& recipe : crafter->ItemCraftList) {
        if (!crafter->CheckNeeds(&recipe, inventory)) continue;
        // Craft works on the manager's ItemSelected, so the recipe must be selected first.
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
