// Storage boxes between a host and a joined client: what the box keeps, publishes and stores,
// when it closes, the amount prompt, trades that must lose no unit, and the shop.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/log.h"
#include "engine/preferences.h"
#include "game/building/placed_objects.h"
#include "game/characters/character_system.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/items/holdings_rules.h"
#include "game/items/storage.h"
#include "game/persistence/scene_save.h"
#include "game/characters/damage_package.h"
#include "game/world/trees.h"
#include "net/network_identity.h"
#include "game/session/player_fixture.h"
#include "physics/collider.h"

namespace vantor::game {
namespace {

// A level whose catalogue puts stacking planks at KD3, a gun at KD7 and a placeable box at KD5;
// the box holds two slots at most. The level saves its placed objects.
void DefineStorageLevel(World& w) {
    auto& t = w.templates();
    // Pastes the name and the flag into the template's JSON. The extra text comes right after the
    // Stack value, so it has to bring its own leading comma.
    auto item = [&](const std::string& path, const std::string& name, bool stack, const std::string& extra = "") {
        t.Define(path, R"({"name": ")" + name + R"(", "components": [{"type": "NetworkIdentity"},
            {"type": "ItemData", "ItemName": ")" + name + R"(", "Stack": )" + (stack ? "true" : "false") + extra + "}]}");
    };
    item("t/planks", "Planks", true);
    item("t/gun", "Gun", false);
    item("t/boxitem", "Box", true, R"(, "ItemFPS": "t/boxitem_fps")");
    // KD5 leads to the box in steps: the catalogue entry t/boxitem names t/boxitem_fps as its held
    // form, and the placing component of that one names t/pbox, the object that ends up in the
    // world.
    t.Define("t/boxitem_fps", R"({"name": "BoxHeld", "components": [{"type": "FPSItemPlacing", "Item": "t/pbox"}]})");
    // The ObjectPlacing component holds the ItemUID under which the contents are stored. The limit
    // of 2 slots lets the tests fill the box with one plank and one gun.
    t.Define("t/pbox", R"({"name": "PBox", "components": [{"type": "NetworkIdentity"}, {"type": "ObjectPlacing"},
        {"type": "CharacterInventory", "Limited": true, "LimitedSlot": 2}, {"type": "ItemStocker"}]})");
    // "lvl_c" is the same level set to forget its placed objects each time it starts; "lvl_s"
    // also keeps a spawner of planks stocked (three at most, every 5 s).
    for (const std::string name : {"lvl_s", "lvl_c"}) {
        const bool clear = name == "lvl_c";
        // The position in ItemsList gives an item its number: planks come fourth and are KD3, the
        // gun comes eighth and is KD7. Changing the order breaks the ids in the expected texts.
        t.DefineScene(name, R"({"objects": [
        {"name": "Boot", "components": [{"type": "VantorManager", "GameKeyVersion": "test_build"}]},
        {"name": "Items", "components": [{"type": "ItemManager", "ItemsList":
            ["t/food", "t/wood", "t/rifle", "t/planks", "t/stone", "t/boxitem", "t/helmet", "t/gun"]}]},
        {"name": "Characters", "components": [{"type": "CharacterManager", "CharacterPresets": [
            {"CharacterPrefab": "t/hero", "Name": "Hero"}]}]},
        {"name": "Players", "components": [{"type": "PlayerManager", "SaveInterval": 1}]},
        {"name": "Save", "components": [{"type": "PlayerSave"}]},
        {"name": "SceneSave", "components": [{"type": "NetworkIdentity"},
            {"type": "SceneSave", "ClearEveryplay": )" + std::string(clear ? "true" : "false") + R"(}]},
        {"name": "S0", "position": [0, 0, 0], "components": [{"type": "PlayerSpawner"}]},
        {"name": "Forest", "position": [100, 0, 100], "components": [{"type": "NetworkIdentity"},
            {"type": "Terrain", "size": [20, 5, 20], "treeInstances": [{"position": [0.5, 0, 0.5]}]},
            {"type": "TreesManager", "WoodDrop": "t/planks", "DropNum": 4, "DropArea": 1}]})" +
                                (clear ? std::string() : std::string(R"(,
        {"name": "Spawner", "position": [40, 5, 40], "scale": [6, 1, 6], "components": [{"type": "NetworkIdentity"},
            {"type": "ObjectsSpawner", "Obj": ["t/planks"], "ObjMax": 3, "timeSpawn": 5}]})")) +
                                R"(
    ]})");
    }
    // The floor reaches 100 m each way from the origin. It lies under the spawner at 40, while the
    // tree at 110 stands on the terrain that starts at 100.
    SceneObject& ground = w.CreateObject("Floor");
    w.DontDestroyOnLoad(ground);
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<physics::BoxCollider>().size = {200, 1, 200};
}

