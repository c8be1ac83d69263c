/*
 * Runs a single timed craft. A caller selects a recipe, then Craft checks the ingredients and
 * starts the clock; Update counts down, rechecks the ingredients each time and completes the batch
 * when the time is up. Nothing is taken from the inventory until completion, so cancelling needs
 * no refund.
 */
#include "game/items/item_crafter_manager.h"

#include "engine/log.h"
#include "engine/world.h"
#include "game/core/popup.h"
#include "game/items/character_inventory.h"

namespace vantor::game {

void ItemCrafterManager::Start() {
    crafting = false;
    CraftingDurationNormalize = 0.0f;
}

bool ItemCrafterManager::Craft(CharacterInventory* inventory) {
    if (!ItemSelected || !inventory) return false;
    characterInventory.Reset(inventory);
    if (!crafting::HasIngredients(world(), *ItemSelected, *inventory)) return false;
    crafting = true;
    timeTemp = world().clock().time();
    return true;
}

bool ItemCrafterManager::CheckNeeds(const ItemCrafter* Crafter, const CharacterInventory* inventory) {
    if (!Crafter || !inventory) return false;
    return crafting::HasIngredients(world(), *Crafter, *inventory);
}

// Also drops the selection, so the next Craft needs a new CraftSelected call.
void ItemCrafterManager::Stop() {
    CraftingDurationNormalize = 0.0f;
    crafting = false;
    ItemSelected.reset();
}

void ItemCrafterManager::CancelCraft() { Stop(); }

void ItemCrafterManager::Update() {
    if (!crafting) return;
    CharacterInventory* inventory = characterInventory.get();
    if (ItemSelected && inventory) {
        const double now = world().clock().time();
        const float craftTime = ItemSelected->CraftTime;
        // Started at 10 with CraftTime 2, at 10.5 this leaves 1.5 seconds and a fraction of 0.75,
        // which falls from 1 towards 0.
        CraftingDuration = static_cast<float>(timeTemp + craftTime - now);
        CraftingDurationNormalize = (1.0f / craftTime) * CraftingDuration;
        // Ingredients can leave the inventory during the batch, so this runs before completion and
        // consumption.
        if (!crafting::HasIngredients(world(), *ItemSelected, *inventory)) {
            Debug::Log("stop crafting");
            Stop();
            return;
        }
        if (now >= timeTemp + craftTime) CraftComplete();
    }
    // After a completed batch Stop has cleared crafting, so this only catches a batch left without
    // a selection.
    if (crafting && !ItemSelected) {
        CraftingDurationNormalize = 0.0f;
        crafting = false;
    }
}

void ItemCrafterManager::CraftComplete() {
    CharacterInventory* inventory = characterInventory.get();
    if (inventory && ItemSelected) {
        World& w = world();
        const ItemData* result = crafting::Entry(w, ItemSelected->ItemResult);
        // The result is tested before anything is consumed, so a full inventory loses nothing.
        if (result && !inventory->AddItemTest(result, ItemSelected->NumResult)) {
            w.log().info("craft refused: {}", kInventoryFull);
            if (Popup* popup = w.FindObjectOfType<Popup>()) popup->ShowPopup(kInventoryFull);
            Stop();
            return;
        }
        crafting::ConsumeIngredients(w, *ItemSelected, *inventory);
        if (result) inventory->AddItemByItemData(result, ItemSelected->NumResult, -1, -1);
    }
    Debug::Log("craft complete");
    Stop();
}

}  // namespace vantor::game
