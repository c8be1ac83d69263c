/*
 * Runs the main menu: the button commands record in StartType how the game is to begin and open
 * the next panel, while the session itself is started by EnterWorld, which hands SceneStart and
 * StartType to the game manager. Joining by address writes host and port into the network
 * component before that path begins. Update polls rather than waiting for events, so labels, entry
 * rows and the empty-list note follow the current state frame by frame. Methods that reach the
 * Vantor globals open a World::Scope first.
 */
#include "game/core/main_menu_manager.h"

#include "engine/input/input.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/world.h"
#include "engine/ui/ui.h"
#include "game/ads/ads_manager.h"
#include "game/app/app.h"
#include "game/characters/character_manager.h"
#include "game/core/game_manager.h"
#include "game/core/level_manager.h"
#include "game/lobby/character_screens.h"
#include "game/core/mouse_lock.h"
#include "game/core/popup.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/session/game_network.h"

namespace vantor::game {

namespace {
// Switches matchmaking on or off; without a network component the call does nothing.
void MatchMaker(bool active) {
    if (GameNetwork* net = Vantor::gameNetwork.get()) net->GetStartMatchMaker(active);
}
}  // namespace

void MainMenuManager::Start() {
    World::Scope scope(world());
    MouseLock::SetMouseLocked(false);
    characterCreator = FindFirstByTypeName(world(), "CharacterCreatorCanvas");
    std::string start = world().preferences().GetString("StartScene", "");
    // A stored choice wins over the level set in the scene; an empty string means there is none,
    // so the scene's value stays.
    if (!start.empty()) SceneStart = start;
    if (VersionText) SetControlText(VersionText.get(), "version " + Vantor::GameKeyVersion.get());
    if (AdsManager* ads = AdsManager::Instance(world()); ads && AdsToggle) AdsToggle->SetIsOn(ads->AdsEnabled());
}

// Escape goes back one step: it closes a popup first, else it does what the shown panel's Back
// (or Cancel) button does, else it opens the panel before.
bool MainMenuManager::GoBack() {
    if (ClosePopup(world())) return true;
    PanelInstance* cur = currentPanel.get();
    // A current panel that is already hidden gives Escape nothing to go back from.
    if (!cur || !cur->object().activeSelf()) return false;
    for (const char* name : {"Back", "Cancel"}) {
        Transform* b = cur->object().transform().Find(name);
        UiButton* button = b ? b->object().GetComponent<UiButton>() : nullptr;
        // A disabled or non-interactable button is passed over, so "Cancel" still gets its turn
        // after an unusable "Back", and PanelBefore comes last.
        if (button && button->isActiveAndEnabled() && button->interactable) {
            button->Press();
            return true;
        }
    }
    if (!cur->PanelBefore) return false;
    OpenPreviousPanel();
    return true;
}

EnterWorldRows EnterWorldRowsFor(VantorGameType type) {
    switch (type) {
        case VantorGameType::Single:
            return {.level = true};
        case VantorGameType::HostLan:
        case VantorGameType::HostOnline:
            return {.level = true, .port = true, .matchName = true, .password = true};
        case VantorGameType::Connect:
            return {.address = true, .port = true, .password = true};
    }
    // Reached only by a value outside the enumerators; showing every row then hides nothing that
    // might be needed.
    return {.level = true, .address = true, .port = true, .matchName = true, .password = true};
}

namespace {
// Matches rows to the panel's children by name, so renaming a child in the scene detaches it from
// this table. Names that are not found are skipped, and SetActive is called only when the state
// differs, since this runs each frame the panel is shown.
void ShowRows(PanelInstance* panel, const EnterWorldRows& rows) {
    if (!panel) return;
    const std::pair<const char*, bool> parts[] = {
        {"LevelCaption", rows.level},       {"Level", rows.level},         {"ChangeLevel", rows.level},
        {"AddressCaption", rows.address},   {"Address", rows.address},     {"PortCaption", rows.port},
        {"Port", rows.port},                {"MatchNameCaption", rows.matchName}, {"MatchName", rows.matchName},
        {"PasswordCaption", rows.password}, {"Password", rows.password},   {"ShowPassword", rows.password}};
    for (const auto& [name, shown] : parts)
        if (Transform* t = panel->object().transform().Find(name); t && t->object().activeSelf() != shown)
            t->object().SetActive(shown);
}
}  // namespace

void MainMenuManager::Update() {
    World::Scope scope(world());
    // While a text field has the focus, Escape belongs to the field and must not also leave the
    // panel.
    if (Input::GetButtonDown("Cancel") && !TypingInTextField(world())) {
        // The button GoBack presses may run an action that destroys this menu; the Ref tells so
        // before another member is touched.
        Ref<MainMenuManager> self(this);
        GoBack();
        if (!self) return;
    }
    if (PanelInstance* enter = FindPanel("EnterWorld"); enter && enter->object().activeSelf())
        ShowRows(enter, EnterWorldRowsFor(StartType));
    GameManager* gm = Vantor::gameManager.get();
    if (!gm) return;
    if (CharacterName) SetControlText(CharacterName.get(), gm->UserName);
    std::string chosen = gm->UserName.empty() ? "nobody yet" : gm->UserName;
    if (CharacterManager* cm = Vantor::characterManager.get()) {
        // A negative index would become a huge size_t here and fail the bounds check below, so one
        // comparison covers both ends.
        const size_t preset = size_t(cm->CharacterIndex);
        // The preset name is added only when the selected character is the one the game manager
        // holds. With UserName "Rook" and a preset named "Scout" the labels read "Rook (Scout)";
        // otherwise just "Rook".
        if (!gm->CharacterKey.empty() && cm->SelectedCharacter.CharacterKey == gm->CharacterKey &&
            preset < cm->CharacterPresets.size())
            chosen += " (" + cm->CharacterPresets[preset].Name + ")";
    }
    for (const Ref<Component>& label : CharacterNames)
        if (label) SetControlText(label.get(), chosen);
    if (LevelText) {
        // The scene name is the fallback when no preset matches it.
        std::string level = SceneStart;
        if (LevelManager* levels = Vantor::levelManager.get())
            for (const LevelPreset& p : levels->LevelPresets)
                if (p.SceneName == SceneStart) level = p.LevelName;
        SetControlText(LevelText.get(), level);
    }
    if (auto* creator = dynamic_cast<CharacterCreatorCanvas*>(characterCreator.get()); creator && EmptyListText) {
        // A missing character list does not count as empty, so the note stays hidden until there
        // is a list to judge.
        const bool empty = creator->Characters && creator->Characters->empty();
        if (EmptyListText->object().activeSelf() != empty) EmptyListText->object().SetActive(empty);
    }
}

// Only prepares the start: the session begins later, in EnterWorld. Matchmaking is switched off
// because FindInternetGame may have left it on.
void MainMenuManager::StartSinglePlayer() {
    World::Scope scope(world());
    if (!Vantor::gameManager) return;
    MatchMaker(false);
    StartType = VantorGameType::Single;
    OpenPanelByName("LoadCharacter");
}

void MainMenuManager::HostGame() {
    World::Scope scope(world());
    if (!Vantor::gameManager) return;
    MatchMaker(false);
    StartType = VantorGameType::HostLan;
    OpenPanelByName("LoadCharacter");
}

void MainMenuManager::HostGameOnline() {
    World::Scope scope(world());
    if (!Vantor::gameManager) return;
    MatchMaker(true);
    StartType = VantorGameType::HostOnline;
    OpenPanelByName("LoadCharacter");
}

// Leaves address, port and matchmaking as the network component has them; JoinByAddress fills in
// the first two before calling this.
void MainMenuManager::ConnectIP() {
    StartType = VantorGameType::Connect;
    OpenPanelByName("LoadCharacter");
}

void MainMenuManager::JoinByAddress() {
    World::Scope scope(world());
    std::string text = Trim(AddressField ? GetControlText(AddressField.get()) : "");
    std::string host;
    uint16_t port = 0;
    // Parsing goes into locals, so a rejected text returns before the network component or
    // StartType has changed.
    if (!ParseHostPort(text, host, port)) {
        world().log().warn("cannot join '{}': the address must be HOST:PORT", text);
        if (Popup* popup = world().FindObjectOfType<Popup>())
            popup->ShowPopup("The address must be HOST:PORT, for example 127.0.0.1:7777");
        return;
    }
    if (GameNetwork* net = Vantor::gameNetwork.get()) {
        net->networkAddress = host;
        net->networkPort = port;
    }
    ConnectIP();
}

void MainMenuManager::FindInternetGame() {
    World::Scope scope(world());
    MatchMaker(true);
    OpenPanelByName("FindGame");
}

void MainMenuManager::StopFindGame() {
    World::Scope scope(world());
    MatchMaker(false);
}

void MainMenuManager::EnterWorld() {
    World::Scope scope(world());
    GameManager* gm = Vantor::gameManager.get();
    if (!gm) return;
    // Sent by name, and before StartGame, so the creator can handle the choice before the session
    // starts.
    if (characterCreator) CallMessage(characterCreator.get(), "SetCharacter");
    // Outside a frame the session scene loads at once and takes this menu with it.
    Ref<MainMenuManager> self(this);
    gm->StartGame(SceneStart, StartType);
    if (self) OpenPanelByName("Connecting");
}

void MainMenuManager::LevelSelected(const std::string& name) {
    SceneStart = name;
    // Start reads this same key, so the level is preselected the next time the menu opens.
    world().preferences().SetString("StartScene", name);
}

void MainMenuManager::ConnectingDeny() {
    World::Scope scope(world());
    if (GameNetwork* net = Vantor::gameNetwork.get()) net->Disconnect();
}

void MainMenuManager::ExitGame() {
    World::Scope scope(world());
    // The session is left before the engine is asked to quit.
    if (GameNetwork* net = Vantor::gameNetwork.get()) net->Disconnect();
    world().Quit();
}

}  // namespace vantor::game
