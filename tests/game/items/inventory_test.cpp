// Adding, removing, counting and moving the slots of an inventory.
#include <gtest/gtest.h>

#include <functional>

#include "engine/log.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/catalogue_fixture.h"

namespace vantor::game {
namespace {

using testing::CatalogueFixture;

// These are positions in the fixture's catalogue, and the same numbers are what a slot stores in
// Index. Index 6 is already past the end in the refusal cases below, so kStone is the last entry.
constexpr int kFood = 0, kWood = 1, kRifle = 2, kHelmet = 3, kStone = 5;

using Adding = CatalogueFixture;

// The second add finds a slot that already holds food, so only its count is used: 2 + 5 = 7. Its
// tag 7 and shortcut 1 are dropped, and the slot keeps 12 and 4 from the call that created it.
TEST_F(Adding, StackingItemsShareOneSlotAndKeepItsTagAndShortcut) {
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kFood), 2, 12, 4));
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kFood), 5, 7, 1));
    ASSERT_EQ(inv->Items.size(), 1u);
    EXPECT_EQ(inv->Items[0]->Num, 7);
    EXPECT_EQ(inv->Items[0]->NumTag, 12);
    EXPECT_EQ(inv->Items[0]->Shortcut, 4);
    EXPECT_EQ(inv->Items[0]->Index, kFood);
    EXPECT_EQ(inv->Items[0]->Item.get(), Entry(kFood));
}

// The component passed in belongs to an object instantiated in the world, not to the catalogue.
// The slot has to point at the catalogue's entry, because these tests compare items by pointer and
// the copy is a different object.
TEST_F(Adding, AWorldCopyIsStoredAsTheSharedEntry) {
    SceneObject& copy = world.Instantiate(TemplateRef{"t/wood"}, {0, 0, 0}, QuatIdentity());
    ASSERT_TRUE(inv->AddItemByItemData(copy.GetComponent<ItemData>(), 3, -1, -1));
    EXPECT_EQ(inv->Items[0]->Item.get(), Entry(kWood));
    EXPECT_EQ(inv->Items[0]->Index, kWood);
}

// Three units of a non-stacking item become three slots of one unit, and the tag 30 is repeated on
// them. The later single rifle does not merge with them but lands at position 3 with its own tag
// and shortcut.
TEST_F(Adding, NonStackingItemsTakeOneSlotPerUnit) {
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kRifle), 3, 30, -1));
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kRifle), 1, 5, 2));
    ASSERT_EQ(inv->Items.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(inv->Items[i]->Num, 1);
        EXPECT_EQ(inv->Items[i]->NumTag, 30);
    }
    EXPECT_EQ(inv->Items[3]->NumTag, 5);
    EXPECT_EQ(inv->Items[3]->Shortcut, 2);
    EXPECT_EQ(inv->GetItemNum(Entry(kRifle)), 1);  // the first slot, not the sum
}

// UpdateCount also rises on a refused add, so a changed counter does not prove that the slots
// changed.
TEST_F(Adding, RefusalsCountAsChangesButChangeNoSlot) {
    struct Case {
        const char* what;
        std::function<bool()> add;
    };
    std::vector<Case> cases = {
        {"zero units", [&] { return inv->AddItemByItemData(Entry(kFood), 0, -1, -1); }},
        {"negative units", [&] { return inv->AddItemByIndex(kFood, -3, -1); }},
        {"no item", [&] { return inv->AddItemByItemData(nullptr, 1, -1, -1); }},
        {"index past the catalogue", [&] { return inv->AddItemByIndex(6, 1, -1); }},
        {"negative index", [&] { return inv->AddItemByIndex(-1, 1, -1); }},
        {"no collector", [&] { return inv->AddItemByCollector(nullptr); }},
    };
    for (auto& c : cases) {
        // Read again for each case, because the refusal before it has already raised the counter
        // by one.
        int before = inv->UpdateCount;
        EXPECT_FALSE(c.add()) << c.what;
        EXPECT_EQ(inv->UpdateCount, before + 1) << c.what;
        EXPECT_TRUE(inv->Items.empty()) << c.what;
    }
}

