#pragma once
// Recipes: what a batch consumes and what it gives.
#include <cstdint>
#include <vector>

#include "engine/reflect.h"

namespace vantor {
class World;
}

namespace vantor::game {

class CharacterInventory;
class ItemData;

// One ingredient: a catalogue entry (by its template) and the units a batch needs.
struct ItemNeeded {
    VANTOR_RECORD(ItemNeeded)
    TemplateRef Item;
    int32_t Num = 1;
    static void Reflect(Reflector<ItemNeeded>& r) {
        r.field("Item", &ItemNeeded::Item);
        r.field("Num", &ItemNeeded::Num);
    }
};

// One recipe. CraftTimeTemp and StartBuild are a cooker's state for this recipe.
struct ItemCrafter {
    VANTOR_RECORD(ItemCrafter)
    TemplateRef ItemResult;
    int32_t NumResult = 1;
    std::vector<ItemNeeded> ItemNeeds;
    float CraftTime = 2.0f;
    double CraftTimeTemp = 0.0;
    bool StartBuild = false;
    int32_t ItemType = 0;
    static void Reflect(Reflector<ItemCrafter>& r) {
        r.field("ItemResult", &ItemCrafter::ItemResult);
        r.field("NumResult", &ItemCrafter::NumResult);
        r.field("ItemNeeds", &ItemCrafter::ItemNeeds);
        r.field("CraftTime", &ItemCrafter::CraftTime);
        r.field("StartBuild", &ItemCrafter::StartBuild);
        r.field("ItemType", &ItemCrafter::ItemType);
    }
};

namespace crafting {
// The catalogue entry a template names (its prototype's ItemData); nullptr when none.
ItemData* Entry(World& world, const TemplateRef& item);
// Whether `inventory` holds every ingredient, each in a single slot (GetItemNum reads one).
bool HasIngredients(World& world, const ItemCrafter& recipe, const CharacterInventory& inventory);
// Whether some single slot holds each ingredient's units (the cooker's readiness).
bool HasIngredientsInOneSlot(World& world, const ItemCrafter& recipe, const CharacterInventory& inventory);
// Takes one batch's ingredients out of `inventory`.
void ConsumeIngredients(World& world, const ItemCrafter& recipe, CharacterInventory& inventory);
// Whether the recipe names any ingredient at all.
bool HasAnyIngredient(const ItemCrafter& recipe);
}  // namespace crafting

}  // namespace vantor::game
