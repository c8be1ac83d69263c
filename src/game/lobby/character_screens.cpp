/*
 * Runs the menu's character screens: the list of saved characters, the form for a new one and the
 * strip of presets it can start from. LoadCharacters reads the saves into Characters, sets up the
 * chosen one and draws a badge for each; a badge calls back into its canvas to play or delete its
 * character. The chosen position lives in the preferences, written by StoreIndexOf and read back
 * by Setup, so Setup has to run before LoadCharacters for a new choice to count. Methods that read
 * the Vantor managers do so inside a World::Scope and do nothing when the manager they need is
 * absent.
 */
#include "game/lobby/character_screens.h"

#include "engine/log.h"
#include "engine/text.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/characters/character_manager.h"
#include "game/core/game_manager.h"
#include "game/core/main_menu_manager.h"
#include "game/core/menu_focus.h"
#include "game/core/popup.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/lobby/lobby_rules.h"
#include "game/persistence/player_save.h"

namespace vantor::game {

namespace {
constexpr const char* kIndexKey = "INDEX_CRE_CHAR";

MainMenuManager* Menu(World& world) { return world.FindObjectOfType<MainMenuManager>(); }

// Gives null without a manager or for an index outside the presets, so callers need no range
// check: with 3 presets, 0 to 2 give one, -1 and 3 give null. It opens no World::Scope itself and
// relies on the caller's. The pointer leads into the manager's vector, so use it at once and don't
// keep it.
const CharacterPreset* PresetAt(int32_t index) {
    CharacterManager* cm = Vantor::characterManager.get();
    if (!cm || index < 0 || size_t(index) >= cm->CharacterPresets.size()) return nullptr;
    return &cm->CharacterPresets[size_t(index)];
}
}  // namespace

void CharacterCreatorCanvas::Start() { Setup(); }

void CharacterCreatorCanvas::Update() {
    // The name entry shows which preset the new character is made from.
    World::Scope scope(world());
    CharacterManager* cm = Vantor::characterManager.get();
    if (!cm) return;
    const CharacterPreset* preset = PresetAt(cm->characterCreate.CharacterIndex);
    // An index without a preset blanks the text, while the picture below keeps its last sprite.
    if (PresetText) SetControlText(PresetText.get(), preset ? preset->Name + ": " + preset->Description : "");
    if (PresetImage && preset && !preset->Icon.empty()) PresetImage->sprite = preset->Icon;
}

// The stored index is taken as it is, since the number of saves isn't known yet; LoadCharacters
// clamps it.
void CharacterCreatorCanvas::Setup() {
    ClearCanvas();
    indexCharacter = world().preferences().GetInt(kIndexKey, 0);
}

void CharacterCreatorCanvas::ClearCanvas() { ClearEntries(world(), Canvas.get()); }

void CharacterCreatorCanvas::LoadCharacters() {
    World::Scope scope(world());
    PlayerSave* save = Vantor::playerSave.get();
    if (!save) return;
    Characters = save->LoadAllCharacters();
    if (!Characters->empty()) {
        // The list may have shrunk since the index was stored: a stored 4 with 3 saves becomes 2.
        // Only the member is corrected, not the preference.
        indexCharacter = ClampIndex(indexCharacter, Characters->size());
        if (CharacterManager* cm = Vantor::characterManager.get())
            cm->SetupCharacter((*Characters)[size_t(indexCharacter)]);
    }
    // An empty list has no chosen entry to index, hence the test before the name is read.
    world().log().debug("character list: {} listed, chosen \"{}\"", Characters->size(),
                        Characters->empty() ? "" : (*Characters)[size_t(indexCharacter)].PlayerName);
    DrawCharactersToCanvas();
}

void CharacterCreatorCanvas::DrawCharactersToCanvas() {
    World::Scope scope(world());
    // Characters is an optional that stays unset until the first LoadCharacters, so an early call
    // draws nothing.
    if (!Canvas || CharacterBadgePrefab.empty() || !Characters) return;
    ClearCanvas();
    const float h = TemplateSize(world(), CharacterBadgePrefab).y;
    CharacterManager* cm = Vantor::characterManager.get();
    for (size_t i = 0; i < Characters->size(); ++i) {
        const CharacterSaveData& c = (*Characters)[i];
        SceneObject* entry = AddListEntry(world(), CharacterBadgePrefab, *Canvas, ListEntryPosition(i, h, 5));
        if (!entry) return;
        if (CharacterBadge* badge = entry->GetComponent<CharacterBadge>()) {
            // Delete hands this position to RemoveCharacter, which looks it up in Characters. It
            // stays right because LoadCharacters redraws the badges whenever it replaces the list.
            badge->Index = int32_t(i);
            badge->CharacterData = c;
            // A save can name a preset that isn't in the list; its badge then keeps the template's
            // picture.
            if (cm && !cm->CharacterPresets.empty() && c.CharacterIndex >= 0 &&
                size_t(c.CharacterIndex) < cm->CharacterPresets.size() && badge->GUIImage) {
                badge->GUIImage->sprite = cm->CharacterPresets[size_t(c.CharacterIndex)].Icon;
            }
            if (badge->GUIName) SetControlText(badge->GUIName.get(), c.PlayerName);
            badge->CharacterCreatorS = this;
        }
        entry->SetName(c.PlayerName);
    }
    // Only the height follows the list: 3 badges 40 high need (40 + 5) * 3 = 135.
    Canvas->SetSize({Canvas->size().x, ListContentHeight(Characters->size(), h, 5)});
}

// Reads the saves again instead of using Characters, which doesn't hold a character created a
// moment ago. If no key matches, the preference stays as it was; if several match, the last one
// wins.
void CharacterCreatorCanvas::StoreIndexOf(const std::string& characterKey) {
    World::Scope scope(world());
    PlayerSave* save = Vantor::playerSave.get();
    if (!save) return;
    const std::vector<CharacterSaveData> all = save->LoadAllCharacters();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].CharacterKey == characterKey) world().preferences().SetInt(kIndexKey, int32_t(i));
}