// One slot per unit would mean two billion slots here. The call used is the one that ignores the
// slot limit, so the refusal has to come from a bound of its own, and it comes before a single
// slot is added.
TEST_F(Adding, HugeNonStackingRequestsAreRefusedInsteadOfFillingMemory) {
    EXPECT_FALSE(inv->AddItemByItemDataNoLimit(Entry(kRifle), 2000000000, -1, -1));
    EXPECT_TRUE(inv->Items.empty());
}

// The sum would be 4294966000, beyond the 32-bit maximum of 2147483647. The count stops at that
// maximum and the second add still reports success, although part of its units is not counted.
TEST_F(Adding, StackCountsSaturateInsteadOfOverflowing) {
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kFood), 2147483000, -1, -1));
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kFood), 2147483000, -1, -1));
    EXPECT_EQ(inv->Items[0]->Num, 2147483647);
}

TEST_F(Adding, ByIndexAndByCollectorStoreTheirOwnValues) {
    // Adding by index takes no shortcut, so the new slot gets -1; the last argument, 9, is its
    // tag.
    ASSERT_TRUE(inv->AddItemByIndex(kStone, 4, 9));
    EXPECT_EQ(inv->Items[0]->Shortcut, -1);
    EXPECT_EQ(inv->Items[0]->NumTag, 9);
    ItemCollector carrier;
    carrier.Item = Entry(kWood);
    carrier.Num = 6;
    carrier.NumTag = 3;
    carrier.Shortcut = 2;
    // Without further arguments the carrier's own values are used: 6 units, tag 3 and shortcut 2.
    // The next call adds one unit to that stack, giving 7, and changes neither the tag nor the
    // shortcut.
    ASSERT_TRUE(inv->AddItemByCollector(&carrier));
    ASSERT_TRUE(inv->AddItemByCollector(&carrier, 1, 8));  // stacks: keeps the slot's shortcut
    ASSERT_EQ(inv->Items.size(), 2u);
    EXPECT_EQ(inv->Items[1]->Num, 7);
    EXPECT_EQ(inv->Items[1]->Shortcut, 2);
    EXPECT_EQ(inv->Items[1]->NumTag, 3);
}

// Replaces the fixture's default load with an inventory limited to two slots. The text begins with
// a comma because it continues a list of JSON fields.
struct Limits : CatalogueFixture {
    void SetUp() override { Load(R"(, "Limited": true, "LimitedSlot": 2)"); }
};

// The check sees 0 of 2 slots used and lets the whole call through, so three rifles end in three
// slots, one over the limit. The limit therefore bounds when a new slot may be started, not how
// large Items can get.
TEST_F(Limits, TheLimitIsTestedOnceBeforeTheSlotsOfOneCall) {
    EXPECT_TRUE(inv->AddItemByItemData(Entry(kRifle), 3, -1, -1));
    EXPECT_EQ(inv->Items.size(), 3u);
    EXPECT_FALSE(inv->AddItemByItemData(Entry(kFood), 1, -1, -1));
    EXPECT_EQ(inv->Items.size(), 3u);
}

// Food and wood take both slots, so stone, which needs a new one, is refused while food still
// grows from 1 to 11. AddItemTest gives the same answers without adding, and the NoLimit form
// opens a third slot regardless.
TEST_F(Limits, FullInventoriesStillGrowExistingStacks) {
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kFood), 1, -1, -1));
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kWood), 1, -1, -1));
    EXPECT_FALSE(inv->AddItemByIndex(kStone, 1, -1));
    EXPECT_TRUE(inv->AddItemByItemData(Entry(kFood), 10, -1, -1));
    EXPECT_EQ(inv->GetItemNum(Entry(kFood)), 11);
    EXPECT_TRUE(inv->AddItemTest(Entry(kWood), 1));
    EXPECT_FALSE(inv->AddItemTest(Entry(kStone), 1));
    EXPECT_TRUE(inv->AddItemByItemDataNoLimit(Entry(kStone), 1, -1, -1));
    EXPECT_EQ(inv->Items.size(), 3u);
}

