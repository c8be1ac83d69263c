// What dying things leave and what spawners keep in the world: the dead player's bag, creature
// loot, the treasure box and the item spawner, on a host with a client.
#include <gtest/gtest.h>

#include <set>

#include "engine/log.h"
#include "game/characters/character_system.h"
#include "game/items/character_inventory.h"
#include "game/items/item_backpack.h"
#include "game/items/item_data.h"
#include "game/items/item_drop.h"
#include "game/items/item_manager.h"
#include "game/session/player_fixture.h"
#include "net/network_identity.h"
#include "net/network_session.h"
#include "physics/collider.h"

namespace vantor::game {
namespace {

// Heroes that leave a bag; a floor; a box that holds canned food (3 units, tag 7); a creature
// with loot.
void DefineDrops(World& w) {
    auto& t = w.templates();
    // The hero starts with two units of food and names t/bag as its bag, so a bag in these tests
    // holds that food unless the test changes the inventory first.
    t.Define("t/hero", R"({"name": "Hero", "components": [{"type": "NetworkIdentity"},
        {"type": "PlayerCharacter", "HP": 100, "HPmax": 100},
        {"type": "Animator", "controller": "animation/human.json"},
        {"type": "CharacterInventory", "DefaultHand": "t/hands", "FPSItemView": "Camera/View",
         "StarterItems": [{"item": "t/food", "Num": 2}]},
        {"type": "CharacterItemDroper", "Backpack": "t/bag"}],
        "children": [{"name": "Camera", "children": [{"name": "View", "components": [{"type": "ItemSticker", "equipType": 6}]}]}]})");
    t.Define("t/bag", R"({"name": "Bag", "components": [{"type": "NetworkIdentity"}, {"type": "ItemBackpack", "ItemName": "Bag"}]})");
    t.Define("t/loot", R"({"name": "Loot", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Loot", "Quantity": 3, "NumTag": 7}]})");
    t.Define("t/box", R"({"name": "Box", "components": [{"type": "NetworkIdentity"},
        {"type": "TreasureBox", "HP": 30, "HPmax": 30, "Item": ["t/loot"]}]})");
    SceneObject& ground = w.CreateObject("Floor");
    // The floor is made before the session loads its level, so it has to outlive the scene change.
    // It is one unit thick and centred at -0.5, which puts its top at y = 0, the height the
    // landing checks rely on.
    w.DontDestroyOnLoad(ground);
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<physics::BoxCollider>().size = {200, 1, 200};
}

struct Drops : testing::PlayerSession {
    World* host = nullptr;
    World* client = nullptr;

    void SetUp() override { PlayerSession::SetUp(); }
    World& Peer(const std::string& name) {
        assetsDir = VANTOR_ASSETS_DIR;
        World& w = Player(name);
        World::Scope s(w);
        DefineDrops(w);
        // Both peers register the same three templates, because what the host spawns at run time
        // must also be built in the client's world.
        for (const char* t : {"t/bag", "t/loot", "t/box"}) Net(w).AddSpawnableTemplate(TemplateRef{t});
        return w;
    }
    // The host is up for a few ticks before the client joins. Without a client the pointer stays
    // null, so tests that pass false must not touch it. A failed ASSERT in here leaves this
    // function but not the test that called it.
    void Start(bool withClient = true) {
        host = &Peer("host");
        Host(*host, "Hana");
        if (withClient) {
            client = &Peer("client");
            TickAll(3);
            Join(*client, "Cleo");
            ASSERT_TRUE(UntilPlaying(*client));
        }
        ASSERT_TRUE(UntilPlaying(*host));
        TickAll(10);
    }
    template <class F>
    void On(World& w, F&& fn) {
        World::Scope s(w);
        fn();
    }
    static CharacterInventory& Inv(CharacterSystem* c) { return *c->object().GetComponent<CharacterInventory>(); }
    static std::vector<ItemData*> WorldItems(World& w, const std::string& name) {
        std::vector<ItemData*> out;
        // Item data without a network identity, or with a net id of 0, is left out, so the count
        // covers objects that are spawned on the network and not other copies of the same item.
        for (ItemData* d : w.FindObjectsOfType<ItemData>())
            if (d->ItemName == name && d->object().GetComponent<net::NetworkIdentity>() && d->netId() != 0)
                out.push_back(d);
        return out;
    }
    // Ticks only the host, in big steps (long waits of the spawner).
    void HostSeconds(double seconds, float step = 0.5f) {
        World::Scope s(*host);
        // The loop runs whole steps, so a wait shorter than one step still ticks once:
        // HostSeconds(0.1) advances the host by 0.5 seconds, and HostSeconds(60) makes 120 ticks.
        for (double t = 0; t < seconds; t += step) host->Tick(step);
    }
    // An object on the host with the given component.
    template <class T>
    T& HostObject(const Vec3& at, const Vec3& scale = {1, 1, 1}) {
        World::Scope s(*host);
        // Position and scale are set before the component is added, so it finds them from the
        // start. Callers then fill in its fields before the first tick, which is why they wait
        // with HostSeconds only afterwards.
        SceneObject& o = host->CreateObject("Dropper");
        o.transform().SetPosition(at);
        o.transform().SetLocalScale(scale);
        return o.AddComponent<T>();
    }
};