void CharacterCreatorCanvas::CreateCharacter(Component* textName) {
    World::Scope scope(world());
    CharacterManager* cm = Vantor::characterManager.get();
    if (!cm || !textName) return;
    if (Trim(GetControlText(textName)).empty()) {
        if (Popup* popup = world().FindObjectOfType<Popup>()) popup->ShowPopup("Type a name for the new character first");
        return;
    }
    // When the manager refuses, the typed name and the open panel stay, so the player can try
    // again.
    if (!cm->CreateCharacter(GetControlText(textName))) return;
    // The new character is the one to preselect from now on.
    if (GameManager* gm = Vantor::gameManager.get()) StoreIndexOf(gm->CharacterKey);
    if (NameText) SetControlText(NameText.get(), "");
    // Setup rereads the index stored just above, and LoadCharacters then chooses by it. Storing it
    // later would preselect the earlier character.
    Setup();
    LoadCharacters();
    if (MainMenuManager* menu = Menu(world())) menu->OpenPanelByNameNoPreviousSave("LoadCharacter");
}

void CharacterCreatorCanvas::SelectCharacter(const CharacterSaveData& character) {
    World::Scope scope(world());
    if (CharacterManager* cm = Vantor::characterManager.get()) cm->SetupCharacter(character);
    StoreIndexOf(character.CharacterKey);
    if (MainMenuManager* menu = Menu(world())) menu->OpenPanelByName("EnterWorld");
}

void CharacterCreatorCanvas::SetCharacter() {
    World::Scope scope(world());
    if (CharacterManager* cm = Vantor::characterManager.get()) cm->SetCharacter();
}

void CharacterCreatorCanvas::SelectCreateCharacter(int32_t index) {
    World::Scope scope(world());
    if (CharacterManager* cm = Vantor::characterManager.get()) cm->SelectCreateCharacter(index);
}

// The index is checked against the list as last drawn. The reload renumbers the badges and clamps
// the choice: deleting the last of 3 while indexCharacter is 2 makes it 1.
void CharacterCreatorCanvas::RemoveCharacter(int32_t index) {
    World::Scope scope(world());
    CharacterManager* cm = Vantor::characterManager.get();
    if (!cm || !Characters || index < 0 || size_t(index) >= Characters->size()) return;
    cm->RemoveCharacter((*Characters)[size_t(index)]);
    LoadCharacters();
}