// Unlike the real adds, the test leaves UpdateCount alone even when its answer is no.
TEST_F(Limits, AddTestChangesNothing) {
    int before = inv->UpdateCount;
    EXPECT_TRUE(inv->AddItemTest(Entry(kFood), 1));
    EXPECT_FALSE(inv->AddItemTest(Entry(kFood), 0));
    // The cast chooses the overload: AddItemTest also takes an ItemCollector pointer, so a bare
    // nullptr would be ambiguous.
    EXPECT_FALSE(inv->AddItemTest(static_cast<const ItemData*>(nullptr), 1));
    ItemCollector empty;
    EXPECT_FALSE(inv->AddItemTest(&empty, 1));
    EXPECT_EQ(inv->UpdateCount, before);
    EXPECT_TRUE(inv->Items.empty());
}

// The false leaves the catalogue out, while the inventory itself is still created.
struct NoCatalogue : CatalogueFixture {
    void SetUp() override { Load("", false); }
};

TEST_F(NoCatalogue, EveryOperationThatNeedsTheCatalogueFails) {
    ASSERT_NE(inv, nullptr);
    EXPECT_FALSE(inv->AddItemByIndex(0, 1, -1));
    EXPECT_FALSE(inv->AddItemTest(static_cast<const ItemData*>(nullptr), 1));
    EXPECT_EQ(inv->GetItemByShortCutIndex(0), nullptr);
    // Of the three calls above, just the refused add is counted; the test and the shortcut lookup
    // are not changes.
    EXPECT_EQ(inv->UpdateCount, 1);
    // The text is well formed, with one item, 5 units and -1 in the last two lists, but KD3 cannot
    // be resolved without a catalogue, so no slot appears.
    inv->SetItemsFromText("KD3,|5,|-1,|-1,");
    EXPECT_TRUE(inv->Items.empty());
}

using Removing = CatalogueFixture;

// Asking for 10 of 4 succeeds and takes what is there. The slot is erased rather than left at
// zero, which is why the next removal finds nothing and fails.
TEST_F(Removing, TakingMoreThanASlotHoldsEmptiesAndDeletesIt) {
    ASSERT_TRUE(inv->AddItemByItemData(Entry(kFood), 4, -1, -1));
    EXPECT_TRUE(inv->RemoveItem(Entry(kFood), 10));
    EXPECT_TRUE(inv->Items.empty());
    EXPECT_FALSE(inv->RemoveItem(Entry(kFood), 1));
}

TEST_F(Removing, EachFormChoosesItsSlot) {
    inv->AddItemByItemData(Entry(kFood), 5, -1, -1);
    inv->AddItemByItemData(Entry(kWood), 5, -1, -1);
    inv->AddItemByItemData(Entry(kStone), 5, -1, -1);
    // This form takes a catalogue index, whereas RemoveItemByCollectorIndex takes a position in
    // Items. Position 2 below is the stone, which drops from 5 to 4.
    EXPECT_TRUE(inv->RemoveItemByIndex(kWood, 2));
    EXPECT_EQ(inv->GetItemNumByIndex(kWood), 3);
    EXPECT_TRUE(inv->RemoveItemByCollectorIndex(2, 1));
    EXPECT_EQ(inv->GetItemNum(Entry(kStone)), 4);
    // Taking all 5 units erases the food slot and moves the others down: wood is now at position
    // 0, and position 2, valid a moment ago, is out of range.
    EXPECT_TRUE(inv->RemoveItemByCollector(inv->Items[0].get(), 5));
    ASSERT_EQ(inv->Items.size(), 2u);
    EXPECT_EQ(inv->Items[0]->Item.get(), Entry(kWood));
    EXPECT_FALSE(inv->RemoveItemByCollectorIndex(2, 1));
    EXPECT_FALSE(inv->RemoveItemByCollectorIndex(-1, 1));
    EXPECT_FALSE(inv->RemoveItemByIndex(99, 1));
    // The stranger names the same item as a real slot but is not in Items. Collectors are matched
    // by identity, not by content, so nothing is removed.
    ItemCollector stranger;
    stranger.Item = Entry(kWood);
    EXPECT_FALSE(inv->RemoveItemByCollector(&stranger, 1));
    EXPECT_FALSE(inv->RemoveItem(Entry(kWood), 0));
}

