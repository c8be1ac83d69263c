#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/component.h"
#include "game/characters/character_services.h"

namespace vantor::game {

// The presets offered on the menus and the character chosen to play (registry entry
// Vantor::characterManager).
class CharacterManager : public Component {
    VANTOR_COMPONENT(CharacterManager, Component)
public:
    int32_t CharacterIndex = 0;
    std::vector<CharacterPreset> CharacterPresets;
    CharacterSaveData characterCreate;
    CharacterSaveData SelectedCharacter;
    TemplateRef CharacterSelected;

    // Both make every preset spawnable on the clients of the session. Creation is the step that
    // counts: a client joining a running host gets the characters already spawned right after
    // the level loads, before this component's first frame. The first frame catches a session
    // that did not exist yet at creation.
    void Awake() override;
    void Start() override;

    bool CreateCharacter(const std::string& characterName);
    CreateResult SaveNewCharacter(const std::string& characterName);
    void SelectCreateCharacter(int32_t index);
    void SetupCharacter(const CharacterSaveData& character);
    void SetCharacter();
    void RemoveCharacter(const CharacterSaveData& character);
    void RegisterSpawnables();

    static void Reflect(Reflector<CharacterManager>& r) {
        r.field("CharacterIndex", &CharacterManager::CharacterIndex);
        r.field("CharacterPresets", &CharacterManager::CharacterPresets);
        r.field("CharacterSelected", &CharacterManager::CharacterSelected);
        r.message("SelectCreateCharacter", &CharacterManager::SelectCreateCharacter);
        r.message("SetupCharacter", &CharacterManager::SetupCharacter);
        r.message("SetCharacter", &CharacterManager::SetCharacter);
        r.message("RemoveCharacter", &CharacterManager::RemoveCharacter);
    }
};

}  // namespace vantor::game