void CharacterBadge::Start() {
    // The listeners hold a Ref, not the bare pointer, so a click that comes after the badge is
    // gone finds null and does nothing.
    Ref<CharacterBadge> self(this);
    if (PlayButton) PlayButton->AddListener([self] {
            if (CharacterBadge* b = self.get()) b->PlayThisCharacter();
        });
    if (DeleteButton) DeleteButton->AddListener([self] {
            if (CharacterBadge* b = self.get()) b->Delete();
        });
}

void CharacterBadge::Update() {
    if (!ChosenMark) return;
    World::Scope scope(world());
    GameManager* gm = Vantor::gameManager.get();
    // An empty session key marks no badge, not even one whose own key is empty. The mark is
    // switched only on a change, though the test runs every frame.
    const bool chosen = gm && !gm->CharacterKey.empty() && gm->CharacterKey == CharacterData.CharacterKey;
    if (ChosenMark->activeSelf() != chosen) ChosenMark->SetActive(chosen);
}

void CharacterBadge::Delete() {
    if (CharacterCreatorS) CharacterCreatorS->RemoveCharacter(Index);
}

// A badge that was never given a character has an empty name and can't be played.
void CharacterBadge::PlayThisCharacter() {
    if (CharacterCreatorS && !CharacterData.PlayerName.empty()) CharacterCreatorS->SelectCharacter(CharacterData);
}

void CharactersBadgesRefresher::OnEnable() {
    // Reloading at each showing picks up saves made or removed while the list was hidden.
    if (characterCreator) characterCreator->LoadCharacters();
}

void GUICharacterPresetLoader::ClearCanvas() { ClearEntries(world(), Canvas.get()); }

void GUICharacterPresetLoader::Draw() {
    World::Scope scope(world());
    CharacterManager* cm = Vantor::characterManager.get();
    if (!Canvas || CharacterPresetPrefab.empty() || !View || !cm) return;
    ClearCanvas();
    const std::vector<CharacterPreset>& presets = cm->CharacterPresets;
    // The strip is worked out once from the template's width and the view's, so the entries and
    // the content width set at the end agree.
    const StripLayout strip = PresetStrip(TemplateSize(world(), CharacterPresetPrefab).x, presets.size(), View->size().x);
    for (size_t i = 0; i < presets.size(); ++i) {
        SceneObject* entry =
            AddListEntry(world(), CharacterPresetPrefab, *Canvas, Vec2(strip.EntryCentreX(i), 5));
        if (!entry) return;
        if (GUICharacterPreset* p = entry->GetComponent<GUICharacterPreset>()) {
            if (p->GUIImage) p->GUIImage->sprite = presets[i].Icon;
            if (p->Name) SetControlText(p->Name.get(), presets[i].Name);
            p->Description = presets[i].Description;
            // The position in CharacterPresets, which Select passes to the creator; entries must
            // therefore keep the order of that vector.
            p->Index = int32_t(i);
        }
        entry->SetName(presets[i].Name);
    }
    Canvas->SetSize({strip.contentWidth, Canvas->size().y});
}

void GUICharacterPreset::Start() {
    Ref<GUICharacterPreset> self(this);
    if (UiButton* button = object().GetComponent<UiButton>()) button->AddListener([self] {
            if (GUICharacterPreset* p = self.get()) p->Select();
        });
}

void GUICharacterPreset::Update() {
    MenuFocus* focus = world().FindObjectOfType<MenuFocus>();
    UiButton* button = object().GetComponent<UiButton>();
    const bool focused = focus && button && focus->focused() == button;
    // Acts only on the frame the focus arrives. Without focusedBefore_ the focused entry would
    // rewrite the shared description every frame.
    if (focused && !focusedBefore_) Hover();
    focusedBefore_ = focused;
}

void GUICharacterPreset::Select() {
    World::Scope scope(world());
    if (MainMenuManager* menu = Menu(world())) menu->OpenPanelByName("NewCharacter");
    if (auto* creator = world().FindObjectOfType<CharacterCreatorCanvas>()) creator->SelectCreateCharacter(Index);
}

// The entry has no description field of its own: its text goes into the one the loader owns, found
// through the world.
void GUICharacterPreset::Hover() {
    auto* loader = world().FindObjectOfType<GUICharacterPresetLoader>();
    if (loader && loader->Description) SetControlText(loader->Description.get(), Description);
}

}  // namespace vantor::game