TEST_F(Removing, AnEmptySlotLogsItsNameAndRefuses) {
    LogCapture cap(world);
    inv->AddItemByItemData(Entry(kFood), 1, -1, -1);
    // Set by hand, because a removal that reaches zero erases the slot and would not leave this
    // state behind.
    inv->Items[0]->Num = 0;
    EXPECT_FALSE(inv->RemoveItem(Entry(kFood), 1));
    EXPECT_TRUE(cap.Contains("Canned Food Is no more"));
    // Without clearing, the message of the first removal would still be found and hide that the
    // form by index refuses silently.
    cap.Clear();
    EXPECT_FALSE(inv->RemoveItemByIndex(kFood, 1));
    EXPECT_FALSE(cap.Contains("Is no more"));
}

TEST_F(Removing, RemoveAllEmptiesTheList) {
    inv->AddItemByItemData(Entry(kFood), 1, -1, -1);
    inv->AddItemByItemData(Entry(kRifle), 2, -1, -1);
    int before = inv->UpdateCount;
    inv->RemoveAllItem();
    EXPECT_TRUE(inv->Items.empty());
    EXPECT_GT(inv->UpdateCount, before);
}

using Counting = CatalogueFixture;

// Counts and checks read the first matching slot. Three rifles in three slots count as 1, so
// asking for two of them fails although three are held; a check for zero units fails as well.
TEST_F(Counting, CountsLookAtSingleSlots) {
    inv->AddItemByItemData(Entry(kRifle), 3, -1, -1);
    inv->AddItemByItemData(Entry(kFood), 4, -1, -1);
    EXPECT_EQ(inv->GetItemNum(Entry(kRifle)), 1);
    EXPECT_EQ(inv->GetItemNumByIndex(kFood), 4);
    EXPECT_EQ(inv->GetItemNum(Entry(kStone)), 0);
    EXPECT_EQ(inv->GetItemNum(nullptr), 0);
    EXPECT_EQ(inv->GetItemNumByIndex(42), 0);
    EXPECT_TRUE(inv->CheckItem(Entry(kFood), 4));
    EXPECT_FALSE(inv->CheckItem(Entry(kFood), 5));
    EXPECT_FALSE(inv->CheckItem(Entry(kRifle), 2));
    EXPECT_FALSE(inv->CheckItem(Entry(kFood), 0));
    EXPECT_FALSE(inv->CheckItem(nullptr, 1));
    EXPECT_TRUE(inv->CheckItemByIndex(kRifle, 1));
    EXPECT_FALSE(inv->CheckItemByIndex(kStone, 1));
}

using Shortcuts = CatalogueFixture;

