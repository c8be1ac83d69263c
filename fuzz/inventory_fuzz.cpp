// Feeds arbitrary item-list and sticker texts (saves, the host's store, the network) to a real
// character's inventory in a level with the game's catalogue. Input: the item-list text, then
// after the first newline the sticker text. A text the inventory wrote must read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/items/character_inventory.h"
#include "game/register.h"

using namespace vantor;
using vantor::game::CharacterInventory;

namespace {

World* g_world = nullptr;
CharacterInventory* g_inv = nullptr;

constexpr const char* kLevel = R"({"objects": [
  {"name": "Boot", "components": [{"type": "VantorManager"}]},
  {"name": "ItemManager", "components": [{"type": "ItemManager", "Suffix": "KD", "ItemsList": [
    "items/canned_food", "items/water_bottle", "items/medkit", "items/wood", "items/stone", "items/rifle_rounds",
    "items/shotgun_shells", "items/assault_rifle", "items/pump_shotgun", "items/pistol", "items/machete", "items/axe",
    "items/grenade", "items/wooden_wall", "items/storage_box", "items/campfire", "items/raw_meat", "items/cooked_meat",
    "items/fuel_can", "items/helmet", "items/backpack", "items/field_guide"]}]},
  {"template": "characters/scout", "name": "Scout"}
]})";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogLevel("off");
    vantor::game::RegisterGameTypes();
    WorldOptions o;
    o.name = "fuzz-inventory";
    g_world = new World(std::move(o));
    World::Scope scope(*g_world);
    g_world->templates().DefineScene("fuzz/inventory", kLevel);
    g_world->LoadScene("fuzz/inventory");
    g_world->Tick(0.02f);
    g_inv = g_world->FindObjectOfType<CharacterInventory>();
    if (!g_inv) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = *g_world;
    World::Scope scope(w);
    CharacterInventory& inv = *g_inv;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nl = text.find('\n');
    const std::string items = text.substr(0, nl);
    const std::string stickers = nl == std::string::npos ? std::string() : text.substr(nl + 1);

    inv.SetItemsFromText(items);
    const std::string written = inv.GetItemDataText();
    inv.SetItemsFromText(written);
    if (inv.GetItemDataText() != written) __builtin_trap();
    inv.AddItemFromText(items);
    (void)inv.GetItemDataText();

    inv.ReSetupStickers(stickers);
    const std::string stuck = inv.GenStickerTextData();
    inv.ReSetupStickers(stuck);
    if (inv.GenStickerTextData() != stuck) __builtin_trap();
    w.Tick(0.02f);

    // Back to empty for the next input.
    inv.SetItemsFromText("|||");
    std::string none;
    for (size_t i = 0; i < inv.itemStickers.size(); ++i) none += "-1,";
    inv.ReSetupStickers(none);
    w.Tick(0.02f);
    return 0;
}
