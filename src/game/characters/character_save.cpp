/*
 * Moves a character's save between the character and a store, either the device's own or the
 * server's, as saveToHost chooses. Saving turns the character into text and writes it locally or
 * sends it by command. Loading builds a key and reads locally or asks the server, whose answer
 * returns to that one client and is applied there. The server compares what it is sent with its
 * own values before it uses its store.
 */
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/vantor.h"
#include "game/persistence/player_save.h"
#include "game/session/player_manager.h"

namespace vantor::game {

namespace {
bool Owned(const CharacterSystem& c) { return c.IsMine || c.isLocalPlayer(); }
}  // namespace

void CharacterSystem::SaveCharacterData(bool saveToHost) {
    World::Scope scope(world());
    if (!Owned(*this)) return;
    PlayerSave* save = Vantor::playerSave.get();
    if (!save) return;
    const std::string text = save->GetPlayerSaveToText(this);
    if (text.empty()) return;
    if (saveToHost) Command(&CharacterSystem::CmdSaveCharacterData, text);
    else save->SaveToLocal(text);
}

void CharacterSystem::CmdSaveCharacterData(const std::string& savedata) {
    World::Scope scope(world());
    PlayerSave* save = Vantor::playerSave.get();
    if (!save) return;
    auto ps = GetSaveDataFromText(savedata);
    if (!ps) return;
    // The save is parsed only for this comparison, and the store then gets the text as it came.
    // All three must match, so the right user with another CharacterKey is refused.
    if (ps->UID != UserID.get() || ps->PlayerName != UserName.get() || ps->CharacterKey != CharacterKey.get()) {
        AuditRefused("CmdSaveCharacterData", "the save is not this character's own");
        return;
    }
    save->SaveToServer(savedata);
}

void CharacterSystem::LoadCharacterData(bool saveToHost) {
    World::Scope scope(world());
    if (!Owned(*this)) return;
    const std::string hasKey = SaveKey(UserID.get(), world().activeScene(), CharacterKey.get(), UserName.get());
    if (saveToHost) {
        Command(&CharacterSystem::CmdGetSaveData, hasKey);
        return;
    }
    if (PlayerSave* save = Vantor::playerSave.get()) save->ReceiveDataAndApply(save->GetDataFromLocal(hasKey), this);
}

void CharacterSystem::CmdGetSaveData(const std::string& hasKey) {
    World::Scope scope(world());
    if (UserID.get().empty()) return;
    // The key is rebuilt from the server's own values, including its active scene, so an owner
    // asking from a different scene is refused.
    if (hasKey != SaveKey(UserID.get(), world().activeScene(), CharacterKey.get(), UserName.get())) {
        AuditRefused("CmdGetSaveData", "the key is not this character's own");
        return;
    }
    if (PlayerSave* save = Vantor::playerSave.get()) {
        AllowFreePlacement();  // the owner moves to the saved position
        Target(&CharacterSystem::TargetGetData, save->GetDataFromServer(hasKey));
    }
}

void CharacterSystem::TargetGetData(const std::string& data) {
    World::Scope scope(world());
    if (PlayerSave* save = Vantor::playerSave.get()) save->ReceiveDataAndApply(data, this);
}

void CharacterSystem::RemoveCharacterData() {
    World::Scope scope(world());
    PlayerSave* save = Vantor::playerSave.get();
    if (!save) return;
    // The death is stored at once, in every store that holds this character: the host's and,
    // when its owner saves on its own device, the owner's. Its belongings are in the bag from
    // now on, so no save may still hold them.
    const bool ownDevice = !isServer() && Owned(*this);
    if (ownDevice) {
        auto* players = dynamic_cast<PlayerManager*>(Vantor::playerManager.component());
        // With saves kept on the server, the owner's device has none to delete; the server's own
        // run of this method does it.
        if (players && players->SaveToServer) return;
    } else if (!isServer()) {
        return;
    }
    save->DeleteSave(UserID.get(), CharacterKey.get(), UserName.get());
}

}  // namespace vantor::game