TEST_F(Drops, ADeadPlayersBagLiesWhereItDiedAndCarriesIdsCountsAndTagsButNoShortcuts) {
    Start();
    CharacterSystem* cleo = Playing(*client);
    On(*client, [&] {
        CharacterInventory& inv = Inv(cleo);
        inv.AddItemByIndex(2, 1, 7);  // a rifle with 7 rounds loaded
        inv.AddItemByIndex(1, 4, -1);
    });
    TickAll(3);
    // The text is taken before the kill because death empties the inventory. It is the reference
    // for what the bag must hold: ids, counts, tags and shortcuts, in four columns divided by
    // bars.
    const std::string carried = Inv(cleo).GetItemDataText();
    CharacterSystem* onHost = Named(*host, "Cleo");
    Kill(*host, *onHost);
    // Waiting for the bag in the client's world covers the whole trip, from the death on the host
    // to the bag's spawn reaching the client.
    ASSERT_TRUE(TickUntil([&] { return WorldItems(*client, "Bag").size() == 1; }));
    TickAll(3);
    const Vec3 died = onHost->transform().position();
    // If the hero had died at the origin, a bag left at the default position would pass the
    // position check below. This makes sure that the check means something.
    EXPECT_GT(glm::length(died), 1.0f);
    EXPECT_EQ(WorldItems(*host, "Bag").size(), 1u);
    ItemBackpack* bag = dynamic_cast<ItemBackpack*>(WorldItems(*host, "Bag")[0]);
    ASSERT_NE(bag, nullptr);
    // The bag keeps the text unchanged, shortcuts included. They are dropped when somebody picks
    // the bag up, which the check on the rifle's shortcut covers further down.
    EXPECT_EQ(bag->SyncItemdata, carried);
    EXPECT_EQ(bag->transform().position(), died);
    EXPECT_TRUE(Inv(cleo).Items.empty()) << "the belongings went into the bag";

    // Hana takes it: every unit, the rifle's loaded rounds, none of Cleo's shortcuts.
    CharacterSystem* hana = Playing(*host);
    // Hana has starter food of her own, so the gain is measured against her count and not against
    // zero. With her two units she should end at four.
    const int32_t foodBefore = Inv(hana).GetItemNumByIndex(0);
    On(*host, [&] { bag->Pickup(hana); });
    TickAll(5);
    EXPECT_TRUE(WorldItems(*client, "Bag").empty());
    CharacterInventory& mine = Inv(hana);
    EXPECT_EQ(mine.GetItemNumByIndex(0), foodBefore + 2);
    EXPECT_EQ(mine.GetItemNumByIndex(1), 4);
    ItemCollector* rifle = nullptr;
    // The rifle is looked up by its catalogue index, since its place in the list depends on what
    // she already carried.
    for (auto& slot : mine.Items)
        if (slot->Index == 2) rifle = slot.get();
    ASSERT_NE(rifle, nullptr);
    EXPECT_EQ(rifle->NumTag, 7);
    EXPECT_EQ(rifle->Shortcut, -1);

    // Back from death with the starter items.
    On(*client, [&] { cleo->ReSpawn(-1); });
    ASSERT_TRUE(TickUntil([&] { return cleo->IsAlive; }));
    TickAll(3);
    // One slot of item 0, two units, tag -1, shortcut 0: exactly the starter list, with no rifle
    // or wood left from the life before.
    EXPECT_EQ(Inv(cleo).GetItemDataText(), "KD0,|2,|-1,|0,");
}