// Runs a host and a client on the storage level, with the host's preferences in memory or in an
// SQLite file. Tests call Start themselves instead of relying on SetUp, because some need prepared
// preferences or a host alone.
struct Storage : testing::PlayerSession {
    World* host = nullptr;
    World* client = nullptr;
    std::string file;

    void TearDown() override {
        PlayerSession::TearDown();
        // The base is torn down before the files are deleted, so the database is not removed from
        // under a running world. Tests without a file leave the path empty and skip this.
        if (!file.empty()) {
            std::error_code ec;
            // SQLite may leave a write-ahead log and a shared-memory file next to the database.
            // Passing an error code keeps a file that does not exist from throwing.
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ec);
        }
    }
    World& Peer(const std::string& name, std::unique_ptr<Preferences> prefs = nullptr) {
        // The preferences are moved into the world, which keeps them from here on; the tests reach
        // them through preferences().
        World& w = Player(name, std::move(prefs));
        World::Scope s(w);
        DefineStorageLevel(w);
        return w;
    }
    void Start(std::unique_ptr<Preferences> hostPrefs = nullptr) {
        host = &Peer("host", std::move(hostPrefs));
        client = &Peer("client");
        // The host is up before the client joins, and both must be playing before the last ticks,
        // because the tests look up Hana and Cleo as characters straight away.
        Host(*host, "Hana", "lvl_s");
        TickAll(3);
        Join(*client, "Cleo");
        ASSERT_TRUE(UntilPlaying(*client));
        ASSERT_TRUE(UntilPlaying(*host));
        TickAll(5);
    }
    template <class F>
    void On(World& w, F&& fn) {
        World::Scope s(w);
        fn();
    }
    static ItemData* Entry(World& w, int i) { return w.FindObjectOfType<ItemManager>()->GetItem(i); }
    static CharacterInventory& Inv(CharacterSystem* c) { return *c->inventory.get(); }
    CharacterInventory& Mine() { return Inv(Playing(*client)); }
    // Hana places a box 1 m in front of Cleo, the server names it; returns the server's copy.
    ItemStocker* PlaceBox() {
        CharacterSystem* cleo = Named(*host, "Cleo");
        On(*host, [&] {
            // The empty last argument leaves the naming to the server. The box lies 1 m from Cleo,
            // within the reach of about 2 m at which it would close again.
            Named(*host, "Hana")->CmdRequestSpawnObject(cleo->transform().position() + Vec3(0, 0, 1), QuatIdentity(),
                                                        "KD5", "");
        });
        TickAll(3);
        auto boxes = host->FindObjectsOfType<ItemStocker>();
        // Returns null unless there is exactly one box, so a placement that failed or happened
        // twice stops a test at its first assertion.
        return boxes.size() == 1 ? boxes[0] : nullptr;
    }
    // The copies in the two worlds are different objects, and the network id is what they share.
    // Returns null when the client has no copy yet.
    ItemStocker* OnClient(ItemStocker* box) {
        for (ItemStocker* s : client->FindObjectsOfType<ItemStocker>())
            if (s->netId() == box->netId()) return s;
        return nullptr;
    }
    // Cleo opens the box as the interaction does.
    void Open(ItemStocker* box) {
        // The pick-up runs on the server, and the ticks carry the opening to the client, where
        // PeerTrade and OpenOn are then set.
        On(*host, [&] { box->Pickup(Named(*host, "Cleo")); });
        TickAll(3);
    }
    // Ends one peer in the middle of a test and clears the caller's pointer, which is why it is
    // taken by reference.
    void Quit(World*& w) {
        for (auto it = worlds.begin(); it != worlds.end(); ++it)
            if (it->get() == w) {
                World::Scope s(*w);
                w->Quit();
                // Erasing makes the iterator invalid, so the loop has to stop here.
                worlds.erase(it);
                break;
            }
        w = nullptr;
    }
};

