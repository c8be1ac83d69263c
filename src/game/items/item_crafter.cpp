/*
 * Answers whether an inventory can pay for a recipe and takes the payment. The two checks share
 * one walk over the ingredients and differ only in the inventory query they apply; consuming is a
 * separate step that callers run after a check. Templates are resolved to catalogue entries
 * through their prototypes.
 */
#include "game/core/prototypes.h"
#include "game/items/item_crafter.h"

#include <exception>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"

namespace vantor::game::crafting {

ItemData* Entry(World& world, const TemplateRef& item) { return PrototypeComponent<ItemData>(world, item); }

namespace {
// Stops at the first failed test. A recipe with no named ingredient passes, which is why the
// cooker asks HasAnyIngredient first.
template <class Test>
bool EachIngredient(World& world, const ItemCrafter& recipe, Test&& test) {
    for (const ItemNeeded& need : recipe.ItemNeeds) {
        if (need.Item.empty()) continue;  // an ingredient without an item is ignored
        if (!test(Entry(world, need.Item), need.Num)) return false;
    }
    return true;
}
}  // namespace

bool HasIngredients(World& world, const ItemCrafter& recipe, const CharacterInventory& inventory) {
    return EachIngredient(world, recipe, [&](const ItemData* item, int32_t num) {
        return inventory.GetItemNum(item) >= num;
    });
}

bool HasIngredientsInOneSlot(World& world, const ItemCrafter& recipe, const CharacterInventory& inventory) {
    return EachIngredient(world, recipe, [&](const ItemData* item, int32_t num) {
        return inventory.CheckItem(item, num);
    });
}

// Checks nothing itself, so the ingredients must be confirmed beforehand.
void ConsumeIngredients(World& world, const ItemCrafter& recipe, CharacterInventory& inventory) {
    for (const ItemNeeded& need : recipe.ItemNeeds)
        if (!need.Item.empty()) inventory.RemoveItem(Entry(world, need.Item), need.Num);
}

bool HasAnyIngredient(const ItemCrafter& recipe) {
    for (const ItemNeeded& need : recipe.ItemNeeds)
        if (!need.Item.empty()) return true;
    return false;
}

}  // namespace vantor::game::crafting