TEST_F(Drops, AnEmptyInventoryStillLeavesABagThatAddsNothing) {
    Start();
    CharacterSystem* cleo = Playing(*client);
    // The owner empties its own inventory, and the ticks that follow let the change settle before
    // the host kills the character.
    On(*client, [&] { Inv(cleo).RemoveAllItem(); });
    TickAll(3);
    Kill(*host, *Named(*host, "Cleo"));
    ASSERT_TRUE(TickUntil([&] { return WorldItems(*host, "Bag").size() == 1; }));
    auto* bag = dynamic_cast<ItemBackpack*>(WorldItems(*host, "Bag")[0]);
    // The three bars are the separators of the four columns, here with nothing between them. The
    // pick-up has to read this as no items and not as a broken text.
    EXPECT_EQ(bag->SyncItemdata, "|||");
    CharacterSystem* hana = Playing(*host);
    const std::string before = Inv(hana).GetItemDataText();
    On(*host, [&] { bag->Pickup(hana); });
    TickAll(5);
    EXPECT_EQ(Inv(hana).GetItemDataText(), before);
}

// The client asks for the bag by a command that carries the contents as text, so the server has to
// decide by the character's state. It grants one bag per death and none to the living.
TEST_F(Drops, ABagAskedForByAClientThatIsAliveOrTwiceForOneDeathIsRefused) {
    Start();
    CharacterSystem* cleo = Playing(*client);
    auto* droper = cleo->object().GetComponent<CharacterItemDroper>();
    LogCapture audit(*host);
    // The text claims 99 units of item 2, which the character does not have, so a granted request
    // would put goods into the world from nothing.
    On(*client, [&] { droper->Command(&CharacterItemDroper::CmdDropItem, std::string("KD2,|99,|-1,|")); });
    TickAll(5);
    EXPECT_TRUE(WorldItems(*host, "Bag").empty());
    EXPECT_TRUE(audit.Contains("no death to leave a bag for"));
    // The real death uses up the one bag it is owed. The same command sent again while the
    // character is still dead must leave the count at one.
    Kill(*host, *Named(*host, "Cleo"));
    ASSERT_TRUE(TickUntil([&] { return WorldItems(*host, "Bag").size() == 1; }));
    On(*client, [&] { droper->Command(&CharacterItemDroper::CmdDropItem, std::string("KD2,|99,|-1,|")); });
    TickAll(5);
    EXPECT_EQ(WorldItems(*host, "Bag").size(), 1u);
}

TEST_F(Drops, LootDropsOnTheGroundByItsCountsOrSingleUnitsWhenTheCountsAreShort) {
    Start(false);
    struct Case {
        std::vector<int32_t> counts;
        int32_t units;
    } cases[] = {{{5, 5}, 5}, {{5}, 1}};
    for (const Case& c : cases) {
        auto& loot = HostObject<ItemDropAfterDead>({2, 3, 0});
        On(*host, [&] {
            loot.Item = {TemplateRef{"t/food"}, TemplateRef{"t/food"}};
            loot.DropNum = c.counts;
        });
        // One tick lets the new component start with its fields set before the drop is called.
        HostSeconds(0.1);
        On(*host, [&] { loot.DropItem(); });
        HostSeconds(0.1);
        std::vector<ItemData*> food = WorldItems(*host, "Canned Food");
        ASSERT_EQ(food.size(), 1u);
        EXPECT_EQ(food[0]->Quantity.get(), c.units);
        // Scale 1: its own spot, on the floor, 0.1 up.
        EXPECT_EQ(food[0]->transform().position(), Vec3(2, 0.1f, 0));
        // The food is removed so that the next case again finds exactly one item in the world.
        On(*host, [&] { net::NetworkDestroy(food[0]->object()); });
        HostSeconds(0.1);
    }
}

