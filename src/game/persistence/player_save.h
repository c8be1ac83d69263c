#pragma once
#include <string>
#include <vector>

#include "engine/component.h"
#include "game/characters/character_services.h"
#include "game/persistence/save_text.h"

namespace vantor::game {

class CharacterSystem;
class SaveStore;

// The device's player id, its character list and every character's state per level, in the
// world's preferences store (registry entry Vantor::playerSave). Keeps nothing between calls.
class PlayerSave : public Component, public CharacterStore {
    VANTOR_COMPONENT(PlayerSave, Component)
public:
    void Start() override;

    std::string GetUniqueID();
    bool PlayersRegister(const std::string& uid);
    // Under the save key of the record in the active scene.
    void WriteData(const PlayerSaveData& playersave);
    PlayerSaveData ReadData(const std::string& hasKey);

    std::string GetPlayerSaveToText(CharacterSystem* character);
    void SaveToLocal(const std::string& dataText);
    void SaveToServer(const std::string& dataText);
    std::string GetDataFromLocal(const std::string& hasKey);
    std::string GetDataFromServer(const std::string& hasKey);
    void ReceiveDataAndApply(const std::string& datatext, CharacterSystem* character);
    void ApplyPlayerData(const PlayerSaveData& playersave, CharacterSystem* character);
    void SavePlayer(CharacterSystem* character);
    void LoadPlayer(CharacterSystem* character);
    void DeleteSave(const std::string& userID, const std::string& characterKey, const std::string& userName);
    void DeleteSave();

    bool SaveCharacter(const CharacterSaveData& character);
    // Refuses a name the stored texts cannot carry: says why in the log and the popup.
    CreateResult CreateCharacter(const CharacterSaveData& character) override;
    void RemoveCharacter(const CharacterSaveData& character) override;
    CharacterSaveData LoadCharacter(const std::string& key);
    std::vector<CharacterSaveData> LoadAllCharacters();

    static void Reflect(Reflector<PlayerSave>& r) {
        r.message("DeleteSave", static_cast<void (PlayerSave::*)()>(&PlayerSave::DeleteSave));
    }

private:
    SaveStore Store();
    std::string Level() const;
    PlayerSaveData Capture(CharacterSystem& character);
};

}  // namespace vantor::game
