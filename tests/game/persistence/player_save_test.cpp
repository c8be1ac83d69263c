// The player save on the preferences store: lists, the character list, names, records per
// character and level, applying a record, and the records a host keeps for its clients.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "engine/log.h"
#include "engine/preferences.h"
#include "game/characters/character_manager.h"
#include "game/items/item_manager.h"
#include "game/persistence/save_store.h"
#include "game/session/player_fixture.h"

namespace vantor::game {
namespace {

// One peer off the network in level "lvl_b", its managers booted, with `hero` made from the preset.
struct SaveWorld : ::testing::Test {
    // Declared before scope, which holds a reference to it: members are built in this order and
    // destroyed in reverse, so the world outlives its scope.
    World w{"save"};
    World::Scope scope{w};
    // save and hero belong to the level Enter last loaded and are replaced on each call. gm is
    // fetched once, in the menu, and is used across all later level loads.
    PlayerSave* save = nullptr;
    GameManager* gm = nullptr;
    CharacterSystem* hero = nullptr;

    void SetUp() override {
        RegisterGameTypes();
        testing::DefinePlayerAssets(w);
        w.LoadScene("menu");
        gm = Vantor::gameManager.get();
        // Set before the level loads, because an empty id at that moment makes the load generate
        // one and store it under "UID".
        gm->UserID = "U1";
        Enter("lvl_b");
    }
    // Loads a level and refreshes save and hero, so a pointer copied from either before the call
    // must not be used after it. The new hero stands at (1,0,1) with nothing applied from the
    // store. The identity goes in after the first tick, so the hero carries exactly the user, key
    // and name that Key() builds on, whatever that frame did.
    void Enter(const std::string& level) {
        w.LoadScene(level);
        save = Vantor::playerSave.get();
        hero = w.Instantiate(TemplateRef{"t/hero"}, {1, 0, 1}, QuatIdentity()).GetComponent<CharacterSystem>();
        w.Tick(0.02f);
        gm->UserName = "Ann";
        gm->CharacterKey = "K-1-2";
        hero->UserID = gm->UserID;
        hero->UserName = gm->UserName;
        hero->CharacterKey = gm->CharacterKey;
    }
    // Only the level varies. The other three parts repeat the values set in SetUp and Enter and
    // have to change together with them.
    std::string Key(const std::string& level) const { return SaveKey("U1", level, "K-1-2", "Ann"); }
    ItemData* Entry(int i) const { return w.FindObjectOfType<ItemManager>()->GetItem(i); }
};

using Lists = SaveWorld;

TEST_F(Lists, PlayersEndEachIdWithACommaAndCharactersBeginEachKeyWithOne) {
    Preferences& p = w.preferences();
    EXPECT_TRUE(save->PlayersRegister("X"));
    EXPECT_TRUE(save->PlayersRegister("Y"));
    EXPECT_FALSE(save->PlayersRegister("X"));
    EXPECT_EQ(p.GetString("PLAYERS"), "X,Y,");

    // The key is left empty, so CreateCharacter makes one and hands it back in the result; the
    // third value is the character index.
    CreateResult a = save->CreateCharacter({"Ann", "", 2});
    CreateResult b = save->CreateCharacter({"Bo", "", 0});
    ASSERT_TRUE(a.IsSuccess && b.IsSuccess);
    EXPECT_NE(a.CharacterKey, b.CharacterKey);
    EXPECT_EQ(p.GetString("CHARACTERS"), "," + a.CharacterKey + "," + b.CharacterKey);
    EXPECT_EQ(p.GetString("CHARACTER_" + a.CharacterKey), "Ann");
    EXPECT_EQ(p.GetInt("CharacterIndex_" + a.CharacterKey), 2);
    EXPECT_FALSE(save->SaveCharacter({"Again", a.CharacterKey, 1}));  // the key is taken
    EXPECT_EQ(save->LoadCharacter(a.CharacterKey).PlayerName, "Ann");

    // Removal takes the key with the comma before it: ",a,b" becomes ",b", and after the last
    // removal the list is an empty text, not a lone comma. The name entry of the character goes
    // too.
    save->RemoveCharacter({"Ann", a.CharacterKey, 2});
    EXPECT_EQ(p.GetString("CHARACTERS"), "," + b.CharacterKey);
    EXPECT_FALSE(p.HasKey("CHARACTER_" + a.CharacterKey));
    // A character that is not stored loads as data with an empty key, which is how a caller tells
    // it from a found one.
    EXPECT_EQ(save->LoadCharacter(a.CharacterKey).CharacterKey, "");
    save->RemoveCharacter({"Bo", b.CharacterKey, 0});
    EXPECT_EQ(p.GetString("CHARACTERS"), "");
}

TEST_F(Lists, AllCharactersSkipKeysWithoutARecordOrName) {
    EXPECT_TRUE(save->LoadAllCharacters().empty());
    Preferences& p = w.preferences();
    // Splits into "", K1, "", GONE, K2 and K3. The empty parts are passed over, GONE has no name
    // entry and K2 has an empty name, so K1 and K3 remain, in the order of the list. K3 is kept
    // although it has no index entry.
    p.SetString("CHARACTERS", ",K1,,GONE,K2,K3");
    p.SetString("CHARACTER_K1", "Ann");
    p.SetInt("CharacterIndex_K1", 1);
    p.SetString("CHARACTER_K2", "");
    p.SetString("CHARACTER_K3", "Cy");
    std::vector<CharacterSaveData> all = save->LoadAllCharacters();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].CharacterKey, "K1");
    EXPECT_EQ(all[0].CharacterIndex, 1);
    EXPECT_EQ(all[1].PlayerName, "Cy");
}

