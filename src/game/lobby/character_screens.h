/*
 * Declares the components that list saved characters, let one be played or deleted, and lead from
 * a chosen preset to a named new character. CharacterCreatorCanvas holds the loaded list and makes
 * a CharacterBadge for each record, with a reference back to itself for the badge's buttons.
 * GUICharacterPresetLoader does the same for presets, but its entries find the creator through the
 * world. Fields left out of Reflect, such as a badge's Index and CharacterData, are filled by the
 * code that makes the entries.
 */
#pragma once
// The main menu's character screens: the saved-character list, the preset chooser and the name
// entry of a new character.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "engine/ui/ui.h"
#include "game/characters/character_services.h"


namespace vantor::game {

// Start only clears the canvas and reads the stored index. The list appears when LoadCharacters
// runs: by message, from the refresher, or after a creation or removal.
class CharacterCreatorCanvas : public Component {
    VANTOR_COMPONENT(CharacterCreatorCanvas, Component)
public:
    TemplateRef CharacterBadgePrefab;
    Ref<UiRect> Canvas;
    // Having no value differs from being empty: before the first load drawing is skipped, while an
    // empty list still clears the canvas and sets its height.
    std::optional<std::vector<CharacterSaveData>> Characters;
    // Position in Characters. Start overwrites it from the preferences, so a value set through
    // Reflect lasts only until then.
    int32_t indexCharacter = 0;
    Ref<Component> NameText;    // the name field of "NewCharacter", read by its create button
    Ref<Component> PresetText;  // shows the preset of the character being created
    Ref<UiImage> PresetImage;

    void Start() override;
    void Update() override;

    void Setup();
    void ClearCanvas();
    void LoadCharacters();
    void DrawCharactersToCanvas();
    void CreateCharacter(Component* textName);
    void SelectCharacter(const CharacterSaveData& character);
    void SetCharacter();
    void SelectCreateCharacter(int32_t index);
    void RemoveCharacter(int32_t index);

    static void Reflect(Reflector<CharacterCreatorCanvas>& r) {
        r.field("CharacterBadgePrefab", &CharacterCreatorCanvas::CharacterBadgePrefab);
        r.field("Canvas", &CharacterCreatorCanvas::Canvas);
        r.field("indexCharacter", &CharacterCreatorCanvas::indexCharacter);
        r.field("NameText", &CharacterCreatorCanvas::NameText);
        r.field("PresetText", &CharacterCreatorCanvas::PresetText);
        r.field("PresetImage", &CharacterCreatorCanvas::PresetImage);
        r.message("Setup", &CharacterCreatorCanvas::Setup);
        r.message("LoadCharacters", &CharacterCreatorCanvas::LoadCharacters);
        // Bound to the wrapper because the message brings no component; the wrapper passes
        // NameText, and a null one makes the call do nothing.
        r.message("CreateCharacter", &CharacterCreatorCanvas::CreateFromNameText);
        r.message("SetCharacter", &CharacterCreatorCanvas::SetCharacter);
        r.message("SelectCreateCharacter", &CharacterCreatorCanvas::SelectCreateCharacter);
        r.message("RemoveCharacter", &CharacterCreatorCanvas::RemoveCharacter);
    }

private:
    void CreateFromNameText() { CreateCharacter(NameText.get()); }
    void StoreIndexOf(const std::string& characterKey);
};

class CharacterBadge : public Component {
    VANTOR_COMPONENT(CharacterBadge, Component)
public:
    Ref<UiImage> GUIImage;
    Ref<Component> GUIName;  // a text label
    CharacterSaveData CharacterData;
    // Position in the creator's list when the badge was drawn. Delete goes by it, while
    // PlayThisCharacter goes by the CharacterData copy.
    int32_t Index = 0;
    // Set when the list is drawn; until then both buttons do nothing.
    Ref<CharacterCreatorCanvas> CharacterCreatorS;
    Ref<UiButton> PlayButton;
    Ref<UiButton> DeleteButton;
    Ref<SceneObject> ChosenMark;  // shown while this entry's character is the chosen one

    void Start() override;
    void Update() override;
    void Delete();
    void PlayThisCharacter();

    static void Reflect(Reflector<CharacterBadge>& r) {
        r.field("GUIImage", &CharacterBadge::GUIImage);
        r.field("GUIName", &CharacterBadge::GUIName);
        r.field("PlayButton", &CharacterBadge::PlayButton);
        r.field("DeleteButton", &CharacterBadge::DeleteButton);
        r.field("ChosenMark", &CharacterBadge::ChosenMark);
        r.message("Delete", &CharacterBadge::Delete);
        r.message("PlayThisCharacter", &CharacterBadge::PlayThisCharacter);
    }
};

// Reloads its controller's list each time its panel is shown.
class CharactersBadgesRefresher : public Component {
    VANTOR_COMPONENT(CharactersBadgesRefresher, Component)
public:
    Ref<CharacterCreatorCanvas> characterCreator;

    void OnEnable() override;

    static void Reflect(Reflector<CharactersBadgesRefresher>& r) {
        r.field("characterCreator", &CharactersBadgesRefresher::characterCreator);
    }
};

// Draws once, at Start, and draws nothing if the character manager is not there yet. Later changes
// to the presets show only after another "Draw".
class GUICharacterPresetLoader : public Component {
    VANTOR_COMPONENT(GUICharacterPresetLoader, Component)
public:
    TemplateRef CharacterPresetPrefab;
    Ref<UiRect> Canvas;
    // Only its width is read, for the layout; Canvas is the one resized to hold the strip.
    Ref<UiRect> View;
    // Shared by the entries: each writes its own description here on Hover.
    Ref<Component> Description;  // a text label

    void Start() override { Draw(); }
    void Draw();
    void ClearCanvas();

    static void Reflect(Reflector<GUICharacterPresetLoader>& r) {
        r.field("CharacterPresetPrefab", &GUICharacterPresetLoader::CharacterPresetPrefab);
        r.field("Canvas", &GUICharacterPresetLoader::Canvas);
        r.field("View", &GUICharacterPresetLoader::View);
        r.field("Description", &GUICharacterPresetLoader::Description);
        r.message("Draw", &GUICharacterPresetLoader::Draw);
    }
};

class GUICharacterPreset : public Component {
    VANTOR_COMPONENT(GUICharacterPreset, Component)
public:
    Ref<UiImage> GUIImage;
    Ref<Component> Name;  // a text label
    std::string Description;
    int32_t Index = 0;

    void Start() override;
    void Update() override;  // the keyboard focus reads the description as the pointer does
    void Select();
    void Hover();
    // Takes the event only to fit the pointer message; the pointer's data is not used.
    void OnPointerEnter(const PointerEventData&) { Hover(); }

    static void Reflect(Reflector<GUICharacterPreset>& r) {
        r.field("GUIImage", &GUICharacterPreset::GUIImage);
        r.field("Name", &GUICharacterPreset::Name);
        r.message("Select", &GUICharacterPreset::Select);
        r.message("Hover", &GUICharacterPreset::Hover);
        r.message("OnPointerEnter", &GUICharacterPreset::OnPointerEnter);
    }

private:
    // Focus state at the last Update. It starts false, so an entry that already has the focus
    // shows its description on its first Update.
    bool focusedBefore_ = false;
};

}  // namespace vantor::game
