// Equipped models on stickers, the held model, starter items and the bare hands.
#include <gtest/gtest.h>

#include "engine/world.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/item_equipment.h"
#include "game/items/item_sticker.h"
#include "game/items/catalogue_fixture.h"

namespace vantor::game {
namespace {

using testing::CatalogueFixture;

// A missing child gives an empty name, so a comparison with a model's name fails as a plain
// mismatch and does not crash on a null transform.
std::string ChildName(SceneObject& o, size_t i = 0) {
    Transform* c = o.transform().GetChild(i);
    return c ? c->object().name() : std::string();
}

using Equipping = CatalogueFixture;

// A weapon has two models: the body model on the right hand's sticker, which TDEquipment points
// at, and a separate held model under the view. The left hand stays bare, so the sticker choice is
// not just any hand.
TEST_F(Equipping, AWeaponGoesToThePrimaryWeaponStickerAndIntoTheHands) {
    inv->AddItemByItemData(Entry(2), 1, 17, 0);
    inv->EquipItemByCollector(inv->Items[0]);
    ItemSticker* right = Sticker("HandR");
    EXPECT_EQ(right->ItemIndex, 2);
    EXPECT_EQ(ChildName(right->object()), "RifleBody");
    EXPECT_EQ(Sticker("HandL")->transform().childCount(), 0u);
    ASSERT_NE(inv->TDEquipment.get(), nullptr);
    EXPECT_EQ(&inv->TDEquipment->object(), &right->transform().GetChild(0)->object());
    EXPECT_EQ(ChildName(View()), "RifleHeld");
    EXPECT_EQ(inv->collectorAttachedTemp, inv->Items[0]);
    EXPECT_EQ(inv->GetCollectorFPSindex(), 0);
}

// The sticker is moved before equipping, so the model has to take the pose of that moment. Its own
// rotation offset, 90 degrees about y, is added on top.
TEST_F(Equipping, ModelsTakeTheStickersPoseWithItsRotationOffset) {
    Sticker("Head")->transform().SetPosition({1, 2, 3});
    inv->EquipItemByItemIndex(3);
    Transform* model = Sticker("Head")->transform().GetChild(0);
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(glm::distance(model->position(), Vec3(1, 2, 3)), 0.0f, 1e-4f);
    EXPECT_NEAR(AngleDegrees(model->rotation(), EulerDegrees(0, 90, 0)), 0.0f, 0.01f);
}

TEST_F(Equipping, EquippingAgainReplacesTheModel) {
    inv->EquipItemByItemIndex(3);
    inv->EquipItemByItemIndex(3);
    // The replaced model is only marked for removal and still counts as a child until the frame
    // ends.
    Frame();
    EXPECT_EQ(Sticker("Head")->transform().childCount(), 1u);
}

// Three ways to name nothing: index -1, a valid index with zero units, and an index the catalogue
// does not have. Each must leave all stickers bare.
TEST_F(Equipping, NothingHappensForEmptyOrUnknownSlots) {
    auto c = std::make_shared<ItemCollector>();
    c->Index = -1;
    c->Num = 1;
    inv->EquipItemByCollector(c);
    c->Index = 2;
    c->Num = 0;
    inv->EquipItemByCollector(c);
    inv->EquipItemByItemIndex(40);
    for (auto& s : inv->itemStickers) EXPECT_EQ(s->transform().childCount(), 0u);
}

TEST_F(Equipping, RemovingByIndexEmptiesTheStickerAndTheHands) {
    inv->AddItemByItemData(Entry(2), 1, -1, -1);
    inv->EquipItemByCollector(inv->Items[0]);
    inv->RemoveEquipItemByIndex(2);
    // The sticker's index is reset at once, while the models go at the end of the frame. The bare
    // hands need one more frame, because they appear only after the view is found empty.
    EXPECT_EQ(Sticker("HandR")->ItemIndex, -1);
    Frame();
    EXPECT_EQ(Sticker("HandR")->transform().childCount(), 0u);
    EXPECT_EQ(View().transform().childCount(), 0u);
    Frame();
    EXPECT_EQ(ChildName(View()), "Hands");
}

TEST_F(Equipping, RemovingTheLastUnitUnequipsIt) {
    inv->AddItemByItemData(Entry(4), 1, -1, -1);
    // The slot is handed over as a raw pointer, which must work like the shared one above.
    // Removing its last unit then has to clear the sticker as well, or the body would keep showing
    // an item that is gone.
    inv->EquipItemByCollector(inv->Items[0].get());  // as a screen holds it
    ASSERT_EQ(Sticker("Back")->ItemIndex, 4);
    EXPECT_TRUE(inv->RemoveItem(Entry(4), 1));
    EXPECT_EQ(Sticker("Back")->ItemIndex, -1);
    Frame();
    EXPECT_EQ(Sticker("Back")->transform().childCount(), 0u);
}

TEST_F(Equipping, AStickerRemovalLeavesTheHeldModel) {
    inv->AddItemByItemData(Entry(2), 1, -1, -1);
    inv->EquipItemByCollector(inv->Items[0]);
    // This clears the body model alone, unlike RemoveEquipItemByIndex, which also empties the
    // hands.
    inv->RemoveStickerItem(Sticker("HandR"));
    Frame();
    EXPECT_EQ(Sticker("HandR")->transform().childCount(), 0u);
    EXPECT_EQ(ChildName(View()), "RifleHeld");
}

TEST_F(Equipping, ActionReachesTheWeaponModel) {
    // Equipping by index needs no slot in the inventory: nothing was added here, yet the weapon
    // model exists.
    inv->EquipItemByItemIndex(2);
    auto* model = dynamic_cast<ItemWeaponEquipment*>(inv->TDEquipment.get());
    ASSERT_NE(model, nullptr);
    inv->EquipmentOnAction();  // no sound, no muzzle flash set: nothing to show, nothing breaks
    EXPECT_EQ(model->firePlays, 0);
}

using FreeHands = CatalogueFixture;

TEST_F(FreeHands, EmptyHandsShowTheDefaultHandAfterTheFrame) {
    EXPECT_EQ(View().transform().childCount(), 0u);
    Frame();
    EXPECT_EQ(ChildName(View()), "Hands");
    // A second frame must find the hands already there and not add another pair.
    Frame();
    EXPECT_EQ(View().transform().childCount(), 1u);
}

// The helmet has no held model, so equipping it clears the view but not the right hand's sticker.
// The two are managed apart, and the rifle stays visible on the body.
TEST_F(FreeHands, AHelmetEmptiesTheHandsUntilTheFrameEnds) {
    inv->AddItemByItemData(Entry(2), 1, -1, -1);
    inv->EquipItemByCollector(inv->Items[0]);
    Frame();
    ASSERT_EQ(ChildName(View()), "RifleHeld");
    inv->EquipItemByItemIndex(3);  // head model, no held model
    EXPECT_TRUE(View().transform().GetChild(0)->object().destroyPending());
    Frame();  // the held rifle goes at the end of this frame
    Frame();  // and the bare hands come back after the next one's updates
    EXPECT_EQ(ChildName(View()), "Hands");
    EXPECT_EQ(View().transform().childCount(), 1u);
    EXPECT_EQ(Sticker("HandR")->transform().childCount(), 1u);  // the body model stays
}

struct Starter : CatalogueFixture {
    void SetUp() override {
        // The fragment starts with a comma because it continues a list of fields. Wood has no Num
        // on purpose, to show the default.
        Load(R"(, "StarterItems": [{"item": "t/rifle", "Num": 1}, {"item": "", "Num": 3},
                                   {"item": "t/food", "Num": 4}, {"item": "t/wood"}])");
    }
};

TEST_F(Starter, StarterItemsAreBoundToShortcutsAndTheFirstIsHeld) {
    // These three units are there to be wiped: the setup starts from an empty inventory, so item 5
    // must be missing from the text below.
    inv->AddItemByItemData(Entry(5), 3, -1, -1);
    inv->SetupStarterItem();
    // Rifle, food and wood keep the order of the list and take shortcuts 0, 1 and 2. Wood, listed
    // without a number, counts as one unit.
    EXPECT_EQ(inv->GetItemDataText(), "KD2,KD0,KD1,|1,4,1,|-1,-1,-1,|0,1,2,");
    EXPECT_EQ(Sticker("HandR")->ItemIndex, 2);
    EXPECT_EQ(ChildName(View()), "RifleHeld");
    EXPECT_EQ(inv->collectorAttachedTemp, inv->Items[0]);
}

using ChangeCounter = CatalogueFixture;

// UpdateCount marks an inventory as changed, so a query that raised it would look like a change.
// AddItemTest belongs with the reads, as it asks about room without adding.
TEST_F(ChangeCounter, ReadsDoNotCountAndWritesDo) {
    inv->AddItemByItemData(Entry(0), 2, -1, 0);
    int before = inv->UpdateCount;
    inv->GetItemNum(Entry(0));
    inv->CheckItem(Entry(0), 1);
    inv->GetItemByShortCutIndex(0);
    inv->AddItemTest(Entry(0), 1);
    inv->GetItemDataText();
    EXPECT_EQ(inv->UpdateCount, before);
    // Writes count by being called, not by their effect: a swap of two nulls and a text that holds
    // no items each add exactly one.
    inv->SwarpShortcut(nullptr, nullptr);
    EXPECT_EQ(inv->UpdateCount, before + 1);
    inv->SetItemsFromText("x");
    EXPECT_EQ(inv->UpdateCount, before + 2);
}

}  // namespace
}  // namespace vantor::game