TEST_F(Lists, RemovingACharacterClearsItsRecordOfThisLevelOnly) {
    // A health other than full makes the saved record differ from a cleared one.
    hero->HP = 30;
    save->SavePlayer(hero);
    save->RemoveCharacter({"Ann", "K-1-2", 0});
    // The record still reads back its identity (user, name and key), with empty texts and zero
    // numbers for the rest. This character was never in the CHARACTERS list, so clearing the
    // record does not depend on being listed.
    EXPECT_EQ(save->ReadData(Key("lvl_b")), (PlayerSaveData{"U1", "", "", 0, "Ann", "K-1-2", "", "", 0, 0, 0}));
}

TEST_F(Lists, NamesTheStoredTextsCannotCarryAreRefusedAndNothingIsStored) {
    CharacterManager& cm = *Vantor::characterManager.get();
    // One name for each separator: the comma of lists, the bar between item columns, the caret
    // between record fields and the underscore.
    for (const char* name : {"Ann,Bo", "Ann|Bo", "Ann^Bo", "Ann_Bo"}) {
        LogCapture log(w);
        // Counted anew for each name, so a refusal that had already written part of a character
        // would show up as an extra key.
        const size_t keys = w.preferences().size();
        EXPECT_FALSE(cm.CreateCharacter(name)) << name;
        EXPECT_EQ(w.preferences().size(), keys) << name;
        EXPECT_EQ(gm->UserName, "Ann") << name;
        EXPECT_TRUE(log.Contains(std::string("Cannot create \"") + name + "\": names may not contain")) << name;
    }
    EXPECT_TRUE(save->LoadAllCharacters().empty());
    EXPECT_TRUE(cm.CreateCharacter("Ann Bo"));
    EXPECT_EQ(save->LoadAllCharacters().size(), 1u);
    EXPECT_EQ(gm->UserName, "Ann Bo");
    // A device without characters whose typed name cannot be stored starts as "Player".
    save->RemoveCharacter(save->LoadAllCharacters()[0]);
    // This store is a temporary over the same preferences, so the character it creates is the one
    // save finds on the next line.
    EXPECT_EQ(SaveStore(w.preferences()).FirstOrNewCharacter("Ann_Bo").PlayerName, "Player");
    EXPECT_EQ(save->LoadAllCharacters().size(), 1u);
}

TEST_F(Lists, ThePlayerIdIsMadeOnceAndKeptByTheStore) {
    gm->UserID = "";
    // Must exist before Enter, since the id is made during the load. It stays on for both loads.
    LogCapture log(w);
    Enter("lvl_b");
    const std::string uid = gm->UserID;
    EXPECT_TRUE(log.Contains("UID is not assigned"));
    EXPECT_TRUE(log.Contains("UID is generated " + uid));
    EXPECT_EQ(w.preferences().GetString("UID"), uid);
    // Forgets the id in memory only. The stored "UID" is still there, so the second load has to
    // read it instead of making another.
    gm->UserID = "";
    Enter("lvl_b");
    EXPECT_EQ(gm->UserID, uid);
    // Proves the second load: the earlier "UID is generated ..." line does not contain this text,
    // because the word "generated" stands between.
    EXPECT_TRUE(log.Contains("UID is " + uid));
}

using Records = SaveWorld;

