/*
 * Builds a one-level world in which item tests can reach a catalogue and a character that carries
 * an inventory. Templates are defined first, because the scene's item list and the character's
 * default hand refer to them by path. The scene text is then assembled from string pieces, loaded,
 * and searched for the item manager and the inventory, whose pointers the tests use. All of it
 * lives in one world that stays current for the whole test, and time moves only when a test asks
 * for a frame.
 */
#pragma once
// A small level for item tests: a catalogue and a character with stickers and a hands view.
#include <gtest/gtest.h>

#include <string>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/item_equipment.h"
#include "game/items/item_manager.h"
#include "game/items/item_sticker.h"
#include "game/register.h"

namespace vantor::game::testing {

// Catalogue order: 0 food (stacks), 1 wood (stacks), 2 rifle (held + body weapon model),
// 3 helmet (head model only), 4 backpack (backpack model), 5 stone (stacks).
inline void DefineCatalogue(World& w) {
    auto& t = w.templates();
    // The extra text lands inside the ItemData object straight after the Stack value, so it must
    // be empty or begin with a comma. For "t/food" the object ends in "Stack": true, "Price": 5}.
    auto item = [&](const std::string& path, const std::string& name, bool stack, const std::string& extra) {
        t.Define(path, R"({"name": ")" + name + R"(", "components": [{"type": "NetworkIdentity"},
            {"type": "ItemData", "ItemName": ")" + name + R"(", "Stack": )" + (stack ? "true" : "false") +
                           extra + "}]}");
    };
    item("t/food", "Canned Food", true, R"(, "Price": 5)");
    item("t/wood", "Wood", true, "");
    item("t/rifle", "Rifle", false, R"(, "ItemFPS": "t/rifle_fps", "ItemEquip": "t/rifle_body")");
    item("t/helmet", "Helmet", false, R"(, "ItemEquip": "t/helmet_body")");
    item("t/backpack", "Backpack", false, R"(, "ItemEquip": "t/backpack_body")");
    item("t/stone", "Stone", true, "");
    t.Define("t/rifle_fps", R"({"name": "RifleHeld", "components": [{"type": "FPSItemEquipment"}]})");
    t.Define("t/hands", R"({"name": "Hands", "components": [{"type": "FPSItemEquipment"}]})");
    t.Define("t/rifle_body", R"({"name": "RifleBody", "components": [{"type": "ItemWeaponEquipment", "itemType": 1}]})");
    t.Define("t/helmet_body", R"({"name": "HelmetBody", "components": [{"type": "ItemToggleEquipment", "itemType": 2}]})");
    t.Define("t/backpack_body", R"({"name": "PackBody", "components": [{"type": "ItemEquipment", "itemType": 4}]})");
}

// Position in this list is the index that Entry takes and the number in the item's id, so
// "t/rifle" is Entry(2) and "KD2". Inserting a path in the middle shifts the later ones in every
// test.
inline constexpr const char* kCatalogueList =
    R"(["t/food", "t/wood", "t/rifle", "t/helmet", "t/backpack", "t/stone"])";

// The extra fields are appended after FPSItemView within the CharacterInventory object, so a
// non-empty value needs a leading comma.
inline std::string CharacterJson(const std::string& inventoryExtra = "") {
    return R"({"name": "Character", "components": [{"type": "CharacterInventory", "DefaultHand": "t/hands",
                 "FPSItemView": "Character/Camera/View")" +
           inventoryExtra + R"(}],
        "children": [
          {"name": "Back", "components": [{"type": "ItemSticker", "equipType": 4}]},
          {"name": "HandL", "components": [{"type": "ItemSticker", "equipType": 1}]},
          {"name": "HandR", "components": [{"type": "ItemSticker", "equipType": 1, "Primary": true}]},
          {"name": "Head", "components": [{"type": "ItemSticker", "equipType": 2, "RotationOffset": [0, 90, 0]}]},
          {"name": "Camera", "children": [{"name": "View", "components": [{"type": "ItemSticker", "equipType": 6}]}]}
        ]})";
}

struct CatalogueFixture : ::testing::Test {
    World world;
    // Declared after the world so that it is destroyed before it.
    World::Scope scope{world};
    ItemManager* items = nullptr;
    CharacterInventory* inv = nullptr;

    void SetUp() override { Load(); }

    // With withCatalogue false the scene holds no ItemManager, and Entry then gives null for every
    // index instead of dereferencing a missing manager.
    void Load(const std::string& inventoryExtra = "", bool withCatalogue = true) {
        RegisterGameTypes();
        DefineCatalogue(world);
        std::string objects = R"({"name": "Boot", "components": [{"type": "VantorManager"}]})";
        if (withCatalogue)
            objects += R"(, {"name": "Items", "components": [{"type": "ItemManager", "ItemsList": )" +
                       std::string(kCatalogueList) + "}]}";
        objects += ", " + CharacterJson(inventoryExtra);
        world.templates().DefineScene("level", R"({"objects": [)" + objects + "]}");
        world.LoadScene("level");
        items = world.FindObjectOfType<ItemManager>();
        inv = world.FindObjectOfType<CharacterInventory>();
    }

    ItemData* Entry(int i) const { return items ? items->GetItem(i) : nullptr; }
    // The path is relative to the character, as in "HandR" or "Camera/View". Null means either
    // that the object is missing or that it has no sticker.
    ItemSticker* Sticker(const std::string& path) const {
        SceneObject* o = world.Find("Character/" + path);
        return o ? o->GetComponent<ItemSticker>() : nullptr;
    }
    // Needs a loaded level, since the result of the search is dereferenced directly.
    SceneObject& View() const { return *world.Find("Character/Camera/View"); }
    // One step of 0.02 s, so 50 calls make a second.
    void Frame() { world.Tick(0.02f); }
};

}  // namespace vantor::game::testing
