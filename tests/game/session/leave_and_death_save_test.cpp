// Saves around the ends of play: a character is saved as it leaves however it leaves, its death
// is saved at once on the device that keeps it, one character plays once, and the level's placed
// objects are written as AutoSave says.
#include <gtest/gtest.h>

#include "engine/log.h"
#include "engine/preferences.h"
#include "game/app/app.h"
#include "game/characters/character_system.h"
#include "game/items/character_inventory.h"
#include "game/items/item_backpack.h"
#include "game/persistence/save_store.h"
#include "game/persistence/save_text.h"
#include "game/session/player_fixture.h"

namespace vantor::game {
namespace {

// "lvl_p": the player's managers as in the other levels, saving only once a minute (so only the
// saves of leaving and dying can be seen), and a scene save with `autoSave`.
void DefineSaveLevel(World& w, bool autoSave, bool saveToServer = false) {
    w.templates().DefineScene("lvl_p", std::string(R"({"objects": [
        {"name": "Boot", "components": [{"type": "VantorManager", "GameKeyVersion": "test_build"}]},
        {"name": "Items", "components": [{"type": "ItemManager", "ItemsList": )") +
                                           testing::kCatalogueList + R"(}]},
        {"name": "Characters", "components": [{"type": "CharacterManager", "CharacterPresets": [
            {"CharacterPrefab": "t/player", "Name": "Player"}]}]},
        {"name": "Players", "components": [{"type": "PlayerManager", "SaveInterval": 60, "SaveToServer": )" +
                                           (saveToServer ? "true" : "false") + R"(}]},
        {"name": "Save", "components": [{"type": "PlayerSave"}]},
        {"name": "SceneSave", "components": [{"type": "NetworkIdentity"},
            {"type": "SceneSave", "SaveInterval": 0.1, "AutoSave": )" +
                                           (autoSave ? "true" : "false") + R"(}]},
        {"name": "S0", "position": [0, 0, 5], "components": [{"type": "PlayerSpawner"}]}]})");
    // The hero as the shipped players are made: a player character, whose death is reported.
    w.templates().Define("t/player", R"({"name": "Hero", "components": [{"type": "NetworkIdentity"},
        {"type": "PlayerCharacter", "HP": 100, "HPmax": 100},
        {"type": "Animator", "controller": "animation/human.json"},
        {"type": "CharacterInventory", "DefaultHand": "t/hands", "FPSItemView": "Camera/View",
         "StarterItems": [{"item": "t/food", "Num": 2}]},
        {"type": "CharacterItemDroper", "Backpack": "t/bag"}],
        "children": [{"name": "Camera", "children": [{"name": "View", "components": [{"type": "ItemSticker", "equipType": 6}]}]}]})");
    w.templates().Define("t/bag", R"({"name": "Bag", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemBackpack", "ItemName": "Bag"}]})");
    w.templates().Define("t/placed", R"({"name": "Placed", "components": [{"type": "NetworkIdentity"},
        {"type": "ObjectPlacing", "ItemID": "KD5"}]})");
}

struct Saves : testing::PlayerSession {
    World* host = nullptr;
    World* client = nullptr;

    bool saveToServer = false;

    World& Peer(const std::string& name, bool autoSave = true) {
        assetsDir = VANTOR_ASSETS_DIR;  // the characters' animations
        World& w = Player(name);
        World::Scope s(w);
        DefineSaveLevel(w, autoSave, saveToServer);
        Net(w).AddSpawnableTemplate(TemplateRef{"t/bag"});
        return w;
    }
    void Start(bool autoSave = true) {
        host = &Peer("host", autoSave);
        client = &Peer("client", autoSave);
        Host(*host, "Hana", "lvl_p");
        TickAll(3);
        Join(*client, "Cleo");
        ASSERT_TRUE(UntilPlaying(*client));
        ASSERT_TRUE(UntilPlaying(*host));
        TickAll(5);
    }
    // Cleo's record of this level in the client's own store.
    PlayerSaveData Record(World& w) {
        World::Scope s(w);
        return SaveStore(w.preferences())
            .ReadData(SaveKey(Manager(w).UserID, "lvl_p", Manager(w).CharacterKey, Manager(w).UserName));
    }
    static std::string Items(World& w) {
        World::Scope s(w);
        return Playing(w)->inventory->GetItemDataText();
    }
    // Cleo eats one of her two canned foods: her items differ from any earlier save.
    void EatOne(World& w) {
        World::Scope s(w);
        CharacterInventory& inv = *Playing(w)->inventory.get();
        ASSERT_FALSE(inv.Items.empty());
        inv.RemoveItemByCollector(inv.Items[0].get(), 1);
    }
};

