/*
 * Runs one timed craft at a time: Craft() checks the ingredients and notes the start, Update()
 * counts down and checks them again, and CraftComplete() exchanges them for the result. Nothing is
 * reserved meanwhile, so the ingredients stay in the inventory until completion. ItemSelected must
 * be set before Craft(), and Stop() clears it, so each batch needs a new selection.
 */
#include "game/items/item_crafter_manager.h"

#include "engine/log.h"
#include "engine/world.h"
#include "game/core/popup.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"

namespace vantor::game {

namespace {
// Whether `result` finds room in the inventory as it will be once the recipe's ingredients are
// taken, as CharacterInventory::RemoveItem takes them (each from the first slot of its kind,
// which goes when emptied), so a slot the ingredients free counts.
bool FitsOnceIngredientsAreTaken(World& world, const ItemCrafter& recipe, const CharacterInventory& inventory,
                                 const ItemData* result) {
    // The removal is played through on these copies, leaving the inventory itself unchanged.
    std::vector<int32_t> left;
    std::vector<bool> gone;
    for (const auto& slot : inventory.Items) {
        left.push_back(slot->Num);
        gone.push_back(false);
    }
    for (const ItemNeeded& need : recipe.ItemNeeds) {
        if (need.Item.empty() || need.Num < 1) continue;
        const ItemData* item = crafting::Entry(world, need.Item);
        for (size_t i = 0; i < inventory.Items.size(); ++i) {
            const ItemCollector& slot = *inventory.Items[i];
            // Slots already emptied are passed over, so a later need for the same item draws on
            // the next slot.
            if (gone[i] || !slot.Item || !item || slot.Item->ItemID != item->ItemID) continue;
            left[i] -= need.Num;
            if (left[i] <= 0) gone[i] = true;
            break;
        }
    }
    int occupied = 0;
    for (size_t i = 0; i < inventory.Items.size(); ++i) {
        const ItemCollector& slot = *inventory.Items[i];
        if (gone[i] || !slot.Item) continue;
        ++occupied;
        // A stacking result joins a slot that remains, so it fits even when every slot is
        // occupied.
        if (result && result->Stack && slot.Item->ItemID == result->ItemID) return true;
    }
    // With a limit of 3 and 3 slots filled, a recipe that empties one leaves 2 occupied, and the
    // result fits.
    return !(inventory.Limited && occupied >= inventory.LimitedSlot);
}
}  // namespace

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
        // Time left, not time spent: a craft of 2 s begun at 10.0 has 1.5 s left at 10.5, and the
        // normalized value falls from 1 towards 0, here 0.75.
        CraftingDuration = static_cast<float>(timeTemp + craftTime - now);
        CraftingDurationNormalize = (1.0f / craftTime) * CraftingDuration;
        // Ingredients can be dropped or stored while the timer runs, which ends the craft with
        // nothing consumed.
        if (!crafting::HasIngredients(world(), *ItemSelected, *inventory)) {
            Debug::Log("stop crafting");
            Stop();
            return;
        }
        if (now >= timeTemp + craftTime) CraftComplete();
    }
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
        // The result is tested before anything is consumed, so a full inventory loses nothing;
        // a slot the ingredients will free counts as free.
        if (result && !FitsOnceIngredientsAreTaken(w, *ItemSelected, *inventory, result)) {
            w.log().info("craft refused: {}", kInventoryFull);
            if (Popup* popup = w.FindObjectOfType<Popup>()) popup->ShowPopup(kInventoryFull);
            Stop();
            return;
        }
        // Consumed before the result is added, because the result may need the slot this frees.
        crafting::ConsumeIngredients(w, *ItemSelected, *inventory);
        if (result) inventory->AddItemByItemData(result, ItemSelected->NumResult, -1, -1);
    }
    Debug::Log("craft complete");
    // Comes last, since it clears the recipe the steps above still read.
    Stop();
}

}  // namespace vantor::game