// ---- what a box keeps ----

TEST_F(Storage, ABoxOfThreePlanksAndAGunIsStoredUnderItsIdAndBackAfterARestart) {
    // The process id in the name keeps test runs at the same time from opening the same file.
    file = (std::filesystem::temp_directory_path() / ("vantor-storage-" + std::to_string(::getpid()) + ".db")).string();
    Start(std::make_unique<SqlitePreferences>(file));
    ItemStocker* box = PlaceBox();
    ASSERT_NE(box, nullptr);
    // The server made up this id when the box was placed. It serves as the key for the contents,
    // so it must be the same after the restart.
    const std::string uid = box->placing->ItemUID.get();
    ASSERT_FALSE(uid.empty());
    EXPECT_EQ(box->StockID, uid);
    On(*host, [&] {
        box->inventory->AddItemByItemData(Entry(*host, 3), 3, -1, -1);
        box->inventory->AddItemByItemData(Entry(*host, 7), 1, -1, -1);
    });
    TickAll(3);
    // Each entry has one place in all four lists: 3 of KD3 in the first slot and 1 of KD7 in the
    // second, with -1 in the last two lists for both.
    const std::string text = "KD3,KD7,|3,1,|-1,-1,|-1,-1,";
    // The text is already stored while the level is running, so the restart below does not depend
    // on a save at shutdown.
    EXPECT_EQ(host->preferences().GetString(uid), text);
    ASSERT_NE(OnClient(box), nullptr);
    EXPECT_EQ(OnClient(box)->DataText.get(), text);  // published to the client
    EXPECT_EQ(OnClient(box)->inventory->GetItemDataText(), text);

    // The server's process ends; a new one opens the same file and hosts the level again.
    Quit(client);
    // Both worlds are gone before the file is opened again, so what comes back can only have come
    // from the database.
    Quit(host);
    host = &Peer("host2", std::make_unique<SqlitePreferences>(file));
    Host(*host, "Hana", "lvl_s");
    ASSERT_TRUE(UntilPlaying(*host));
    TickAll(3);
    auto boxes = host->FindObjectsOfType<ItemStocker>();
    // This test places no box in the second world. The one found here was put back from the
    // level's stored lists and then filled from the text under its id.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->placing->ItemUID.get(), uid);
    EXPECT_EQ(boxes[0]->inventory->GetItemDataText(), text);
}

TEST_F(Storage, ABoxThatIsNoPlacedObjectIsNeverStored) {
    Start();
    // Taken before the crate exists, so the comparison below shows how many keys its contents may
    // have added.
    const size_t keys = host->preferences().size();
    SceneObject* crate = nullptr;
    On(*host, [&] {
        host->templates().Define("t/crate", R"({"name": "Crate", "components": [{"type": "NetworkIdentity"},
            {"type": "CharacterInventory"}, {"type": "ItemStocker"}]})");
        Net(*host).AddSpawnableTemplate(TemplateRef{"t/crate"});
        // The client needs the same template, defined and registered in its own world, before the
        // host spawns the crate. The inner scope switches to the client for that and back again.
        On(*client, [&] {
            client->templates().Define("t/crate", R"({"name": "Crate", "components": [{"type": "NetworkIdentity"},
                {"type": "CharacterInventory"}, {"type": "ItemStocker"}]})");
            Net(*client).AddSpawnableTemplate(TemplateRef{"t/crate"});
        });
        // The crate has a stocker but no ObjectPlacing, so there is no ItemUID to store its
        // contents under.
        crate = Net(*host).RequestSpawnObject(TemplateRef{"t/crate"}, {0, 0, 3}, QuatIdentity());
    });
    ASSERT_NE(crate, nullptr);
    TickAll(2);
    On(*host, [&] { crate->GetComponent<CharacterInventory>()->AddItemByItemData(Entry(*host, 3), 2, -1, -1); });
    TickAll(3);
    EXPECT_FALSE(host->preferences().HasKey("mybox"));
    EXPECT_LE(host->preferences().size(), keys + 4);  // the level's four placed-object lists at most
    ItemStocker* onClient = nullptr;
    for (ItemStocker* s : client->FindObjectsOfType<ItemStocker>()) onClient = s;
    ASSERT_NE(onClient, nullptr);
    // Storing and publishing are separate: the contents are kept nowhere, yet the client still
    // receives the 2 planks.
    EXPECT_EQ(onClient->DataText.get(), "KD3,|2,|-1,|-1,");
}