TEST_F(Saves, ACharacterIsSavedAsItLeavesHoweverItLeaves) {
    struct Case {
        const char* way;
        std::function<void(World&)> leave;
    };
    const Case cases[] = {
        {"the menu's Disconnect", [](World& w) { Manager(w).QuitGame(); }},
        {"the window closing", [](World& w) { w.Quit(); }},
        {"a stop signal (the headless client's way out)",
         [](World& w) {
             Net(w).offlineScene.clear();
             Net(w).Disconnect();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        Start();
        EXPECT_TRUE(Record(*client).ItemData.empty()) << "saved before leaving";
        EatOne(*client);
        const std::string items = Items(*client);
        {
            World::Scope s(*client);
            Playing(*client)->transform().SetPosition({3, 0, 4});
            c.leave(*client);
        }
        const PlayerSaveData saved = Record(*client);
        EXPECT_EQ(saved.ItemData, items);
        EXPECT_EQ(saved.Position, "3,0,4");
        EXPECT_GT(saved.Health, 0);
        EXPECT_EQ(saved.CharacterKey, Manager(*client).CharacterKey);
        TearDown();
        SetUp();
    }
}

TEST_F(Saves, WithSavesOnTheHostTheLastSaveOfALeavingClientReachesItBeforeItsCharacterGoes) {
    saveToServer = true;
    Start();
    // The in-memory link does not tell a goodbye from a drop: nothing waits for Cleo to come back.
    Net(*host).KeepDroppedFor = 0;
    EatOne(*client);
    const std::string items = Items(*client);
    const std::string key =
        SaveKey(Manager(*client).UserID, "lvl_p", Manager(*client).CharacterKey, Manager(*client).UserName);
    {
        World::Scope s(*client);
        Manager(*client).QuitGame();  // the save goes out with the connection's last batch
    }
    ASSERT_TRUE(TickUntil([&] { return Named(*host, "Cleo") == nullptr; }, 100));
    World::Scope s(*host);
    EXPECT_EQ(SaveStore(host->preferences()).ReadData(key).ItemData, items);
    EXPECT_TRUE(Record(*client).ItemData.empty());  // nothing in the client's own store
}

TEST_F(Saves, SavingSwitchedOffByTheModeStaysOffOnLeaving) {
    Start();
    Players(*client).SavePlayer = false;  // as the two-team mode does
    TickAll(2);
    EatOne(*client);
    {
        World::Scope s(*client);
        Manager(*client).QuitGame();  // resets the switches before the session stops
    }
    EXPECT_TRUE(Record(*client).ItemData.empty());
}

TEST_F(Saves, ADeathIsSavedAtOnceSoTheBagAndTheSaveNeverBothHoldTheItems) {
    Start();
    {
        World::Scope s(*client);
        Playing(*client)->SaveCharacterData(false);
    }
    ASSERT_FALSE(Record(*client).ItemData.empty()) << PlayerSaveDataText(Record(*client)) << " items " << Items(*client);
    Kill(*host, *Named(*host, "Cleo"));
    ASSERT_TRUE(TickUntil([&] { return !Playing(*client)->IsAlive && Record(*client).Health == 0; }, 50));
    const PlayerSaveData dead = Record(*client);
    EXPECT_TRUE(dead.ItemData.empty());
    // The items are in the bag only.
    ASSERT_TRUE(TickUntil([&] { return host->FindObjectOfType<ItemBackpack>() != nullptr; }, 50));
    EXPECT_NE(host->FindObjectOfType<ItemBackpack>()->SyncItemdata.find("KD"), std::string::npos);
    EXPECT_EQ(dead.Food, 0);
    EXPECT_EQ(dead.Water, 0);
    EXPECT_TRUE(dead.Position.empty());  // the next join starts at a spawn point, fresh
    // Leaving dead keeps the death.
    {
        World::Scope s(*client);
        Manager(*client).QuitGame();
    }
    EXPECT_EQ(Record(*client), dead);
}

TEST_F(Saves, ASecondConnectionOfACharacterInPlayIsRefusedWithTheReason) {
    host = &Peer("host");
    World& first = Peer("first");
    World& second = Peer("second");
    World& other = Peer("other");
    for (World* w : {&first, &second, &other}) {
        World::Scope s(*w);
        Manager(*w).UserID = "U-ANN";
        Manager(*w).CharacterKey = w == &other ? "K-BOB" : "K-ANN";
    }
    Host(*host, "Hana", "lvl_p");
    TickAll(3);
    Join(first, "Ann");
    ASSERT_TRUE(UntilPlaying(first));
    LogCapture audit(*host);
    Join(second, "Ann");
    Join(other, "Bob");  // another character of the same device is welcome
    ASSERT_TRUE(TickUntil([&] { return !Net(second).isClientActive(); }, 300));
    ASSERT_TRUE(UntilPlaying(other));
    EXPECT_NE(Net(second).lastError().find("the character \"Ann\" is already playing on this server"), std::string::npos)
        << Net(second).lastError();
    EXPECT_TRUE(audit.Contains("already playing"));
    int anns = 0;
    for (CharacterSystem* c : Characters(*host)) anns += c->CharacterKey.get() == "K-ANN" ? 1 : 0;
    EXPECT_EQ(anns, 1);
    EXPECT_TRUE(Net(first).isClientConnected());

    // Once the first has left, the character joins again.
    {
        World::Scope s(first);
        Manager(first).QuitGame();
    }
    TickAll(5);
    Join(second, "Ann");
    EXPECT_TRUE(UntilPlaying(second));
}

TEST_F(Saves, PlacedObjectsAreWrittenOnEveryChangeOnlyWithAutoSave) {
    for (bool autoSave : {true, false}) {
        SCOPED_TRACE(autoSave ? "AutoSave on" : "AutoSave off");
        Start(autoSave);
        const std::string key = "lvl_pOBJID";
        const bool before = host->preferences().HasKey(key);
        {
            World::Scope s(*host);
            World::Scope c(*client);
            Net(*client).AddSpawnableTemplate(TemplateRef{"t/placed"});
        }
        {
            World::Scope s(*host);
            ASSERT_NE(Net(*host).SpawnTemplate(TemplateRef{"t/placed"}, {1, 0, 1}, QuatIdentity()), nullptr);
        }
        TickAll(30);  // many intervals of the scene save
        if (autoSave) {
            EXPECT_EQ(host->preferences().GetString(key), "KD5,");
        } else {
            EXPECT_FALSE(before);
            EXPECT_FALSE(host->preferences().HasKey(key));
            // The operator's save and the stop still write.
            SaveLevel(*host);
            EXPECT_EQ(host->preferences().GetString(key), "KD5,");
        }
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace vantor::game
