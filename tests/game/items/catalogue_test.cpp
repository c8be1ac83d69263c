// Item ids follow the catalogue order; every look-up is by exact id or name.
#include <gtest/gtest.h>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/register.h"
#include "game/items/catalogue_fixture.h"

namespace vantor::game {
namespace {

using testing::CatalogueFixture;

// Twelve entries with indexes 0 to 11, enough to cover ids with two digits. It needs no character,
// so it builds its own scene instead of using the shared fixture.
struct ElevenItems : ::testing::Test {
    World world;
    World::Scope scope{world};
    ItemManager* items = nullptr;

    // The suffix field goes behind the closing bracket of ItemsList and so starts with a comma. An
    // empty string leaves the manager on its default suffix, which the tests expect to be "KD".
    void Make(const std::string& suffixField) {
        RegisterGameTypes();
        std::string list;
        for (int i = 0; i < 12; ++i) {
            std::string path = "n/item" + std::to_string(i);
            world.templates().Define(path, R"({"name": "I", "components": [{"type": "NetworkIdentity"},
                {"type": "ItemData", "ItemName": "Item )" + std::to_string(i) + R"("}]})");
            // The first path gets no comma in front, which keeps the list valid JSON.
            list += (i ? ", \"" : "\"") + path + "\"";
        }
        world.templates().DefineScene("s", R"({"objects": [{"name": "Items", "components": [{"type": "ItemManager",
            "ItemsList": [)" + list + "]" + suffixField + "}]}]}");
        world.LoadScene("s");
        items = world.FindObjectOfType<ItemManager>();
        ASSERT_NE(items, nullptr);
    }
};

TEST_F(ElevenItems, IdsAreSuffixAndDecimalIndex) {
    Make("");
    for (int i = 0; i <= 11; ++i) EXPECT_EQ(items->GetItem(i)->ItemID, "KD" + std::to_string(i));
    EXPECT_EQ(items->GetIndexByID("KD10"), 10);
    // An id is compared as text, not parsed as a number: "KD010" does not find entry 10, and lower
    // case does not match either.
    EXPECT_EQ(items->GetIndexByID("KD010"), -1);
    EXPECT_EQ(items->GetIndexByID("kd1"), -1);
    EXPECT_EQ(items->GetIndexByID(""), -1);
}

TEST_F(ElevenItems, AnotherSuffixSharesNoIds) {
    Make(R"(, "Suffix": "ZX")");
    EXPECT_EQ(items->GetItem(3)->ItemID, "ZX3");
    EXPECT_EQ(items->GetIndexByID("KD3"), -1);
    EXPECT_EQ(items->GetIndexByID("ZX3"), 3);
}

TEST_F(ElevenItems, IndexBoundsReadNone) {
    Make("");
    EXPECT_EQ(items->GetItem(-1), nullptr);
    // Twelve is one past the last index, and the line below shows that 11 is still inside.
    EXPECT_EQ(items->GetItem(12), nullptr);
    EXPECT_NE(items->GetItem(11), nullptr);
}

// An instantiated object has an ItemData of its own, but its id leads back to the catalogue. For
// "n/item4" the copy carries "KD4", and CloneItemData returns the pointer held at index 4 and not
// a new object.
TEST_F(ElevenItems, WorldCopiesCarryTheIdAndResolveToTheSharedEntry) {
    Make("");
    SceneObject& copy = world.Instantiate(TemplateRef{"n/item4"}, {0, 0, 0}, QuatIdentity());
    auto* data = copy.GetComponent<ItemData>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->ItemID, "KD4");
    EXPECT_NE(data, items->GetItem(4));
    EXPECT_EQ(items->CloneItemData(data), items->GetItem(4));
    EXPECT_EQ(items->GetItemIndexByItemData(data), 4);
}

using Lookups = CatalogueFixture;

// The failing look-ups report in two ways: those that return an index give -1, those that return
// data give null. Null input gets the same answers as an unknown item.
TEST_F(Lookups, ByIdAndByNameFindTheFirstExactMatch) {
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->GetItemDataByID("KD2"), Entry(2));
    EXPECT_EQ(items->CloneItemDataByIndex("KD3"), Entry(3));
    EXPECT_EQ(items->GetItemDataByName("Wood"), Entry(1));
    EXPECT_EQ(items->GetIndexByName("Stone"), 5);
    EXPECT_EQ(items->GetIndexByName("stone"), -1);
    EXPECT_EQ(items->GetItemDataByName("Nothing"), nullptr);
    EXPECT_EQ(items->GetItemDataByID("KD99"), nullptr);
    EXPECT_EQ(items->CloneItemData(nullptr), nullptr);
    EXPECT_EQ(items->GetItemIndexByItemData(nullptr), -1);
}

TEST_F(Lookups, PlacingWithoutAPlacingModelDoesNothing) {
    // The object count shows whether anything was spawned. KD2 and KD0 exist but define no placing
    // model, while KD77 is not in the catalogue at all, and each call must leave the count
    // unchanged.
    size_t before = world.objectCount();
    items->PlacingObject("KD2", {1, 0, 1}, {0, 0, 1});
    items->DirectPlacingObject("KD0", "A-B-C", {1, 0, 1}, QuatIdentity());
    items->PlacingObject("KD77", {1, 0, 1}, {0, 0, 1});
    EXPECT_EQ(world.objectCount(), before);
}

}  // namespace
}  // namespace vantor::game