// ---- opening and closing ----

TEST_F(Storage, WalkingTwoPointOneMetresAwayClosesTheBoxAndClearsThePairing) {
    Start();
    ItemStocker* box = PlaceBox();
    ASSERT_NE(box, nullptr);
    Open(box);
    // The closing is checked on the client's copy first, since Cleo's move is made in the client's
    // world.
    ItemStocker* mineBox = OnClient(box);
    ASSERT_NE(mineBox, nullptr);
    EXPECT_EQ(Mine().PeerTrade.get(), mineBox->inventory.get());
    EXPECT_EQ(ItemStocker::OpenOn(*client), mineBox);
    CharacterSystem* cleo = Playing(*client);
    // Distances are measured from the box and not from where Cleo stood. 1.9 m and 2.1 m lie on
    // either side of the limit.
    const Vec3 at = mineBox->transform().position();
    On(*client, [&] { cleo->transform().SetPosition(at + Vec3(0, 0, -1.9f)); });
    TickAll(1);
    EXPECT_EQ(ItemStocker::OpenOn(*client), mineBox);  // still within reach
    On(*client, [&] { cleo->transform().SetPosition(at + Vec3(0, 0, -2.1f)); });
    TickAll(1);
    EXPECT_EQ(ItemStocker::OpenOn(*client), nullptr);
    EXPECT_EQ(Mine().PeerTrade.get(), nullptr);
    // Both ends of the pair have to be cleared. A box that still pointed to Cleo would count as in
    // use after she had left.
    EXPECT_EQ(mineBox->inventory->PeerTrade.get(), nullptr);
    // The server's end lets go once it sees Cleo there.
    EXPECT_TRUE(TickUntil([&] { return box->inventory->PeerTrade.get() == nullptr; }, 100))
        << glm::distance(Named(*host, "Cleo")->transform().position(), box->transform().position());
}

// ---- the amount prompt ----

TEST(TradeAmount, ConfirmedNumbersMoveAtLeastOneAndAtMostTheSlot) {
    // The text typed into the prompt, the units in the slot and the number that may move.
    struct Case {
        const char* typed;
        int32_t inSlot, moved;
    } cases[] = {{"3", 2, 2}, {"2", 5, 2}, {"0", 5, 1}, {"-4", 5, 1}, {"abc", 5, 1}, {" 4 ", 5, 4}, {"", 3, 1},
                 {"20000", 20000, holdings::kStackLimit}};
    // The number is held between 1 and the slot's units, and no higher than the stack limit: 3 of
    // 2 gives 2, -4 of 5 gives 1, a text without a number also gives 1, and 20000 of 20000 is cut
    // to the stack limit.
    for (const Case& c : cases)
        EXPECT_EQ(trade::UnitsToMove(trade::ParseAmount(c.typed), c.inSlot), c.moved) << c.typed << " of " << c.inSlot;
}

