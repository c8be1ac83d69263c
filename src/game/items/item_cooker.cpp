/*
 * Cooks on the server in timed passes, at least UpdateInterval seconds apart. A pass first marks
 * which recipes have their ingredients, then finishes those whose own CraftTime has also passed
 * since their last batch, adding the result before it takes the ingredients.
 */
#include "game/items/item_cooker.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/items/character_inventory.h"

namespace vantor::game {

void ItemCooker::Start() { inventory.Reset(object().GetComponent<CharacterInventory>()); }

void ItemCooker::Update() {
    CharacterInventory* inv = inventory.get();
    if (!isServer() || !inv) return;
    World& w = world();
    const double now = w.clock().time();
    if (!(now > timeTmp + UpdateInterval)) return;
    for (ItemCrafter& mix : ItemMixes)
        if (crafting::HasAnyIngredient(mix)) mix.StartBuild = crafting::HasIngredientsInOneSlot(w, mix, *inv);
    timeTmp = now;
    for (ItemCrafter& mix : ItemMixes) {
        // With CraftTime 2 and a last batch at 10, the recipe is skipped until a pass at 12 or
        // later.
        if (!mix.StartBuild || now < mix.CraftTimeTemp + mix.CraftTime) continue;
        // Ingredients go only once the result is in: a refused result costs nothing.
        if (!inv->AddItemByItemDataNoLimit(crafting::Entry(w, mix.ItemResult), mix.NumResult, -1, -1)) {
            w.log().info("cooking refused: Inventory is full");
            continue;
        }
        crafting::ConsumeIngredients(w, mix, *inv);
        mix.CraftTimeTemp = now;
    }
}

}  // namespace vantor::game
