/*
 * Moves a character's state between the running game and the device's store. Saving captures the
 * live character into a record and writes it under a key of player id, active scene, character key
 * and name; loading builds such a key, reads the record and applies it. The text methods take the
 * same routes with the record as one line of text in between. Saving takes id and name from the
 * game manager, loading from the character, so a record is found again only while both agree.
 */
#include "game/persistence/player_save.h"

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/game_manager.h"
#include "game/core/popup.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/persistence/save_store.h"
#include "game/persistence/scene_save.h"
#include "game/session/sync_access.h"

namespace vantor::game {

namespace {

// The survival needs (food and water) of a character, when it has them.
Component* Needs(CharacterSystem& character) {
    // Looked up by name because the type may be absent, which is noted; callers test the result
    // for null before they use it.
    if (!FindType("CharacterLiving")) NoteMissing("CharacterLiving");
    return GetComponentByTypeName(character.object(), "CharacterLiving");
}

int32_t IntOf(Component* c, const char* field) {
    const int32_t* v = Int32Field(c, field);
    return v ? *v : 0;
}

}  // namespace

SaveStore PlayerSave::Store() { return SaveStore(world().preferences()); }

std::string PlayerSave::Level() const { return world().activeScene(); }

void PlayerSave::Start() {
    World::Scope scope(world());
    // Comes before the early return, so refused writes get their retries even when the player id
    // is already set.
    KeepStoreWritten(world());
    GameManager* gm = Vantor::gameManager.get();
    if (!gm || !gm->UserID.empty()) return;
    Debug::Log("UID is not assigned");
    gm->UserID = Store().PlayerId();
}

std::string PlayerSave::GetUniqueID() { return NewUniqueId(); }

bool PlayerSave::PlayersRegister(const std::string& uid) { return Store().PlayersRegister(uid); }

// The key follows the active scene and not the record's LevelName: a record that names level A,
// written while B is active, lands under B's key.
void PlayerSave::WriteData(const PlayerSaveData& playersave) { Store().WriteData(playersave, Level()); }

PlayerSaveData PlayerSave::ReadData(const std::string& hasKey) { return Store().ReadData(hasKey); }

// Callers must have checked the game manager, which is used here without a test. What the
// character lacks keeps its default: without an inventory the item texts are empty, without the
// needs component Food and Water are 0.
PlayerSaveData PlayerSave::Capture(CharacterSystem& character) {
    GameManager* gm = Vantor::gameManager.get();
    PlayerSaveData ps;
    ps.UID = gm->UserID;
    ps.PlayerName = gm->UserName;
    ps.CharacterKey = character.CharacterKey.get();
    if (CharacterInventory* inv = character.inventory.get()) {
        ps.ItemData = inv->GetItemDataText();
        ps.EquipData = inv->GenStickerTextData();
        ps.FPSItemIndex = inv->GetCollectorFPSindex();
    }
    ps.Position = PositionText(character.transform().position());
    ps.LevelName = Level();
    ps.Health = character.HP.get();
    if (Component* needs = Needs(character)) {
        ps.Food = IntOf(needs, "Hungry");
        ps.Water = IntOf(needs, "Water");
    }
    return ps;
}

std::string PlayerSave::GetPlayerSaveToText(CharacterSystem* character) {
    World::Scope scope(world());
    GameManager* gm = Vantor::gameManager.get();
    if (!gm || !character || character->destroyed()) return "";
    // The result is ignored, since false is the normal answer for a known id.
    PlayersRegister(gm->UserID);
    return PlayerSaveDataText(Capture(*character));
}

void PlayerSave::SaveToLocal(const std::string& dataText) {
    if (auto ps = GetSaveDataFromText(dataText)) WriteData(*ps);
}

void PlayerSave::SaveToServer(const std::string& dataText) { SaveToLocal(dataText); }

std::string PlayerSave::GetDataFromLocal(const std::string& hasKey) { return PlayerSaveDataText(ReadData(hasKey)); }

std::string PlayerSave::GetDataFromServer(const std::string& hasKey) { return GetDataFromLocal(hasKey); }

void PlayerSave::ReceiveDataAndApply(const std::string& datatext, CharacterSystem* character) {
    if (auto ps = GetSaveDataFromText(datatext)) ApplyPlayerData(*ps, character);
}

// Without an inventory nothing is applied, not even position or health. A position text with fewer
// than three parts leaves the character where it stands.
void PlayerSave::ApplyPlayerData(const PlayerSaveData& ps, CharacterSystem* character) {
    if (!character || character->destroyed()) return;
    CharacterInventory* inv = character->inventory.get();
    if (!inv) return;
    World::Scope scope(world());
    if (auto position = ParsePositionText(ps.Position)) character->transform().SetPosition(*position);

    // An empty or cleared record is a fresh start. The final values are set at once: a passing
    // 0 in the hit points would count as a death.
    const bool fresh = ps.Food <= 0 && ps.Water <= 0 && ps.Health <= 0;
    Component* needs = Needs(*character);
    // With HPmax 100, a record of Food 0, Water 0, Health 0 gives 100 hit points and needs at
    // their maximum; Food 0, Water 0, Health 40 is not fresh and gives 40 with both needs at 0.
    character->HP = fresh ? character->HPmax.get() : ps.Health;
    if (needs) {
        SetSyncedValue<int32_t>(needs, "Hungry", fresh ? IntOf(needs, "HungryMax") : ps.Food);
        SetSyncedValue<int32_t>(needs, "Water", fresh ? IntOf(needs, "WaterMax") : ps.Water);
    }

    inv->SetupStarterItem();
    inv->SetItemsFromText(ps.ItemData);
    if (!CallMessage(inv, "UpdateSticker", ps.EquipData)) {
        // Until the inventory publishes its stickers itself: take the text as the published one.
        NoteMissing("CharacterInventory.UpdateSticker");
        inv->StickerTextData = ps.EquipData;
        inv->IsReady = true;
    }
    // Checked after the items are restored, since the index counts into that list: with 3 items, 0
    // to 2 equip one, while 3 or -1 equips nothing.
    if (ps.FPSItemIndex >= 0 && static_cast<size_t>(ps.FPSItemIndex) < inv->Items.size())
        inv->EquipItemByCollector(inv->Items[static_cast<size_t>(ps.FPSItemIndex)]);
}

void PlayerSave::SavePlayer(CharacterSystem* character) {
    World::Scope scope(world());
    GameManager* gm = Vantor::gameManager.get();
    if (!gm || !character || character->destroyed()) return;
    PlayersRegister(gm->UserID);
    WriteData(Capture(*character));
}

void PlayerSave::LoadPlayer(CharacterSystem* character) {
    if (!character || character->destroyed()) return;
    const std::string key =
        SaveKey(character->UserID.get(), Level(), character->CharacterKey.get(), character->UserName.get());
    ApplyPlayerData(ReadData(key), character);
}

// Overwrites the record with a blank one instead of deleting its keys; zero food, water and health
// make the next load a fresh start. Only the active scene's record is reached, and the arguments
// must match those it was saved under.
void PlayerSave::DeleteSave(const std::string& userID, const std::string& characterKey, const std::string& userName) {
    if (userID.empty()) return;
    PlayersRegister(userID);
    PlayerSaveData cleared;
    cleared.UID = userID;
    cleared.PlayerName = userName;
    cleared.CharacterKey = characterKey;
    WriteData(cleared);
}

void PlayerSave::DeleteSave() {
    World::Scope scope(world());
    if (GameManager* gm = Vantor::gameManager.get()) DeleteSave(gm->UserID, gm->CharacterKey, gm->UserName);
}

bool PlayerSave::SaveCharacter(const CharacterSaveData& character) { return Store().SaveCharacter(character); }

CreateResult PlayerSave::CreateCharacter(const CharacterSaveData& character) {
    std::string problem;
    CreateResult result = Store().CreateCharacter(character, &problem);
    // Only a refused name fills the problem text. A failed write shows in the result and the error
    // log, with no popup.
    if (!problem.empty()) {
        const std::string text = "Cannot create \"" + character.PlayerName + "\": " + problem;
        world().log().warn("{}", text);
        if (Popup* popup = world().FindObjectOfType<Popup>()) popup->ShowPopup(text);
    }
    return result;
}

void PlayerSave::RemoveCharacter(const CharacterSaveData& character) {
    Store().RemoveCharacter(character);
    World::Scope scope(world());
    if (GameManager* gm = Vantor::gameManager.get()) DeleteSave(gm->UserID, character.CharacterKey, character.PlayerName);
}

CharacterSaveData PlayerSave::LoadCharacter(const std::string& key) { return Store().LoadCharacter(key); }

std::vector<CharacterSaveData> PlayerSave::LoadAllCharacters() { return Store().LoadAllCharacters(); }

}  // namespace vantor::game