TEST_F(Shortcuts, SwapsExchangeShortcutsAndAMissingSideCountsAsNone) {
    inv->AddItemByItemData(Entry(kFood), 1, -1, 0);
    inv->AddItemByItemData(Entry(kWood), 1, -1, 3);
    ItemCollector* a = inv->Items[0].get();
    ItemCollector* b = inv->Items[1].get();
    EXPECT_EQ(inv->GetItemByShortCutIndex(3), b);
    // The slots trade 0 and 3. With null as the other side, the first slot then receives -1 and
    // its 3 goes nowhere, so the lookup of key 3 finds no slot.
    inv->SwarpShortcut(a, b);
    EXPECT_EQ(a->Shortcut, 3);
    EXPECT_EQ(b->Shortcut, 0);
    inv->SwarpShortcut(a, nullptr);
    EXPECT_EQ(a->Shortcut, -1);
    EXPECT_EQ(inv->GetItemByShortCutIndex(3), nullptr);
}

// Adding does not take a shortcut away from another slot, so both slots start with key 2.
// DeleteShortcut clears the key on the other slot and leaves it on the one passed in. CopyShortcut
// writes into its first argument. None of this raises UpdateCount.
TEST_F(Shortcuts, DeleteShortcutMovesAKeyToOneSlot) {
    inv->AddItemByItemData(Entry(kFood), 1, -1, 2);
    inv->AddItemByItemData(Entry(kWood), 1, -1, 2);
    int before = inv->UpdateCount;
    inv->DeleteShortcut(inv->Items[1].get(), 2);
    EXPECT_EQ(inv->Items[0]->Shortcut, -1);
    EXPECT_EQ(inv->Items[1]->Shortcut, 2);
    inv->CopyShortcut(inv->Items[0].get(), inv->Items[1].get());
    EXPECT_EQ(inv->Items[0]->Shortcut, 2);
    EXPECT_EQ(inv->UpdateCount, before);
}

TEST_F(Shortcuts, SwarpCollectorExchangesContentsButNotPositions) {
    inv->AddItemByItemData(Entry(kFood), 2, 5, 0);
    inv->AddItemByItemData(Entry(kStone), 9, -1, 1);
    // One frame fills in InventoryIndex before the swap. Item, count, tag, shortcut and Index then
    // travel together, while the collectors stay where they are and keep their positions.
    Frame();
    inv->SwarpCollector(inv->Items[0].get(), inv->Items[1].get());
    EXPECT_EQ(inv->Items[0]->Item.get(), Entry(kStone));
    EXPECT_EQ(inv->Items[0]->Num, 9);
    EXPECT_EQ(inv->Items[0]->Index, kStone);
    EXPECT_EQ(inv->Items[1]->NumTag, 5);
    EXPECT_EQ(inv->Items[1]->Shortcut, 0);
    EXPECT_EQ(inv->Items[1]->InventoryIndex, 1);
}

TEST_F(Shortcuts, PutOverwritesASlotWithNoShortcut) {
    inv->AddItemByItemData(Entry(kFood), 2, 5, 0);
    // KD5 names catalogue index 5 and the 0 is the position to overwrite. The old shortcut 0 does
    // not carry over to the new item.
    inv->putCollector("KD5", 0, 7, 3);
    EXPECT_EQ(inv->Items[0]->Item.get(), Entry(kStone));
    EXPECT_EQ(inv->Items[0]->Index, kStone);
    EXPECT_EQ(inv->Items[0]->Num, 7);
    EXPECT_EQ(inv->Items[0]->Shortcut, -1);
    inv->putCollector("KD5", 4, 7, 3);     // no such position
    inv->putCollector("KD404", 0, 1, -1);  // no such item: the slot keeps what it holds
    EXPECT_EQ(inv->Items.size(), 1u);
    EXPECT_EQ(inv->Items[0]->Item.get(), Entry(kStone));
}

TEST_F(Shortcuts, EveryFrameRefreshesThePositions) {
    inv->AddItemByItemData(Entry(kRifle), 3, -1, -1);
    // A deliberately wrong value, which the next frame must replace with the real position 2.
    inv->Items[2]->InventoryIndex = 77;
    Frame();
    for (size_t i = 0; i < inv->Items.size(); ++i) EXPECT_EQ(inv->Items[i]->InventoryIndex, int(i));
}

}  // namespace
}  // namespace vantor::game