TEST_F(Storage, ConfirmingThreeOnASlotOfTwoMovesTwoOnTheFrameAfterOk) {
    Start();
    ItemStocker* box = PlaceBox();
    ASSERT_NE(box, nullptr);
    Open(box);
    ItemStocker* mineBox = OnClient(box);
    CollectorPtr wood;
    DropStockArea* area = nullptr;
    On(*client, [&] {
        // Clears the starter items first, so that the wood is certain to be the first entry of
        // Items.
        Mine().RemoveAllItem();
        Mine().AddItemByItemData(Entry(*client, 1), 2, -1, -1);
        wood = Mine().Items[0];
        // The target area sits on the client's copy of the box and is marked "Stock", while the
        // dragged item comes with an empty type. This makes the drop a move from the player to the
        // box.
        area = &mineBox->object().AddComponent<DropStockArea>();
        area->inventory.Reset(mineBox->inventory.get());
        area->Type = "Stock";
        // True means that the drop was taken up, not that units moved: it opens the prompt and
        // waits for the answer.
        EXPECT_TRUE(area->OnDrop({Ref<CharacterInventory>(&Mine()), wood, ""}));
    });
    TradePrompt& prompt = TradePrompt::Of(*client);
    EXPECT_TRUE(prompt.visible());
    EXPECT_EQ(prompt.Number(), "2");  // all units to start with
    prompt.UpdateNumber("3");
    prompt.Ok();
    // Ok just notes the answer. The move itself is done in a later frame, so the count is still 2
    // until the worlds tick.
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 2);  // nothing yet
    // Enough ticks for the way there and back: the client sends the units, the host puts them into
    // its box, and the new contents return to the client's copy.
    TickAll(5);
    EXPECT_FALSE(prompt.visible());
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 0);
    EXPECT_EQ(box->inventory->GetItemNum(Entry(*host, 1)), 2);
    EXPECT_EQ(mineBox->inventory->GetItemNum(Entry(*client, 1)), 2);  // the client's copy follows
    // Cancelled: nothing moves.
    On(*client, [&] {
        // Now the other way round: the item comes from the box as "Stock", and the area belongs to
        // Cleo's inventory.
        CollectorPtr back = mineBox->inventory->Items[0];
        DropStockArea& mineArea = Playing(*client)->object().AddComponent<DropStockArea>();
        mineArea.inventory.Reset(&Mine());
        EXPECT_TRUE(mineArea.OnDrop({Ref<CharacterInventory>(mineBox->inventory.get()), back, "Stock"}));
    });
    prompt.Cancel();
    TickAll(3);
    EXPECT_EQ(box->inventory->GetItemNum(Entry(*host, 1)), 2);
}

// ---- trades that must lose nothing ----

TEST_F(Storage, ATradeIntoAFullBoxIsRefusedAndNoUnitIsLost) {
    Start();
    ItemStocker* box = PlaceBox();
    ASSERT_NE(box, nullptr);
    On(*host, [&] {  // both slots taken
        box->inventory->AddItemByItemData(Entry(*host, 3), 1, -1, -1);
        box->inventory->AddItemByItemData(Entry(*host, 7), 1, -1, -1);
    });
    // The client must know about both taken slots before the trade, since it is the client that
    // refuses it here.
    TickAll(3);
    Open(box);
    ItemStocker* mineBox = OnClient(box);
    ASSERT_EQ(mineBox->inventory->Items.size(), 2u);
    LogCapture log(*client);
    // Starts as true, so the false checked below has to come from Trade.
    bool moved = true;
    On(*client, [&] {
        Mine().RemoveAllItem();
        Mine().AddItemByItemData(Entry(*client, 1), 4, -1, -1);
        DropStockArea& area = mineBox->object().AddComponent<DropStockArea>();
        area.inventory.Reset(mineBox->inventory.get());
        area.Type = "Stock";
        // Fills in the dragged item by hand and calls Trade directly, which leaves the prompt out
        // of this test.
        area.itemDrop = {Ref<CharacterInventory>(&Mine()), Mine().Items[0], ""};
        moved = area.Trade(4);
    });
    TickAll(3);
    EXPECT_FALSE(moved);
    // The refusal is reported on Cleo's own device with the full-inventory message, and her 4 wood
    // are not touched.
    EXPECT_TRUE(log.Contains(CharacterSystem::kInventoryFull));
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 4);
    EXPECT_EQ(box->inventory->GetItemNum(Entry(*host, 1)), 0);
}

TEST_F(Storage, UnitsTheServerCannotFitGoBackToTheSender) {
    // The client's copy of the box was behind: it saw room the server no longer has.
    Start();
    ItemStocker* box = PlaceBox();
    ASSERT_NE(box, nullptr);
    Open(box);
    // The box is filled after it was opened and no tick follows, so the client still sees two free
    // slots when it sends the wood.
    On(*host, [&] {
        box->inventory->AddItemByItemData(Entry(*host, 3), 1, -1, -1);
        box->inventory->AddItemByItemData(Entry(*host, 7), 1, -1, -1);
    });
    On(*client, [&] {
        Mine().RemoveAllItem();
        Mine().AddItemByItemData(Entry(*client, 1), 4, -1, -1);
        // Sends the units and then removes them, as the client does when it sees room. From here
        // until the server answers, the 4 wood exist only in the message.
        Mine().AddItemByCollectorSync(Mine().Items[0].get(), 4, -1);
        Mine().RemoveItemByCollector(Mine().Items[0].get(), 4);
    });
    TickAll(5);
    EXPECT_EQ(box->inventory->GetItemNum(Entry(*host, 1)), 0);
    // Cleo's slot was emptied above, so these 4 are the units that the server returned after
    // finding no slot for them.
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 4);
}