TEST_F(Records, AZeroedRecordGivesAFullCharacterWithStarterItemsAtItsSpawnPoint) {
    // The hero starts hurt and carrying five of another item, so both the refill and the
    // replacement of the inventory are visible.
    hero->HP = 20;
    hero->inventory->AddItemByItemData(Entry(1), 5, -1, -1);
    save->DeleteSave();  // as a death does
    save->LoadPlayer(hero);
    EXPECT_EQ(hero->HP.get(), 100);
    EXPECT_EQ(hero->transform().position(), Vec3(1, 0, 1));
    // Four columns end with a bar and each value in them with a comma: item KD0, two of it, then
    // -1 and 0. Nothing of the five added above is left.
    EXPECT_EQ(hero->inventory->GetItemDataText(), "KD0,|2,|-1,|0,");
    EXPECT_TRUE(hero->IsAlive);
}

TEST_F(Records, AppliedHealthIsKeptWhenAnyValueIsAboveZero) {
    // The initialiser order is not that of the save text: items, equipment and hand index come
    // before the name and key, while the text puts the name second and the key last. Food and
    // water are 0 here and health is 50; that one value is enough to stop the refill to 100 which
    // an all-zero record gets.
    save->ApplyPlayerData(PlayerSaveData{"U1", "", "", 0, "Ann", "K-1-2", "4,5,6", "lvl_b", 0, 0, 50}, hero);
    EXPECT_EQ(hero->HP.get(), 50);
    EXPECT_EQ(hero->transform().position(), Vec3(4, 5, 6));
}

TEST_F(Records, TheItemInHandIsEquippedOnlyForAnIndexOfTheList) {
    const std::string items = "KD0,KD2,|2,1,|-1,30,|0,-1,";  // food, then a rifle
    // The list has two items, so its indexes are 0 and 1. Tried are one past the end, far past it,
    // and a negative index.
    for (int32_t index : {2, 9, -1}) {
        save->ApplyPlayerData(PlayerSaveData{"U1", items, "", index, "Ann", "K-1-2", "", "lvl_b", 1, 1, 1}, hero);
        EXPECT_EQ(hero->inventory->collectorAttachedTemp, nullptr) << index;
    }
    // Index 1 is the rifle. This is the fourth record applied to the same hero and the item text
    // still shows two items, so applying replaces the inventory and does not add to it.
    save->ApplyPlayerData(PlayerSaveData{"U1", items, "", 1, "Ann", "K-1-2", "", "lvl_b", 1, 1, 1}, hero);
    EXPECT_EQ(hero->inventory->GetCollectorFPSindex(), 1);
    EXPECT_EQ(hero->inventory->GetItemDataText(), items);
}

TEST_F(Records, ATextOfTenFieldsStoresAndAppliesNothing) {
    // The character key, which is the eleventh and last field, is absent. Position 7,7,7 and
    // health 5 differ from the hero's own values, so even a partly applied text would be noticed
    // below.
    const std::string ten = "U1^Ann^^^0^7,7,7^lvl_b^1^1^5";
    const size_t keys = w.preferences().size();
    save->SaveToLocal(ten);
    EXPECT_EQ(w.preferences().size(), keys);
    save->ReceiveDataAndApply(ten, hero);
    EXPECT_EQ(hero->transform().position(), Vec3(1, 0, 1));
    EXPECT_EQ(hero->HP.get(), 100);
}

TEST_F(Records, EachLevelKeepsItsOwnRecordOfTheSameCharacter) {
    hero->HP = 40;
    hero->transform().SetPosition({3, 0, 3});
    save->SavePlayer(hero);
    EXPECT_EQ(save->ReadData(Key("lvl_b")).LevelName, "lvl_b");

    // Spawns a new hero, so the 40 health and position (3,0,3) saved in lvl_b can only turn up
    // here if records were shared between levels.
    Enter("lvl_a");
    save->LoadPlayer(hero);
    EXPECT_EQ(hero->HP.get(), 100);  // nothing stored here yet
    EXPECT_EQ(hero->transform().position(), Vec3(1, 0, 1));
    hero->HP = 70;
    hero->transform().SetPosition({9, 0, 9});
    save->SavePlayer(hero);

    // Again a new hero at full health: the values checked next must come from the store.
    Enter("lvl_b");
    save->LoadPlayer(hero);
    EXPECT_EQ(hero->HP.get(), 40);
    EXPECT_EQ(hero->transform().position(), Vec3(3, 0, 3));
    // A record can be read by its key while another level is loaded.
    EXPECT_EQ(save->ReadData(Key("lvl_a")).Health, 70);
    EXPECT_EQ(save->ReadData(Key("lvl_a")).Position, "9,0,9");
}

