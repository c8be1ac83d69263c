#pragma once
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "engine/ui/ui.h"
#include "game/core/game_type.h"
#include "game/core/panels.h"

namespace vantor::game {

// What the "enter the world" screen asks for, by how the game starts: playing alone needs only
// the level; a host picks the level and names a match on a port, with a password if it likes; a
// joiner gives the server's address, port and password, the level being the server's.
struct EnterWorldRows {
    bool level = false, address = false, port = false, matchName = false, password = false;
};
EnterWorldRows EnterWorldRowsFor(VantorGameType type);

// The main menu's start commands, bound to its buttons.
class MainMenuManager : public PanelsManager {
    VANTOR_COMPONENT(MainMenuManager, PanelsManager)
public:
    std::string SceneStart = "greyfield";
    Ref<Component> CharacterName;  // a text label
    VantorGameType StartType = VantorGameType::Single;
    Ref<Component> characterCreator;  // the scene's CharacterCreatorCanvas
    Ref<Component> AddressField;      // text control with "host:port" for joining by address
    Ref<Component> VersionText;       // text label showing the build label
    std::vector<Ref<Component>> CharacterNames;  // more labels showing the chosen character
    Ref<Component> LevelText;         // text label showing the level to host
    Ref<Component> EmptyListText;     // shown while the device has no character
    Ref<UiToggle> AdsToggle;          // the settings' advertisements switch, set from the stored choice

    void Start() override;
    void Update() override;

    void StartSinglePlayer();
    void HostGame();
    void HostGameOnline();
    void ConnectIP();
    // Points the session at the address field's "host:port", then ConnectIP(). A malformed
    // address leaves everything as it was and says so in the popup.
    void JoinByAddress();
    void FindInternetGame();
    void StopFindGame();
    void EnterWorld();
    void LevelSelected(const std::string& name);
    void ConnectingDeny();
    void ExitGame();
    // What Escape does: one step back; false when there was nothing to go back from.
    bool GoBack();

    static void Reflect(Reflector<MainMenuManager>& r) {
        r.field("SceneStart", &MainMenuManager::SceneStart);
        r.field("CharacterName", &MainMenuManager::CharacterName);
        r.field("StartType", &MainMenuManager::StartType);
        r.field("AddressField", &MainMenuManager::AddressField);
        r.field("VersionText", &MainMenuManager::VersionText);
        r.field("CharacterNames", &MainMenuManager::CharacterNames);
        r.field("LevelText", &MainMenuManager::LevelText);
        r.field("EmptyListText", &MainMenuManager::EmptyListText);
        r.field("AdsToggle", &MainMenuManager::AdsToggle);
        r.message("StartSinglePlayer", &MainMenuManager::StartSinglePlayer);
        r.message("HostGame", &MainMenuManager::HostGame);
        r.message("HostGameOnline", &MainMenuManager::HostGameOnline);
        r.message("ConnectIP", &MainMenuManager::ConnectIP);
        r.message("JoinByAddress", &MainMenuManager::JoinByAddress);
        r.message("FindInternetGame", &MainMenuManager::FindInternetGame);
        r.message("StopFindGame", &MainMenuManager::StopFindGame);
        r.message("EnterWorld", &MainMenuManager::EnterWorld);
        r.message("LevelSelected", &MainMenuManager::LevelSelected);
        r.message("ConnectingDeny", &MainMenuManager::ConnectingDeny);
        r.message("ExitGame", &MainMenuManager::ExitGame);
    }
};

}  // namespace vantor::game