TEST_F(Storage, TakingFromTheBoxMovesTheUnitsToThePlayer) {
    Start();
    ItemStocker* box = PlaceBox();
    // Put in before the opening and ticked across, because the client later picks the planks from
    // the first entry of its own copy.
    On(*host, [&] { box->inventory->AddItemByItemData(Entry(*host, 3), 3, -1, -1); });
    TickAll(2);
    Open(box);
    ItemStocker* mineBox = OnClient(box);
    On(*client, [&] {
        DropStockArea& area = Playing(*client)->object().AddComponent<DropStockArea>();
        area.inventory.Reset(&Mine());
        // The source is the box, marked "Stock", and the target is Cleo's inventory, so this trade
        // is a take.
        area.itemDrop = {Ref<CharacterInventory>(mineBox->inventory.get()), mineBox->inventory->Items[0], "Stock"};
        EXPECT_TRUE(area.Trade(2));
    });
    TickAll(5);
    // Checked on both sides: 2 with Cleo and 1 left in the host's box make the 3 that were there.
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 3)), 2);
    EXPECT_EQ(box->inventory->GetItemNum(Entry(*host, 3)), 1);
}

// ---- placed objects and the level's save ----

TEST_F(Storage, TwoObjectsPlacedInOneFrameGetDifferentIdsOnEveryPeer) {
    Start();
    On(*host, [&] {
        CharacterSystem* hana = Named(*host, "Hana");
        // No tick lies between the two requests, so an id built from the time or the frame alone
        // would come out the same for both boxes.
        hana->CmdRequestSpawnObject({3, 0, 3}, QuatIdentity(), "KD5", "");
        hana->CmdRequestSpawnObject({5, 0, 3}, QuatIdentity(), "KD5", "");
    });
    TickAll(3);
    // The ids are made on the host, so the client is checked too: it must have received two
    // different ones.
    for (World* w : {host, client}) {
        std::vector<ObjectPlacing*> placed = ObjectPlacing::All(*w);
        ASSERT_EQ(placed.size(), 2u) << w->name();
        EXPECT_NE(placed[0]->ItemUID.get(), placed[1]->ItemUID.get());
        EXPECT_EQ(placed[0]->ItemID.get(), "KD5");
        EXPECT_FALSE(placed[0]->ItemUID.get().empty());
    }
    // Two calls in one expression, the shortest gap there can be, still give different ids.
    EXPECT_NE(ObjectPlacing::GetUniqueID(), ObjectPlacing::GetUniqueID());
}

TEST(PlacedTexts, TwoObjectsAreStoredAsIdsPositionsAndRotationsEachWithItsSeparator) {
    // Quat takes w first, while the text writes x, y, z, w. So w = y = 0.7071068 is stored as
    // 0,0.7071068,0,0.7071068.
    const PlacedTexts t = PlacedObjectsText({{"KD13", "A-1-2", {1, 0, 2.5f}, QuatIdentity()},
                                             {"KD14", "B-3-4", {-3.25f, 0.1f, 40}, Quat(0.7071068f, 0, 0.7071068f, 0)}});
    EXPECT_EQ(t.ids, "KD13,KD14,");
    EXPECT_EQ(t.uids, "A-1-2,B-3-4,");
    // Vectors need the comma between their parts, so their entries end with '|', while ids end
    // with a comma. The last entry has its separator too.
    EXPECT_EQ(t.positions, "1,0,2.5|-3.25,0.1,40|");
    EXPECT_EQ(t.rotations, "0,0,0,1|0,0.7071068,0,0.7071068|");
    const std::vector<PlacedRecord> back = ParsePlacedObjects(t);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].id, "KD14");
    EXPECT_EQ(back[1].uid, "B-3-4");
    // Compared with a tolerance, since the value has been through decimal text.
    EXPECT_NEAR(back[1].position.x, -3.25f, 1e-6f);
    EXPECT_NEAR(back[1].rotation.y, 0.7071068f, 1e-6f);
}