TEST(RealStore, CharactersAndRecordsOutliveTheProgramInASqliteFile) {
    RegisterGameTypes();
    // The process id keeps test programs running side by side off each other's file; a leftover
    // under the same name is deleted before use.
    const std::string path = ::testing::TempDir() + "vantor_save_" + std::to_string(::getpid()) + ".db";
    std::remove(path.c_str());
    // Each call builds a new world with its own connection to the same file, which stands for
    // starting the program again.
    auto run = [&](const char* name) {
        WorldOptions o;
        o.name = name;
        o.preferences = std::make_unique<SqlitePreferences>(path);
        return std::make_unique<World>(std::move(o));
    };
    std::string key, uid;
    PlayerSaveData record;
    {
        // Lives in an inner block: store, scope and world are destroyed at its end, so the first
        // run is over before the second opens the file.
        auto w = run("first run");
        World::Scope s(*w);
        SaveStore store(w->preferences());
        uid = store.PlayerId();
        key = store.CreateCharacter({"Ann", "", 1}).CharacterKey;
        record = {uid, "KD1,|3,|-1,|0,", "-1,", 0, "Ann", key, "1,2,3", "lvl", 10, 20, 30};
        store.WriteData(record, "lvl");
    }
    auto w = run("second run");
    World::Scope s(*w);
    SaveStore store(w->preferences());
    EXPECT_EQ(store.PlayerId(), uid);
    ASSERT_EQ(store.LoadAllCharacters().size(), 1u);
    EXPECT_EQ(store.LoadAllCharacters()[0].CharacterKey, key);
    EXPECT_EQ(store.LoadAllCharacters()[0].CharacterIndex, 1);
    EXPECT_EQ(store.ReadData(SaveKey(uid, "lvl", key, "Ann")), record);
    w.reset();
    std::remove(path.c_str());
}

using HostStore = testing::PlayerSession;

TEST_F(HostStore, AClientSavesIntoTheHostsStoreAndOnlyItsOwnRecord) {
    // Spliced into the manager's JSON, hence the leading comma, and set before the peers are built
    // so that both get it.
    managerExtra = R"(, "SaveToServer": true)";
    World& host = Player("host");
    World& client = Player("client");
    HostAndJoin(host, client);
    ASSERT_TRUE(UntilPlaying(client));
    CharacterSystem& cleo = *Playing(client);
    // Built from the client's own identity, because the host files the record under the client's
    // user and key, not its own.
    const std::string key = SaveKey(Manager(client).UserID, "lvl_a", Manager(client).CharacterKey, "Cleo");
    PlayerSave& hostSave = *host.FindObjectOfType<PlayerSave>();
    cleo.transform().SetPosition({7, 0, 7});
    // No save is called here: the client's regular saving has to carry the position to the host
    // within 200 ticks. The client's own store must stay without it.
    ASSERT_TRUE(TickUntil([&] { return hostSave.ReadData(key).Position == "7,0,7"; }, 200));
    EXPECT_EQ(client.FindObjectOfType<PlayerSave>()->ReadData(key).Position, "");

    LogCapture audit(host);
    {
        World::Scope s(client);
        // Cleo's name and key are right but the user id is not hers. The host must refuse it, as
        // it must refuse the request for Hana's record after it.
        PlayerSaveData forged{"SOMEONE", "", "", 0, "Cleo", Manager(client).CharacterKey, "0,99,0", "lvl_a", 1, 1, 1};
        cleo.Command(&CharacterSystem::CmdSaveCharacterData, PlayerSaveDataText(forged));
        cleo.Command(&CharacterSystem::CmdGetSaveData, SaveKey("U-HANA", "lvl_a", "K", "Hana"));
    }
    TickAll(5);
    EXPECT_TRUE(audit.Contains("CmdSaveCharacterData"));
    EXPECT_TRUE(audit.Contains("CmdGetSaveData"));
    // The log shows the refusal; this shows that nothing was written under the other id either.
    EXPECT_EQ(hostSave.ReadData(SaveKey("SOMEONE", "lvl_a", Manager(client).CharacterKey, "Cleo")).Position, "");

    // Back from the host's store: the record applies on the owner.
    Players(client).SavePlayer = false;
    // Saving is already off; otherwise this move to the origin could be saved over 7,0,7 before
    // the load reads it.
    cleo.transform().SetPosition({0, 0, 0});
    cleo.LoadCharacterData(true);
    EXPECT_TRUE(TickUntil([&] { return cleo.transform().position() == Vec3(7, 0, 7); }, 20));

    // A death clears the record on the host.
    World::Scope s(host);
    Named(host, "Cleo")->RemoveCharacterData();
    // The record is reset rather than dropped: the position is empty, but the user id still reads
    // back.
    EXPECT_EQ(hostSave.ReadData(key).Position, "");
    EXPECT_EQ(hostSave.ReadData(key).UID, Manager(client).UserID);
}

}  // namespace
}  // namespace vantor::game
