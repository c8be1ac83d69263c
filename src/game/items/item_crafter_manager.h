#pragma once
#include <optional>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "game/items/item_crafter.h"

namespace vantor::game {

class CharacterInventory;

// The level's recipe book and the local player's one running batch.
class ItemCrafterManager : public Component {
    VANTOR_COMPONENT(ItemCrafterManager, Component)
public:
    // What the player sees when a finished batch has no room in the inventory.
    static constexpr const char* kInventoryFull = "Inventory is full";

    std::vector<ItemCrafter> ItemCraftList;
    std::optional<ItemCrafter> ItemSelected;
    Ref<CharacterInventory> characterInventory;
    bool crafting = false;
    double timeTemp = 0.0;
    float CraftingDuration = 0.0f;
    float CraftingDurationNormalize = 0.0f;

    void Start() override;
    void Update() override;

    void CraftSelected(const ItemCrafter& item) { ItemSelected = item; }
    bool Craft(CharacterInventory* inventory);
    bool CheckNeeds(const ItemCrafter* Crafter, const CharacterInventory* inventory);
    void CancelCraft();
    void CraftComplete();

    static void Reflect(Reflector<ItemCrafterManager>& r) {
        r.field("ItemCraftList", &ItemCrafterManager::ItemCraftList);
        r.message("CancelCraft", &ItemCrafterManager::CancelCraft);
    }

private:
    void Stop();
};

}  // namespace vantor::game