TEST(PlacedTexts, EmptyOrBareSeparatorListsLoadNothingAndShortEntriesFallBack) {
    EXPECT_TRUE(ParsePlacedObjects({"", "", "", ""}).empty());
    // A lone separator is an empty list and not a list with one empty entry, so no object comes
    // out of it.
    EXPECT_TRUE(ParsePlacedObjects({",", ",", "|", "|"}).empty());
    // The id list decides how many objects there are. The missing uid becomes an empty text, and a
    // position or rotation with too few parts falls back instead of dropping the object.
    const std::vector<PlacedRecord> r = ParsePlacedObjects({"KD13,", "", "1,x|", "0,0|"});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].position, Vec3(0.0f));  // two parts only: the origin
    EXPECT_EQ(r[0].rotation, QuatIdentity());
    EXPECT_EQ(r[0].uid, "");
}

TEST_F(Storage, TheLevelStoresItsPlacedObjectsAndALevelWithBareListsPlacesNothing) {
    Start();
    On(*host, [&] {
        // The keys are the level's name followed by the kind of list, so each level has its own
        // four.
        host->preferences().SetString("lvl_sOBJID", ",");
        host->preferences().SetString("lvl_sOBJPOS", "|");
        Named(*host, "Hana")->CmdRequestSpawnObject({3, 0, 3}, QuatIdentity(), "KD5", "");
        Named(*host, "Hana")->CmdRequestSpawnObject({-2, 0, 1.5f}, QuatIdentity(), "KD5", "");
    });
    TickAll(3);
    EXPECT_EQ(ObjectPlacing::All(*host).size(), 2u);  // the bare list placed nothing
    Preferences& p = host->preferences();
    // The new lists replace the bare ones. Had they been added to the old text, it would start
    // with an empty entry.
    EXPECT_EQ(p.GetString("lvl_sOBJID"), "KD5,KD5,");
    EXPECT_EQ(p.GetString("lvl_sOBJPOS"), "3,0,3|-2,0,1.5|");
    EXPECT_EQ(p.GetString("lvl_sOBJROT"), "0,0,0,1|0,0,0,1|");
    const std::vector<ObjectPlacing*> placed = ObjectPlacing::All(*host);
    // All four lists use the order of ObjectPlacing::All, so one place in each of them describes
    // the same object.
    EXPECT_EQ(p.GetString("lvl_sOBJUID"), placed[0]->ItemUID.get() + "," + placed[1]->ItemUID.get() + ",");
}

TEST_F(Storage, ALevelSetToClearForgetsItsObjectsAndPlacesNone) {
    // The preferences are filled before the host starts, so the level finds a complete stored
    // object, one it could place if it were not set to clear.
    auto prefs = std::make_unique<MemoryPreferences>();
    for (const char* key : {"lvl_cOBJID", "lvl_cOBJUID"}) prefs->SetString(key, "KD5,");
    prefs->SetString("lvl_cOBJPOS", "1,0,1|");
    prefs->SetString("lvl_cOBJROT", "0,0,0,1|");
    host = &Peer("host", std::move(prefs));
    Host(*host, "Hana", "lvl_c");
    ASSERT_TRUE(UntilPlaying(*host));
    TickAll(2);
    EXPECT_TRUE(ObjectPlacing::All(*host).empty());
    Preferences& p = host->preferences();
    // Cleared means an empty text under the key, not just that nothing was placed; otherwise the
    // object could return at a later start.
    EXPECT_EQ(p.GetString("lvl_cOBJID"), "");
    EXPECT_EQ(p.GetString("lvl_cOBJPOS"), "");
    EXPECT_EQ(p.GetString("lvl_cOBJROT"), "");
    EXPECT_EQ(p.GetString("lvl_cOBJUID"), "KD5,");  // without ids it is never read
}

