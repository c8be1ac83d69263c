/*
 * Declares the components that sit on the menu's panels and list entries. The two loaders copy a
 * template into a content rectangle and fill in the component on each copy, which then acts on its
 * own click. Reflect exposes the references and settings by name, along with the methods that can
 * be called by message; members left out of it, such as the matches, levels and timers, are filled
 * in by code at run time.
 */
#pragma once
// The main menu's screens around starting and joining: the room list, the connection settings,
// the connecting screen and the level chooser.
#include <string>

#include "engine/component.h"
#include "engine/ref.h"
#include "engine/ui/ui.h"
#include "engine/routine.h"
#include "game/core/level_preset.h"
#include "net/matchmaking_client.h"


namespace vantor::game {

// Each refresh clears the list, starts LoadGameRoom and ends in DrawGameLobby, which can also show
// a failure instead of entries.
class GUIGameRoomLoader : public Component {
    VANTOR_COMPONENT(GUIGameRoomLoader, Component)
public:
    TemplateRef GameRoomPrefab;
    Ref<UiRect> Canvas;
    // Longest wait for the match list, in seconds of the world clock; drawing goes ahead after it
    // even without an answer.
    float TimeOut = 10.0f;
    // Clock time at which the current wait began, set again once the wait is over.
    double timeTemp = 0;
    Ref<Component> StatusText;  // a text label: waiting, nothing found, or what failed

    void OnEnable() override;
    void Start() override;

    void Refresh();
    void ClearCanvas();
    void DrawGameLobby();
    Routine LoadGameRoom();

    static void Reflect(Reflector<GUIGameRoomLoader>& r) {
        r.field("GameRoomPrefab", &GUIGameRoomLoader::GameRoomPrefab);
        r.field("Canvas", &GUIGameRoomLoader::Canvas);
        r.field("TimeOut", &GUIGameRoomLoader::TimeOut);
        r.field("StatusText", &GUIGameRoomLoader::StatusText);
        r.message("Refresh", &GUIGameRoomLoader::Refresh);
    }
};

// One entry of the room list. GUIGameRoomLoader fills in Match after making the copy, and JoinRoom
// passes it to the session.
class GUIGameRoom : public Component {
    VANTOR_COMPONENT(GUIGameRoom, Component)
public:
    Ref<Component> RoomName;  // a text label
    net::MatchSummary Match;

    void Start() override;
    void JoinRoom();

    static void Reflect(Reflector<GUIGameRoom>& r) {
        r.field("RoomName", &GUIGameRoom::RoomName);
        r.message("JoinRoom", &GUIGameRoom::JoinRoom);
    }
};

// Mirrors the session's connection settings in input fields and copies edits back.
class ConnectionInfo : public Component {
    VANTOR_COMPONENT(ConnectionInfo, Component)
public:
    Ref<Component> PortText;
    Ref<Component> PaasswordText;
    Ref<Component> ServerIPText;
    Ref<Component> ServerNameText;
    Ref<Component> ServerNameFillterText;

    void OnEnable() override;
    // The setters take the field to read as an argument, which lets code pass any text component;
    // messages go through the private Edit methods, which supply this component's own field.
    void SetServerIP(Component* field);
    void SetServerNameFillter(Component* field);
    void SetServerName(Component* field);
    void SetPassword(Component* field);
    void SetPort(Component* field);

    static void Reflect(Reflector<ConnectionInfo>& r) {
        r.field("PortText", &ConnectionInfo::PortText);
        r.field("PaasswordText", &ConnectionInfo::PaasswordText);
        r.field("ServerIPText", &ConnectionInfo::ServerIPText);
        r.field("ServerNameText", &ConnectionInfo::ServerNameText);
        r.field("ServerNameFillterText", &ConnectionInfo::ServerNameFillterText);
        // The fields' end-of-edit events name the setter; each reads its own field.
        r.message("SetServerIP", &ConnectionInfo::EditServerIP);
        r.message("SetServerNameFillter", &ConnectionInfo::EditServerNameFillter);
        r.message("SetServerName", &ConnectionInfo::EditServerName);
        r.message("SetPassword", &ConnectionInfo::EditPassword);
        r.message("SetPort", &ConnectionInfo::EditPort);
    }

private:
    // An unassigned field arrives in the setter as null and is ignored there.
    void EditServerIP() { SetServerIP(ServerIPText.get()); }
    void EditServerNameFillter() { SetServerNameFillter(ServerNameFillterText.get()); }
    void EditServerName() { SetServerName(ServerNameText.get()); }
    void EditPassword() { SetPassword(PaasswordText.get()); }
    void EditPort() { SetPort(PortText.get()); }
};

// Shows the progress of one connection attempt, starting afresh each time it is enabled. Update
// ends it by a known problem or by the time-out, whichever comes first.
class ConnectingEvent : public Component {
    VANTOR_COMPONENT(ConnectingEvent, Component)
public:
    Ref<Component> TextInfo;  // a text label
    float Timeout = 10.0f;
    // Shown while waiting and hidden once a failure or the time-out is reported.
    Ref<SceneObject> Preloading;
    double timeTemp = 0;

    void OnEnable() override;
    void Update() override;

    static void Reflect(Reflector<ConnectingEvent>& r) {
        r.field("TextInfo", &ConnectingEvent::TextInfo);
        r.field("Timeout", &ConnectingEvent::Timeout);
        r.field("Preloading", &ConnectingEvent::Preloading);
    }

private:
    // True once this showing has reported its outcome; Update does nothing more until OnEnable
    // clears it.
    bool timedOut_ = false;
};

// Builds its list once at Start from the level manager's presets; the DrawGameLobby message
// rebuilds it.
class GUILevelPresetsLoader : public Component {
    VANTOR_COMPONENT(GUILevelPresetsLoader, Component)
public:
    TemplateRef LevelPrefab;
    Ref<UiRect> Canvas;

    void Start() override { DrawGameLobby(); }
    void DrawGameLobby();
    void ClearCanvas();

    static void Reflect(Reflector<GUILevelPresetsLoader>& r) {
        r.field("LevelPrefab", &GUILevelPresetsLoader::LevelPrefab);
        r.field("Canvas", &GUILevelPresetsLoader::Canvas);
        r.message("DrawGameLobby", &GUILevelPresetsLoader::DrawGameLobby);
    }
};

class GUILevelPresetSelector : public Component {
    VANTOR_COMPONENT(GUILevelPresetSelector, Component)
public:
    LevelPreset Level;
    // Tells a filled entry from a bare copy of the template; while false, Start leaves the labels
    // alone and Select does nothing.
    bool hasLevel = false;
    Ref<UiImage> Icon;
    Ref<Component> Name;    // a text label
    Ref<Component> Detail;  // a text label

    void Start() override;
    void Select();

    static void Reflect(Reflector<GUILevelPresetSelector>& r) {
        r.field("Icon", &GUILevelPresetSelector::Icon);
        r.field("Name", &GUILevelPresetSelector::Name);
        r.field("Detail", &GUILevelPresetSelector::Detail);
        r.message("Select", &GUILevelPresetSelector::Select);
    }
};

}  // namespace vantor::game
