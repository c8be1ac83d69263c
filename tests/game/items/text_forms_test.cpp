// The item-list text and the sticker text.
#include <gtest/gtest.h>

#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/item_sticker.h"
#include "game/items/catalogue_fixture.h"

namespace vantor::game {
namespace {

using testing::CatalogueFixture;
using ItemListText = CatalogueFixture;

// The text has four parts split by bars: ids, counts, tags and shortcuts. With no slots each part
// is empty and only the bars remain.
TEST_F(ItemListText, EmptyInventoryGivesTheSeparatorsAlone) { EXPECT_EQ(inv->GetItemDataText(), "|||"); }

TEST_F(ItemListText, EveryElementEndsWithAComma) {
    inv->AddItemByItemData(Entry(3), 1, -1, -1);
    // After the entry come count, tag and shortcut. A slot's values stand at the same position in
    // all four parts: KD0 is second in each, with 5, -1 and 0.
    inv->AddItemByItemData(Entry(0), 5, -1, 0);
    EXPECT_EQ(inv->GetItemDataText(), "KD3,KD0,|1,5,|-1,-1,|-1,0,");
}

TEST_F(ItemListText, ReadingAndWritingRoundTrips) {
    // Ids 3 (a helmet: one unit per slot) and 2 with a tag.
    const std::string text = "KD0,KD2,|5,1,|-1,12,|0,-1,";
    inv->SetItemsFromText(text);
    EXPECT_EQ(inv->GetItemDataText(), text);
    ASSERT_EQ(inv->Items.size(), 2u);
    EXPECT_EQ(inv->Items[1]->NumTag, 12);
    EXPECT_EQ(inv->Items[1]->Index, 2);
    // All four parts are present but empty, so the inventory is replaced by nothing. A wholly
    // empty string would leave it as it was.
    inv->SetItemsFromText("|||");
    EXPECT_TRUE(inv->Items.empty());
}

TEST_F(ItemListText, SettingReplacesAndMergesRepeatedStacks) {
    inv->AddItemByItemData(Entry(5), 9, -1, -1);
    // The 9 units of entry 5 are replaced. The two KD1 stacks merge into one slot, 2 + 3 = 5,
    // while the 2 units of KD2 take a slot each, both with tag 4: three slots.
    inv->SetItemsFromText("KD1,KD1,KD2,|2,3,2,|-1,-1,4,|1,-1,-1,");
    ASSERT_EQ(inv->Items.size(), 3u);
    EXPECT_EQ(inv->GetItemNum(Entry(1)), 5);
    EXPECT_EQ(inv->GetItemNum(Entry(5)), 0);
    EXPECT_EQ(inv->Items[1]->NumTag, 4);
    EXPECT_EQ(inv->Items[2]->NumTag, 4);
}

TEST_F(ItemListText, MalformedTextsNeitherFailNorTouchOtherSlots) {
    struct Case {
        const char* text;
        const char* after;  // GetItemDataText afterwards, starting from 2 units of KD5
    };
    // Fewer than four parts leave the 2 units of KD5 alone; four parts replace them even when
    // nothing valid follows. A skipped id still uses up its place in the other lists: KD404 takes
    // the 3, so KD1 gets 4. In the short count list KD1 finds no count and is dropped.
    const Case cases[] = {
        {"KD3,|5,|-1,", "KD5,|2,|-1,|-1,"},                        // three parts: ignored
        {"", "KD5,|2,|-1,|-1,"},                                  // nothing at all
        {"garbage", "KD5,|2,|-1,|-1,"},                           // one part
        {"KD404,KD1,|3,4,|-1,-1,|-1,-1,", "KD1,|4,|-1,|-1,"},     // unknown ids are skipped
        {"KD1,|x,|y,|z,", "|||"},                                 // unparsable count adds nothing
        {"KD0,|0,|-1,|-1,", "|||"},                               // zero count adds nothing
        {"KD0,|-4,|-1,|-1,", "|||"},                              // negative count adds nothing
        {"KD0,KD1,|3,|-1,|-1,", "KD0,|3,|-1,|-1,"},               // short count list
        {"KD0,|3,|q,|w,", "KD0,|3,|0,|0,"},                       // unparsable tag and shortcut read 0
        {",,,|,,,|,,,|,,,", "|||"},                               // empty ids
        {"KD1,|99999999999999,|-1,|-1,", "|||"},                  // out of range count reads 0
        {"KD0|3|1|2|extra", "KD0,|3,|1,|2,"},                     // no trailing commas, a fifth part
    };
    for (const auto& c : cases) {
        inv->SetItemsFromText("KD5,|2,|-1,|-1,");
        int before = inv->UpdateCount;
        inv->SetItemsFromText(c.text);
        EXPECT_EQ(inv->GetItemDataText(), c.after) << c.text;
        // The count rises for ignored texts too, so it is no sign that the contents changed.
        EXPECT_GT(inv->UpdateCount, before) << c.text;
    }
}

TEST_F(ItemListText, AddingFromTextMergesWithoutShortcutsOrLimit) {
    inv->AddItemByItemData(Entry(0), 1, -1, 3);
    inv->AddItemFromText("KD3,|5,|-1,");
    // The 2 units join the slot that holds 1, making 3. That slot keeps its tag -1 and shortcut 3;
    // the incoming 7 and 4 are dropped.
    inv->AddItemFromText("KD0,KD404,|2,1,|7,-1,|4,4,");
    inv->AddItemFromText("KD1");  // fewer than three parts: nothing to add
    EXPECT_EQ(inv->GetItemDataText(), "KD0,KD3,KD3,KD3,KD3,KD3,|3,1,1,1,1,1,|-1,-1,-1,-1,-1,-1,|3,-1,-1,-1,-1,-1,");
}

TEST_F(ItemListText, AddingFromTextIgnoresTheSlotLimit) {
    Load(R"(, "Limited": true, "LimitedSlot": 1)");
    inv->AddItemByItemData(Entry(0), 1, -1, -1);
    // Entry 0 already fills the single allowed slot, yet both entries are added: 1 + 2 = 3.
    inv->AddItemFromText("KD1,KD5,|1,1,|-1,-1,");
    EXPECT_EQ(inv->Items.size(), 3u);
}

using StickerText = CatalogueFixture;

TEST_F(StickerText, ListsEachStickersItemInOrder) {
    ASSERT_EQ(inv->itemStickers.size(), 5u);  // Back, HandL, HandR, Head, View
    EXPECT_EQ(inv->GenStickerTextData(), "-1,-1,-1,-1,-1,");
    inv->EquipItemByItemIndex(3);
    EXPECT_EQ(inv->GenStickerTextData(), "-1,-1,-1,3,-1,");
}

TEST_F(StickerText, ADestroyedModelReadsAsEmptyAndResetsTheSticker) {
    inv->EquipItemByItemIndex(4);
    ItemSticker* back = Sticker("Back");
    ASSERT_EQ(back->ItemIndex, 4);
    ASSERT_EQ(back->transform().childCount(), 1u);
    // Destroys the model directly instead of unequipping it, so the sticker's index has to return
    // to -1 without an unequip call.
    world.Destroy(back->transform().GetChild(0)->object());
    Frame();
    EXPECT_EQ(inv->GenStickerTextData(), "-1,-1,-1,-1,-1,");
    EXPECT_EQ(back->ItemIndex, -1);
}

TEST_F(StickerText, ReSetupAttachesListedModelsAndClearsMinusOnes) {
    inv->EquipItemByItemIndex(4);
    // Elements match stickers by position: -1 takes the model off Back, 3 goes on Head, and the
    // unparsable and the empty one leave the hands at -1. The sixth has no sticker to go to.
    inv->ReSetupStickers("-1,x,,3,-1,77");
    EXPECT_TRUE(inv->IsReady);
    Frame();
    EXPECT_EQ(Sticker("Back")->ItemIndex, -1);
    EXPECT_EQ(Sticker("Back")->transform().childCount(), 0u);
    EXPECT_EQ(Sticker("Head")->ItemIndex, 3);
    EXPECT_EQ(Sticker("Head")->transform().childCount(), 1u);
    EXPECT_EQ(inv->GenStickerTextData(), "-1,-1,-1,3,-1,");
}

TEST_F(StickerText, AnotherCharacterShowsTheSameModelsFromTheText) {
    inv->EquipItemByItemIndex(3);
    inv->EquipItemByItemIndex(4);
    const std::string text = inv->GenStickerTextData();
    ASSERT_EQ(text, "4,-1,-1,3,-1,");
    SceneObject& other = world.Instantiate(*world.Find("Character"), {5, 0, 0}, QuatIdentity());
    other.SetName("Other");
    auto* copy = other.GetComponent<CharacterInventory>();
    Frame();
    copy->ReSetupStickers(text);
    Frame();
    EXPECT_EQ(copy->GenStickerTextData(), text);
    EXPECT_EQ(other.transform().Find("Head")->childCount(), 1u);
}

TEST_F(StickerText, EmptyTextChangesNothing) {
    inv->ReSetupStickers("");
    EXPECT_FALSE(inv->IsReady);
}

TEST_F(StickerText, ABoxWithoutStickersGivesTheEmptyText) {
    SceneObject& box = world.CreateObject("Box");
    auto& boxInventory = box.AddComponent<CharacterInventory>();
    // No stickers means no elements, so not even a -1 is written.
    EXPECT_EQ(boxInventory.GenStickerTextData(), "");
}

}  // namespace
}  // namespace vantor::game