TEST_F(Storage, ASpawnerKeepsAtMostItsMaximumAndFillsAGapOnceItsTimeHasPassed) {
    Start();
    ObjectsSpawner* spawner = host->FindObjectOfType<ObjectsSpawner>();
    ASSERT_NE(spawner, nullptr);
    // A tick is 0.02 s. In 16 s there are spawns at about 0, 5 and 10 s, and the one due at 15 s
    // finds the spawner full.
    TickAll(static_cast<int>(16.0f / 0.02f));  // one at the start and one every 5 s
    EXPECT_EQ(spawner->itemList.size(), 3u);
    TickAll(static_cast<int>(6.0f / 0.02f));
    // Calls Spawn directly, past the timer, to show that the maximum holds for that path as well.
    On(*host, [&] { spawner->Spawn(); });
    EXPECT_EQ(spawner->itemList.size(), 3u);  // full: nothing more
    for (auto& o : spawner->itemList) {
        // The scale of 6 is the full width around x = 40, so objects lie up to 3 m to either side;
        // the extra 0.01 allows for rounding.
        EXPECT_LT(std::abs(o->transform().position().x - 40.0f), 3.01f);
        // The spawner itself is at y = 5, so a height of 0.1 shows that the objects were set down
        // on the floor.
        EXPECT_NEAR(o->transform().position().y, 0.1f, 1e-3f);  // on the floor, lifted by the offset
    }
    // Destroys the object from outside, without telling the spawner, which has to notice the gap
    // by itself.
    On(*host, [&] { host->Destroy(*spawner->itemList[0].get()); });
    TickAll(2);  // the time has long passed: filled on the next frame
    // The counter and the list differ here: ObjectsNumber says 2 while the list is back at three,
    // so it must not be read as the size of the list.
    EXPECT_EQ(spawner->ObjectsNumber, 2);
    EXPECT_EQ(spawner->itemList.size(), 3u);
}

TEST_F(Storage, AFelledTreeDropsItsWoodOnTheGroundForEveryPeer) {
    Start();
    // Counts the networked planks within 1.5 m of the tree that lie on the ground. The tree stands
    // at the middle of a terrain that is 20 wide and starts at 100: 100 + 0.5 * 20 = 110.
    auto planksAround = [&](World& w) {
        int n = 0;
        for (ItemData* d : w.FindObjectsOfType<ItemData>())
            if (d->ItemName == "Planks" && d->object().GetComponent<net::NetworkIdentity>() &&
                glm::distance(d->transform().position(), Vec3(110, 0, 110)) < 1.5f && d->transform().position().y < 0.01f)
                ++n;
        return n;
    };
    On(*host, [&] {
        DamagePackage dm;
        dm.Position = {110, 1, 110};
        dm.Damage = 500;
        host->FindObjectOfType<TreesManager>()->OnHit(dm);  // marks it
    });
    TickAll(1);
    On(*host, [&] {
        // The second hit, one frame later, is the one that fells the tree. A single hit leaves it
        // marked, even with damage of 500.
        DamagePackage dm;
        dm.Position = {110, 1, 110};
        dm.Damage = 500;
        host->FindObjectOfType<TreesManager>()->OnHit(dm);
    });
    TickAll(5);
    // The number comes from DropNum. The client must show the same 4, which means that they were
    // spawned over the network and not just on the host.
    EXPECT_EQ(planksAround(*host), 4);
    EXPECT_EQ(planksAround(*client), 4);
    // The terrain began with one tree, and it has to be gone from the client's own copy as well.
    EXPECT_EQ(client->FindObjectOfType<TreesManager>()->terrain->treeInstanceCount(), 0u);
}

// ---- shop ----

TEST_F(Storage, BuyGivesTheplayingCharacterOneUnitAndNothingWithoutOne) {
    Start();
    ItemShop* shop = nullptr;
    On(*client, [&] {
        // The shop exists in the client's world alone and has no list of goods; Buy is handed the
        // entry directly.
        shop = &client->CreateObject("Shop").AddComponent<ItemShop>();
        EXPECT_TRUE(shop->Buy(Entry(*client, 0)));
    });
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 0)), 3);  // two to start with
    // Made with Player and not Peer, and it neither hosts nor joins, so this world has no playing
    // character to receive the unit.
    World& menu = Player("menu");  // a peer with nobody playing
    On(menu, [&] {
        ItemShop& idle = menu.CreateObject("Shop").AddComponent<ItemShop>();
        EXPECT_FALSE(idle.Buy(Entry(*client, 0)));
    });
}

}  // namespace
}  // namespace vantor::game
