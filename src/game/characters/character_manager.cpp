/*
 * Creates, selects and removes saved characters, and makes the preset prefabs known to the network
 * session. Saves go through the CharacterStore behind Vantor::playerSave, while the chosen name
 * and key are handed to the GameManager. SelectCreateCharacter comes before CreateCharacter,
 * because the new save takes its preset index from characterCreate.
 */
#include "game/characters/character_manager.h"

#include "engine/world.h"
#include "game/core/game_manager.h"
#include "game/core/vantor.h"
#include "net/network_session.h"

namespace vantor::game {

namespace {
// Gives null when the registered component is absent or of another type, so callers test the
// result.
CharacterStore* Store() { return dynamic_cast<CharacterStore*>(Vantor::playerSave.component()); }
}  // namespace

void CharacterManager::Awake() { RegisterSpawnables(); }

void CharacterManager::Start() { RegisterSpawnables(); }

void CharacterManager::RegisterSpawnables() {
    NetworkSession* session = NetworkSession::Get(world());
    if (!session) return;
    for (const CharacterPreset& preset : CharacterPresets)
        if (!preset.CharacterPrefab.empty()) session->RegisterSpawnable(preset.CharacterPrefab);
}

bool CharacterManager::CreateCharacter(const std::string& characterName) {
    GameManager* gm = Vantor::gameManager.get();
    if (!gm || characterName.empty()) return false;
    const CreateResult result = SaveNewCharacter(characterName);
    if (!result.IsSuccess) return false;
    // Name and key change only after the store reports success; a failed creation leaves the
    // current ones in place.
    gm->UserName = characterName;
    gm->CharacterKey = result.CharacterKey;
    return true;
}

CreateResult CharacterManager::SaveNewCharacter(const std::string& characterName) {
    CharacterStore* store = Store();
    if (characterName.empty() || !Vantor::gameManager || !store) return {};
    characterCreate.PlayerName = characterName;
    return store->CreateCharacter(characterCreate);
}

// Replaces the whole record, so a name left from an earlier attempt is cleared too.
void CharacterManager::SelectCreateCharacter(int32_t index) { characterCreate = CharacterSaveData{"", "", index}; }

void CharacterManager::SetupCharacter(const CharacterSaveData& character) {
    SelectedCharacter = character;
    SetCharacter();
}

void CharacterManager::SetCharacter() {
    CharacterIndex = SelectedCharacter.CharacterIndex;
    // Without presets last would be -1 and the lookup below would read past the end. Otherwise the
    // index is forced into range: with 3 presets, 7 becomes 2 and -1 becomes 0.
    if (CharacterPresets.empty()) return;
    const auto last = static_cast<int32_t>(CharacterPresets.size()) - 1;
    if (CharacterIndex > last) CharacterIndex = last;
    if (CharacterIndex < 0) CharacterIndex = 0;
    if (GameManager* gm = Vantor::gameManager.get()) {
        gm->UserName = SelectedCharacter.PlayerName;
        gm->CharacterKey = SelectedCharacter.CharacterKey;
        CharacterSelected = CharacterPresets[static_cast<size_t>(CharacterIndex)].CharacterPrefab;
    }
}

void CharacterManager::RemoveCharacter(const CharacterSaveData& character) {
    if (CharacterStore* store = Store()) store->RemoveCharacter(character);
}

}  // namespace vantor::game
