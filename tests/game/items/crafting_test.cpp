// Crafting from the recipe book on the player's inventory, and cookers on the server.
#include <gtest/gtest.h>

#include "engine/log.h"
#include "game/items/catalogue_fixture.h"
#include "game/items/inventory_keys.h"
#include "game/items/item_cooker.h"
#include "game/items/item_crafter_manager.h"
#include "net/testing/test_session.h"

namespace vantor::game {
namespace {

using testing::CatalogueFixture;

// Takes the needs by value and moves them in, so a test can build a whole recipe inline; a batch
// yields one unit unless the last argument says otherwise.
ItemCrafter Recipe(const char* result, std::vector<ItemNeeded> needs, float time, int32_t units = 1) {
    ItemCrafter r;
    r.ItemResult = TemplateRef{result};
    r.NumResult = units;
    r.ItemNeeds = std::move(needs);
    r.CraftTime = time;
    return r;
}

struct Crafting : CatalogueFixture {
    ItemCrafterManager* crafter = nullptr;
    LogCapture log{world};

    void SetUp() override {
        CatalogueFixture::SetUp();
        crafter = &world.CreateObject("Crafter").AddComponent<ItemCrafterManager>();
        Frame();
    }
    // Steps whole frames, so it stops on the first frame at or after the given time, and at once
    // if that time has passed. The 1e-9 keeps rounding in the summed clock from costing an extra
    // frame.
    void RunUntil(double time) {
        while (world.clock().time() < time - 1e-9) Frame();
    }
    // Takes an index into the fixture's catalogue, not a path. The tests here rely on 0 being
    // food, 1 wood, 2 rifle, 3 helmet and 5 stone, so reordering that list breaks them.
    int Units(int entry) const { return inv->GetItemNum(Entry(entry)); }
};

TEST_F(Crafting, ProgressRunsDownOverTheRecipeTimeAndCompletesOnTheFirstFrameAtOrAfterItsEnd) {
    inv->AddItemByItemData(Entry(1), 4, -1, -1);  // wood
    // Starting well after time zero shows that progress is counted from the moment of crafting,
    // not from the start of the world.
    RunUntil(10.0);
    crafter->CraftSelected(Recipe("t/stone", {{TemplateRef{"t/wood"}, 4}}, 2.0f));
    ASSERT_TRUE(crafter->Craft(inv));
    // timeTemp holds the clock time at which the batch began; the deadlines below are measured
    // from it.
    const double started = crafter->timeTemp;
    RunUntil(started + 0.5);
    // CraftingDuration is the time left: 2.0 - 0.5 = 1.5 s, and 1.5 / 2.0 = 0.75 when normalized.
    // The second tolerance is the first divided by the same 2 s.
    EXPECT_NEAR(crafter->CraftingDuration, 1.5f, 0.03f);
    EXPECT_NEAR(crafter->CraftingDurationNormalize, 0.75f, 0.015f);
    EXPECT_TRUE(crafter->crafting);
    // Checks before each frame that no stone exists yet, so a batch that finishes early fails here
    // and not just in the final count.
    while (world.clock().time() < started + 2.0 - 1e-9) {
        EXPECT_EQ(Units(5), 0);
        Frame();
    }
    if (crafter->crafting) Frame();  // the frame that reached the end ran before or after Update
    EXPECT_FALSE(crafter->crafting);
    EXPECT_LE(world.clock().time(), started + 2.0 + 0.021);
    EXPECT_EQ(Units(5), 1);
    EXPECT_EQ(Units(1), 0);
    // Completion also clears the selection, so another batch needs a new CraftSelected call.
    EXPECT_FALSE(crafter->ItemSelected);
    EXPECT_TRUE(log.Contains("craft complete"));
}

TEST_F(Crafting, AMissingIngredientStopsTheBatchAndConsumesNothing) {
    inv->AddItemByItemData(Entry(1), 4, -1, -1);
    inv->AddItemByItemData(Entry(5), 2, -1, -1);
    crafter->CraftSelected(Recipe("t/food", {{TemplateRef{"t/wood"}, 3}, {TemplateRef{"t/stone"}, 2}}, 4.0f));
    ASSERT_TRUE(crafter->Craft(inv));
    for (int i = 0; i < 20; ++i) Frame();
    inv->RemoveItem(Entry(5), 1);  // the player drops a stone
    // A single frame is enough because the needs are checked again while the batch runs: 1 stone
    // is left and the recipe asks for 2.
    Frame();
    EXPECT_FALSE(crafter->crafting);
    EXPECT_EQ(crafter->CraftingDurationNormalize, 0.0f);
    EXPECT_TRUE(log.Contains("stop crafting"));
    // Keeps running after the stop, so that a batch which still finished late would show up as
    // food or as missing wood.
    for (int i = 0; i < 250; ++i) Frame();
    // Ingredients are taken only when a batch completes, so all 4 wood remain, and the 1 stone is
    // what the drop left.
    EXPECT_EQ(Units(1), 4);
    EXPECT_EQ(Units(5), 1);
    EXPECT_EQ(Units(0), 0);
}

struct StartCase {
    const char* name;
    int woodUnits;
    bool withRecipe, withInventory;
    // Expected both as the return value of Craft and as the crafting flag afterwards; the two must
    // agree.
    bool starts;
};

TEST_F(Crafting, CraftRefusesWithoutRecipeInventoryOrIngredients) {
    const StartCase cases[] = {
        {"enough", 4, true, true, true},
        {"one short", 3, true, true, false},
        {"no recipe", 4, false, true, false},
        {"no inventory", 4, true, false, false},
    };
    for (const StartCase& c : cases) {
        // The cases share one inventory and one crafter. Without the reset, 4 wood from the first
        // case plus 3 from the second would be enough, and the recipe or running batch of an
        // earlier case would leak into the next.
        inv->RemoveAllItem();
        crafter->CancelCraft();
        if (c.woodUnits) inv->AddItemByItemData(Entry(1), c.woodUnits, -1, -1);
        if (c.withRecipe) crafter->CraftSelected(Recipe("t/stone", {{TemplateRef{"t/wood"}, 4}}, 3.0f));
        EXPECT_EQ(crafter->Craft(c.withInventory ? inv : nullptr), c.starts) << c.name;
        EXPECT_EQ(crafter->crafting, c.starts) << c.name;
    }
}

// Two rifles fill two slots, yet a need for 2 is refused, both by CheckNeeds directly and by
// Craft. A recipe that asks for several units of such an item therefore can't be started.
TEST_F(Crafting, TwoUnitsOfAnItemThatDoesNotStackAreNeverEnough) {
    inv->AddItemByItemData(Entry(2), 1, -1, -1);  // rifle: one slot each
    inv->AddItemByItemData(Entry(2), 1, -1, -1);
    const ItemCrafter recipe = Recipe("t/wood", {{TemplateRef{"t/rifle"}, 2}}, 1.0f);
    EXPECT_FALSE(crafter->CheckNeeds(&recipe, inv));
    crafter->CraftSelected(recipe);
    EXPECT_FALSE(crafter->Craft(inv));
}

TEST_F(Crafting, AFullInventoryKeepsTheIngredientsAndSaysSo) {
    inv->Limited = true;
    inv->LimitedSlot = 2;
    inv->AddItemByItemData(Entry(1), 4, -1, -1);  // wood
    inv->AddItemByItemData(Entry(5), 1, -1, -1);  // stone: both slots taken
    crafter->CraftSelected(Recipe("t/food", {{TemplateRef{"t/wood"}, 1}}, 0.5f));
    // Craft accepts the batch even though the result has no room; space is judged at the end.
    // Taking 1 of 4 wood leaves its slot occupied, so the food has nowhere to go and the wood is
    // kept.
    ASSERT_TRUE(crafter->Craft(inv));
    for (int i = 0; i < 40; ++i) Frame();
    EXPECT_FALSE(crafter->crafting);
    EXPECT_EQ(Units(1), 4);
    EXPECT_EQ(Units(0), 0);
    EXPECT_TRUE(log.Contains(ItemCrafterManager::kInventoryFull));
    EXPECT_FALSE(log.Contains("craft complete"));
}

// A full inventory is judged as it will be once the ingredients are gone: a slot they empty takes
// the result; one they only lighten does not.
struct FitCase {
    const char* name;
    int woodNeeded;
    const char* result;
    int resultEntry;
    bool made;
};

// The parameter interface sits in a derived fixture, which leaves Crafting itself usable by the
// plain TEST_F cases.
struct CraftingFit : Crafting, ::testing::WithParamInterface<FitCase> {};

TEST_P(CraftingFit, TheResultFitsWhereTheIngredientsWillHaveLeftRoom) {
    const FitCase& c = GetParam();
    inv->Limited = true;
    inv->LimitedSlot = 2;
    inv->AddItemByItemData(Entry(1), 4, -1, -1);  // wood
    inv->AddItemByItemData(Entry(5), 1, -1, -1);  // stone: both slots taken
    // The result may already be held: the stone case starts with 1 and must end with 2, while the
    // rifle cases start from 0.
    const int before = Units(c.resultEntry);
    crafter->CraftSelected(Recipe(c.result, {{TemplateRef{"t/wood"}, c.woodNeeded}}, 0.5f));
    ASSERT_TRUE(crafter->Craft(inv));
    for (int i = 0; i < 40; ++i) Frame();
    EXPECT_FALSE(crafter->crafting);
    EXPECT_EQ(log.Contains("craft complete"), c.made);
    EXPECT_EQ(log.Contains(ItemCrafterManager::kInventoryFull), !c.made);
    EXPECT_EQ(Units(1), c.made ? 4 - c.woodNeeded : 4) << "the ingredients are kept when refused";
    EXPECT_EQ(Units(c.resultEntry), before + (c.made ? 1 : 0));
    EXPECT_LE(inv->OccupiedSlots(), 2);
}

// With both slots taken, using 4 of 4 wood frees a slot for the rifle; using 3 leaves 1 wood in
// the slot, so the rifle is refused; using 1 frees nothing, but the new stone joins the stack
// already there.
INSTANTIATE_TEST_SUITE_P(Crafting, CraftingFit,
                         ::testing::Values(FitCase{"wood_slot_empties", 4, "t/rifle", 2, true},
                                           FitCase{"wood_slot_stays", 3, "t/rifle", 2, false},
                                           FitCase{"result_stacks_on_what_stays", 1, "t/stone", 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Crafting, TheShortcutStartsTheFirstRecipeTheInventoryCanPayFor) {
    Vantor::itemCraftManager = crafter;
    // The first recipe needs stone, which the player never has, so the shortcut must pass over it
    // to reach the helmet.
    crafter->ItemCraftList = {Recipe("t/food", {{TemplateRef{"t/stone"}, 5}}, 1.0f),
                              Recipe("t/helmet", {{TemplateRef{"t/wood"}, 4}}, 1.0f)};
    auto& shortcut = inv->object().AddComponent<InventoryKeys>();
    EXPECT_FALSE(shortcut.CraftFirstAffordable());
    EXPECT_TRUE(log.Contains("nothing to craft"));
    inv->AddItemByItemData(Entry(1), 4, -1, -1);
    ASSERT_TRUE(shortcut.CraftFirstAffordable());
    // The 4 wood are still in the inventory at this point, so the refusal comes from the running
    // batch and not from a lack of ingredients.
    EXPECT_FALSE(shortcut.CraftFirstAffordable());  // one batch at a time
    for (int i = 0; i < 60; ++i) Frame();
    EXPECT_EQ(Units(3), 1);
    EXPECT_EQ(Units(1), 0);
}

// Cookers work on the server's copy of a container: a host with one client.
void DefineKitchen(World& w) {
    testing::DefineCatalogue(w);
    w.templates().DefineScene("kitchen", std::string(R"({"objects": [
        {"name": "Boot", "components": [{"type": "VantorManager"}]},
        {"name": "Items", "components": [{"type": "ItemManager", "ItemsList": )") +
                                             testing::kCatalogueList + "}]}]}");
    // One wood and one stone make one food, with 5 s between batches; the counts and waits in the
    // Cooking tests follow from these numbers.
    w.templates().Define("t/fire", R"({"name": "Fire", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterInventory"}, {"type": "ItemCooker", "ItemMixes": [
          {"ItemResult": "t/food", "NumResult": 1, "CraftTime": 5,
           "ItemNeeds": [{"Item": "t/wood", "Num": 1}, {"Item": "t/stone", "Num": 1}]}]}]})");
}

class Cooking : public ::testing::Test {
protected:
    net::testing::TestSession s{.clients = 1, .scene = "kitchen", .spawnable = {"t/fire"}, .setup = DefineKitchen};
    net::testing::TestObject fire;
    CharacterInventory* inv = nullptr;
    ItemManager* items = nullptr;

    void SetUp() override {
        RegisterGameTypes();
        fire = s.host().Spawn("t/fire");
        // These two ticks of 20 ms are the 0.04 s that the batch timing test adds to its minute of
        // play.
        s.TickAll(2);
        inv = fire.Get<CharacterInventory>();
        items = s.host().world().FindObjectOfType<ItemManager>();
    }
    void Put(int entry, int units) {
        // The session holds a client's world besides the host's, so the host's is made current
        // while its inventory is changed.
        World::Scope scope(s.host().world());
        inv->AddItemByItemData(items->GetItem(entry), units, -1, -1);
    }
    int Units(int entry) const { return inv->GetItemNum(items->GetItem(entry)); }
    double Now() { return s.host().world().clock().time(); }
};

TEST_F(Cooking, NothingCooksUntilEveryIngredientIsThere) {
    Put(5, 3);  // the second ingredient only
    // 300 ticks are 6 s, longer than the 5 s recipe, so only the missing wood can be holding the
    // cooker back.
    s.TickAll(300);
    EXPECT_EQ(Units(0), 0);
    EXPECT_EQ(Units(5), 3);
    Put(1, 1);
    // 1.2 s is enough although the recipe takes 5 s: that time has already passed since the start,
    // so the batch only waits for the next check.
    s.TickAll(60);
    EXPECT_EQ(Units(0), 1);
    EXPECT_EQ(Units(1), 0);
    EXPECT_EQ(Units(5), 2);
}

TEST_F(Cooking, BatchesComeAtLeastTheRecipeTimeApartAndTheFirstAtTheNextCheck) {
    // The idle minute covers twelve recipe times, yet must not be saved up as batches that come
    // out together later.
    s.TickAll(3000);  // a minute of play
    Put(1, 3);
    Put(5, 3);
    std::vector<double> batches;
    int last = 0;
    for (int i = 0; i < 1000 && batches.size() < 3; ++i) {
        s.TickAll(1);
        // Records a time only when the count changes. Two batches in one tick would give a single
        // entry, leaving fewer than three and failing the size check below.
        if (Units(0) != last) {
            last = Units(0);
            batches.push_back(Now());
        }
    }
    ASSERT_EQ(batches.size(), 3u);
    // The ingredients went in at 60.04 s on the host's clock, and the first batch must follow
    // within about a second, without waiting a full recipe time.
    EXPECT_LE(batches[0] - (60.0 + 0.04), 1.05);
    EXPECT_GE(batches[1] - batches[0], 5.0 - 1e-6);
    EXPECT_GE(batches[2] - batches[1], 5.0 - 1e-6);
    EXPECT_EQ(Units(1), 0);
}

TEST_F(Cooking, OnlyTheServerCooks) {
    Put(1, 1);
    Put(5, 1);
    net::testing::TestObject copy = s.client(0).Find(fire);
    auto* clientInv = copy.Get<CharacterInventory>();
    ASSERT_NE(clientInv, nullptr);
    {
        World::Scope scope(s.client(0).world());
        ItemManager* clientItems = s.client(0).world().FindObjectOfType<ItemManager>();
        // The client's copy gets a full set of ingredients of its own, looked up in the client's
        // own catalogue; otherwise its zero food would prove nothing about who cooks.
        clientInv->AddItemByItemData(clientItems->GetItem(1), 1, -1, -1);
        clientInv->AddItemByItemData(clientItems->GetItem(5), 1, -1, -1);
    }
    s.TickAll(300);  // past the recipe's first 5 s
    EXPECT_EQ(Units(0), 1);
    ItemManager* clientItems = s.client(0).world().FindObjectOfType<ItemManager>();
    EXPECT_EQ(clientInv->GetItemNum(clientItems->GetItem(0)), 0);
}

TEST(ShippedRecipes, EveryRecipeOfBothLevelsNamesCatalogueEntries) {
    for (const char* level : {"greyfield", "ashbay"}) {
        RegisterGameTypes();
        WorldOptions o;
        o.assetsDir = VANTOR_ASSETS_DIR;
        World world(std::move(o));
        World::Scope scope(world);
        world.LoadScene(level);
        // One tick runs before the two global managers are read.
        world.Tick(0.02f);
        ItemCrafterManager* book = Vantor::itemCraftManager.get();
        ItemManager* items = Vantor::itemManager.get();
        ASSERT_TRUE(book && items) << level;
        // Both levels must hold exactly six recipes, so adding or removing one means changing this
        // number.
        EXPECT_EQ(book->ItemCraftList.size(), 6u) << level;
        for (const ItemCrafter& r : book->ItemCraftList) {
            // A negative index means the entry is not in the level's catalogue. Results and
            // ingredients are both looked up, and the path is printed on failure.
            EXPECT_GE(items->GetItemIndexByItemData(crafting::Entry(world, r.ItemResult)), 0) << r.ItemResult.path;
            for (const ItemNeeded& n : r.ItemNeeds)
                EXPECT_GE(items->GetItemIndexByItemData(crafting::Entry(world, n.Item)), 0) << n.Item.path;
        }
        world.Quit();
    }
}

// The shipped campfire turns the shipped raw meat into cooked meat.
void DefineCamp(World& w) {
    // The order of the list matters: the test below uses index 0 for raw meat and 1 for cooked.
    w.templates().DefineScene("camp", R"({"objects": [
        {"name": "Boot", "components": [{"type": "VantorManager"}]},
        {"name": "Items", "components": [{"type": "ItemManager", "ItemsList": ["items/raw_meat", "items/cooked_meat"]}]}]})");
}

TEST(ShippedCooker, TheCampfireCooksRawMeatInTenSeconds) {
    RegisterGameTypes();
    net::testing::TestSession s{.clients = 1, .scene = "camp", .spawnable = {"placed/campfire"}, .setup = DefineCamp};
    net::testing::TestObject fire = s.host().Spawn("placed/campfire");
    // 600 ticks are 12 s, so the 10 s recipe time is already over when the meat goes in and the
    // first batch comes at the next check.
    s.TickAll(600);  // past the recipe's time since the start
    auto* inv = fire.Get<CharacterInventory>();
    ItemManager* items = s.host().world().FindObjectOfType<ItemManager>();
    ASSERT_NE(inv, nullptr);
    {
        World::Scope scope(s.host().world());
        inv->AddItemByItemData(items->GetItem(0), 2, -1, -1);
    }
    s.TickAll(60);
    EXPECT_EQ(inv->GetItemNum(items->GetItem(1)), 1);
    EXPECT_EQ(inv->GetItemNum(items->GetItem(0)), 1);
    s.TickAll(450);  // 9 s: the second batch is not due yet
    EXPECT_EQ(inv->GetItemNum(items->GetItem(1)), 1);
    // The waits since the meat went in add up to 1.2 + 9 + 2 = 12.2 s, which covers the first
    // check, the 10 s gap and the check that makes the second batch.
    s.TickAll(100);
    EXPECT_EQ(inv->GetItemNum(items->GetItem(1)), 2);
}

}  // namespace
}  // namespace vantor::game