// The scale is 10 along x and 1 along z, so one drop shows both rules: x spreads over the ten
// whole offsets from -5 to 4, while z stays at 0. Sixty drops give both ends of the range ample
// chance to appear.
TEST_F(Drops, AtScaleTenTheLootLandsOnWholeUnitsFromMinusFiveToFour) {
    Start(false);
    auto& loot = HostObject<ItemDropAfterDead>({0, 3, 0}, {10, 1, 1});
    On(*host, [&] { loot.Item = {TemplateRef{"t/food"}}; });
    HostSeconds(0.1);
    On(*host, [&] {
        for (int i = 0; i < 60; ++i) loot.DropItem();
    });
    std::set<float> xs;
    for (ItemData* d : WorldItems(*host, "Canned Food")) {
        xs.insert(d->transform().position().x);
        EXPECT_EQ(d->transform().position().z, 0.0f);
    }
    EXPECT_EQ(*xs.begin(), -5.0f);
    EXPECT_EQ(*xs.rbegin(), 4.0f);
    for (float x : xs) EXPECT_EQ(x, std::round(x));
}

// With timeSpawn at 5, sixty seconds hold twelve intervals, so a timer that ignored the limit
// would show up as extra items. The start item does not count against ItemMax, and its quantity
// and tag come from the template.
TEST_F(Drops, ASpawnerWithItemMaxZeroSpawnsOnlyItsStartItem) {
    Start(false);
    auto& spawner = HostObject<ItemSpawner>({0, 1, 0});
    On(*host, [&] {
        spawner.Item = {TemplateRef{"t/loot"}};
        spawner.ItemMax = 0;
        spawner.timeSpawn = 5;
    });
    HostSeconds(60);
    std::vector<ItemData*> items = WorldItems(*host, "Loot");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->Quantity.get(), 3);
    EXPECT_EQ(items[0]->NumTag.get(), 7);
}

// The spawner keeps its default ItemMax and timeSpawn, which show here as three items and about
// 120 seconds. The start item and two refills, near 120 and 240 seconds, fit well inside the first
// 400.
TEST_F(Drops, ASpawnerRefillsAboutTimeSpawnAfterAPickUp) {
    Start(false);
    auto& spawner = HostObject<ItemSpawner>({0, 1, 0});
    On(*host, [&] { spawner.Item = {TemplateRef{"t/loot"}}; });
    HostSeconds(400);
    ASSERT_EQ(WorldItems(*host, "Loot").size(), 3u);
    HostSeconds(200);
    EXPECT_EQ(WorldItems(*host, "Loot").size(), 3u) << "no more than ItemMax";
    // Destroying the item stands for a pick-up; the spawner just sees one fewer.
    On(*host, [&] { net::NetworkDestroy(WorldItems(*host, "Loot")[0]->object()); });
    // Two ticks give the spawner time to see the gap, and the refill is timed from there.
    HostSeconds(1);
    const double noticed = host->clock().time();
    // The spawner has been full for far longer than one interval. An interval counted while full
    // would have refilled the gap at once, so still finding two items shows that the wait begins
    // with the loss. Three more seconds bring the total to 121, inside the tolerance of 3.
    HostSeconds(118);
    EXPECT_EQ(WorldItems(*host, "Loot").size(), 2u);
    HostSeconds(3);
    EXPECT_EQ(WorldItems(*host, "Loot").size(), 3u);
    EXPECT_NEAR(host->clock().time() - noticed, 120.0, 3.0);
}

TEST_F(Drops, ABrokenTreasureBoxDropsOneItemOnceWithItsTemplatesCountAndTag) {
    Start();
    SceneObject* box = nullptr;
    On(*host, [&] { box = Net(*host).RequestSpawnObject(TemplateRef{"t/box"}, {4, 0.5f, 4}, QuatIdentity()); });
    ASSERT_TRUE(box);
    TickAll(5);
    // The damage of 100 is far above the box's 30 HP, so a single hit breaks it. It is applied on
    // the host, and the loot must then reach the client by the network.
    On(*host, [&] { box->GetComponent<TreasureBox>()->ApplyDamage(100, {0, 0, 1}, "", ""); });
    TickAll(20);
    // The client is checked as well, since quantity and tag have to travel with the spawned item
    // and not just be right on the host.
    for (World* w : {host, client}) {
        std::vector<ItemData*> items = WorldItems(*w, "Loot");
        ASSERT_EQ(items.size(), 1u) << w->name();
        EXPECT_EQ(items[0]->Quantity.get(), 3) << w->name();
        EXPECT_EQ(items[0]->NumTag.get(), 7) << w->name();
        // Dropped from a unit above the box onto the floor.
        EXPECT_NEAR(items[0]->transform().position().y, 0.1f, 1e-4f) << w->name();
    }
}

}  // namespace
}  // namespace vantor::game
