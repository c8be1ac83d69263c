/*
 * Runs the menu's multiplayer screens: the room list, the connection settings, the connecting
 * screen and the level chooser. A chosen room goes to the GameNetwork session, which the settings
 * fields also read and write, and the menu then moves on to the character list. While a join is
 * under way, ConnectingEvent watches the session for a problem or the time-out, and JoinWatch, a
 * system of the world and not of the scene, remembers the attempt in case the menu scene is loaded
 * again. Both lead back through ShowGivenUp to the panel where the join began.
 */
#include "game/lobby/lobby_screens.h"

#include "engine/text.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/core/game_manager.h"
#include "game/core/level_manager.h"
#include "game/core/main_menu_manager.h"
#include "game/core/popup.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/lobby/character_screens.h"
#include "game/lobby/lobby_rules.h"
#include "game/register.h"
#include "game/session/game_network.h"

namespace vantor::game {

namespace {
MainMenuManager* LobbyMenu(World& world) { return world.FindObjectOfType<MainMenuManager>(); }

// The root's button runs `fn` on this component while it lives.
template <class C>
void OnRootClick(C* self, void (C::*fn)()) {
    Ref<C> ref(self);
    // The button has to sit on the same object as the component; without one, no click is wired.
    if (UiButton* button = self->object().template GetComponent<UiButton>()) button->AddListener([ref, fn] {
            if (C* c = ref.get()) (c->*fn)();
        });
}
}  // namespace

// ---- room list ---------------------------------------------------------------------------

void GUIGameRoomLoader::OnEnable() { Refresh(); }
void GUIGameRoomLoader::Start() { Refresh(); }

void GUIGameRoomLoader::Refresh() {
    World::Scope scope(world());
    // The search is started before the routine, which waits on IsRefreshing and could otherwise
    // draw the previous answer at once.
    if (GameManager* gm = Vantor::gameManager.get()) gm->Refresh();
    ClearCanvas();
    if (StatusText) SetControlText(StatusText.get(), "Looking for games...");
    StartRoutine(LoadGameRoom());
}

void GUIGameRoomLoader::ClearCanvas() { ClearEntries(world(), Canvas.get()); }

Routine GUIGameRoomLoader::LoadGameRoom() {
    timeTemp = world().clock().time();
    Ref<GameManager> manager;
    {
        // The scope closes before the first co_await, so it isn't held while the routine is
        // suspended. The Ref carries the manager across frames and is tested again on each one.
        World::Scope scope(world());
        manager = Vantor::gameManager.get();
    }
    if (!manager) co_return;
    while (manager && manager->IsRefreshing && world().clock().time() - timeTemp <= TimeOut) co_await EndOfFrame{};
    timeTemp = world().clock().time();
    // Reached after a time-out too; the status text then tells whether an answer came.
    DrawGameLobby();
}

void GUIGameRoomLoader::DrawGameLobby() {
    World::Scope scope(world());
    GameNetwork* net = Vantor::gameNetwork.get();
    if (StatusText && net) {
        std::string status;
        // No response at all means a problem or silence, an empty response means no games. With
        // games found the status stays empty, which wipes "Looking for games...".
        if (!net->MatchListResponse) status = net->ConnectProblem.empty() ? "No answer from the match-making service"
                                                                           : net->ConnectProblem;
        else if (net->MatchListResponse->empty()) status = "No games found";
        SetControlText(StatusText.get(), status);
    }
    // Without a response there is nothing to list, so this leaves before the list is cleared and
    // drawn.
    if (!Vantor::gameManager || !Canvas || GameRoomPrefab.empty() || !net || !net->MatchListResponse) return;
    ClearCanvas();
    const float h = TemplateSize(world(), GameRoomPrefab).y;
    const std::vector<net::MatchSummary>& matches = *net->MatchListResponse;
    for (size_t i = 0; i < matches.size(); ++i) {
        SceneObject* entry = AddListEntry(world(), GameRoomPrefab, *Canvas, ListEntryPosition(i, h, 0));
        if (!entry) return;
        GUIGameRoom* room = entry->GetComponent<GUIGameRoom>();
        if (room && room->RoomName) {
            SetControlText(room->RoomName.get(), RoomText(matches[i]));
            room->Match = matches[i];
        }
    }
    Canvas->SetSize({Canvas->size().x, ListContentHeight(matches.size(), h, 0)});
}

void GUIGameRoom::Start() { OnRootClick(this, &GUIGameRoom::JoinRoom); }

void GUIGameRoom::JoinRoom() {
    World::Scope scope(world());
    GameNetwork* net = Vantor::gameNetwork.get();
    if (!net) return;
    // The session is told of the match before the menu moves on. Whether a match is selected later
    // decides which panel a failed join returns to.
    net->GameSelected(Match);
    if (MainMenuManager* menu = LobbyMenu(world())) {
        menu->StartType = VantorGameType::Connect;
        menu->OpenPanelByName("LoadCharacter");
    }
}

// ---- connection settings -----------------------------------------------------------------

void ConnectionInfo::OnEnable() {
    World::Scope scope(world());
    GameNetwork* net = Vantor::gameNetwork.get();
    if (!net) return;
    // Filled from the session at each showing, so the fields show the values in force and not text
    // that was typed but never taken over.
    if (PortText) SetControlText(PortText.get(), FormatInt(net->networkPort));
    if (ServerIPText) SetControlText(ServerIPText.get(), net->networkAddress);
    if (ServerNameText) SetControlText(ServerNameText.get(), net->matchName);
    if (ServerNameFillterText) SetControlText(ServerNameFillterText.get(), net->HostNameFillter);
    if (PaasswordText) SetControlText(PaasswordText.get(), net->HostPassword);
}

void ConnectionInfo::SetServerIP(Component* field) {
    World::Scope scope(world());
    if (GameNetwork* net = Vantor::gameNetwork.get(); net && field) net->networkAddress = GetControlText(field);
}

void ConnectionInfo::SetServerNameFillter(Component* field) {
    World::Scope scope(world());
    if (GameNetwork* net = Vantor::gameNetwork.get(); net && field) net->HostNameFillter = GetControlText(field);
}

void ConnectionInfo::SetServerName(Component* field) {
    World::Scope scope(world());
    if (GameNetwork* net = Vantor::gameNetwork.get(); net && field) net->matchName = GetControlText(field);
}

void ConnectionInfo::SetPassword(Component* field) {
    World::Scope scope(world());
    if (GameNetwork* net = Vantor::gameNetwork.get(); net && field) net->HostPassword = GetControlText(field);
}

void ConnectionInfo::SetPort(Component* field) {
    World::Scope scope(world());
    GameNetwork* net = Vantor::gameNetwork.get();
    if (!net || !field) return;
    int port = 0;
    // Text that isn't a number leaves the session's port alone; the field shows the kept port
    // again when the panel is next enabled.
    if (ParsePortText(GetControlText(field), port)) net->networkPort = port;
}

// ---- connecting screen -------------------------------------------------------------------

namespace {

std::string FailureText(const GameNetwork& net) {
    // The opening words matter: ShowGivenUp looks for "Connecting failed" at the start of a popup
    // to tell that the failure has been reported.
    return "Connecting failed\n" + net.ConnectTarget() + ": " + net.ConnectProblem;
}

// Back to where the join began (the room list for a match, else the screen with the address),
// with the reason in the popup.
void ShowGivenUp(World& w, const std::string& text, bool fromList) {
    if (Popup* popup = w.FindObjectOfType<Popup>()) {
        // A refused match join has put up its own "Connecting failed" already.
        PopUpInfo* info = popup->PopupObject.get();
        // rfind from position 0 tests for a prefix. The popup must also be on display, because a
        // hidden one can still hold the text of an earlier failure.
        const bool told = info && info->object().activeInHierarchy() && info->Content.rfind("Connecting failed", 0) == 0;
        if (!told) popup->ShowPopup(text);
    }
    if (MainMenuManager* menu = LobbyMenu(w)) menu->OpenPanelByName(fromList ? "FindGame" : "EnterWorld");
}

// Outlives the menu scene: a client that stops (refused, timed out, or stopped on giving up)
// brings the menu back fresh, and the fresh menu must still go back to where the join began
// and say why.
class JoinWatch : public WorldSystem {
public:
    explicit JoinWatch(World& w) : w_(w) {}
    // Made on first use and then found again, so each world has one watch.
    static JoinWatch& Of(World& w) {
        if (JoinWatch* watch = w.GetSystem<JoinWatch>()) return *watch;
        return w.AddSystem<JoinWatch>(w);
    }
    void Begin(const std::string& menuScene) {
        // Ending the previous watch first keeps an old failure text from being shown for the new
        // attempt.
        End();
        pending_ = true;
        menuScene_ = menuScene;
    }
    void End() {
        // fromList_ and sinceFailed_ can stay as they are: Failed sets both along with the text,
        // and they aren't used without one.
        pending_ = returned_ = false;
        text_.clear();
    }
    // Given up on in the menu: what to show again should the menu come back fresh.
    void Failed(const std::string& text, bool fromList) {
        text_ = text;
        fromList_ = fromList;
        sinceFailed_ = 0;
    }
    void SceneLoaded(const std::string& scene) override {
        if (!pending_) return;
        // Loading the same scene the join began in means the menu came back; Frame does the rest
        // once it has run.
        if (scene == menuScene_) returned_ = true;
        else End();  // the join led into a level
    }
    // After the fresh menu's first frame, so that its own start-up has opened its first panel.
    void Frame() override {
        // After a failure, frames without a scene load in progress are counted and the watch ends
        // on the second. One wouldn't do, since the menu may only begin to load at the end of the
        // frame that disconnects.
        if (!returned_) {
            // No menu load came of it: the menu stayed, and shows the failure already.
            if (!text_.empty() && !w_.sceneLoading() && ++sinceFailed_ >= 2) End();
            return;
        }
        World::Scope scope(w_);
        GameNetwork* net = Vantor::gameNetwork.get();
        // Copied out because End clears the text, and End comes first so this runs once per
        // return.
        std::string text = text_;
        bool fromList = fromList_;
        End();
        // No stored text means the client stopped without GiveUpJoin, so the session itself is
        // asked. An active session or an empty problem isn't a failure and shows nothing.
        if (text.empty()) {
            // Cancel leaves no problem behind; a failure does.
            if (!net || net->ConnectProblem.empty() || net->isNetworkActive()) return;
            text = FailureText(*net);
            fromList = net->MatchSelected.has_value();
            w_.log().info("{}", text);
            net->Disconnect();
        }
        ShowGivenUp(w_, text, fromList);
    }

private:
    World& w_;
    std::string menuScene_;
    // Empty unless Failed has reported a join given up on in the menu.
    std::string text_;
    bool fromList_ = false;
    // True from Begin until End; scene loads outside that span are ignored.
    bool pending_ = false;
    bool returned_ = false;
    int sinceFailed_ = 0;
};

// Nothing more will come of the attempt: stop it as Cancel does and go back.
void GiveUpJoin(World& w, GameNetwork& net) {
    // Text and origin are read before Disconnect, as they are needed after it, when the session
    // may be gone.
    const std::string text = FailureText(net);
    const bool fromList = net.MatchSelected.has_value();
    w.log().info("{}", text);
    // Noted before Disconnect, so a menu that loads as a result already finds the reason.
    JoinWatch::Of(w).Failed(text, fromList);
    Ref<GameNetwork> session(&net);
    net.Disconnect();  // may bring the menu back fresh at the end of the frame
    // If the session didn't survive the disconnect, nothing is shown here and it is left to
    // JoinWatch once the menu is back.
    if (session) ShowGivenUp(w, text, fromList);
}

}  // namespace

void ConnectingEvent::OnEnable() {
    if (Preloading) Preloading->SetActive(true);
    // Clock, flag and text start anew at each showing, so a second attempt gets its full time.
    timeTemp = world().clock().time();
    timedOut_ = false;
    if (TextInfo) SetControlText(TextInfo.get(), "Connecting to server");
    // The scene this screen belongs to is the one JoinWatch takes for the menu when a scene is
    // loaded.
    JoinWatch::Of(world()).Begin(object().scene());
}

void ConnectingEvent::Update() {
    // Set by either outcome below, so each showing reports one result and then rests.
    if (timedOut_) return;
    if (world().clock().time() - timeTemp < Timeout) {
        // A failure the session already knows needs no waiting for the time-out.
        World::Scope scope(world());
        GameNetwork* net = Vantor::gameNetwork.get();
        if (!net || net->ConnectProblem.empty()) return;
        // Set before GiveUpJoin, which changes panels and may end the session, so a further Update
        // doesn't give up twice.
        timedOut_ = true;
        if (TextInfo) SetControlText(TextInfo.get(), FailureText(*net));
        if (Preloading) Preloading->SetActive(false);
        GiveUpJoin(world(), *net);
        return;
    }
    // Running out of time changes only this screen: the text names the target and any known
    // problem, but the attempt isn't stopped and the panel stays.
    timedOut_ = true;
    World::Scope scope(world());
    std::string text = "Connecting Time out";
    // Says what failed, so the player knows whether to fix the address, the password or wait.
    if (GameNetwork* net = Vantor::gameNetwork.get()) {
        text += net->ConnectProblem.empty() ? "\nNo answer from " + net->ConnectTarget()
                                            : "\n" + net->ConnectTarget() + ": " + net->ConnectProblem;
    }
    if (TextInfo) SetControlText(TextInfo.get(), text);
    if (Preloading) Preloading->SetActive(false);
}

// ---- level chooser -----------------------------------------------------------------------

void GUILevelPresetsLoader::ClearCanvas() { ClearEntries(world(), Canvas.get()); }

void GUILevelPresetsLoader::DrawGameLobby() {
    World::Scope scope(world());
    LevelManager* levels = Vantor::levelManager.get();
    if (!Canvas || LevelPrefab.empty() || !levels) return;
    ClearCanvas();
    const float h = TemplateSize(world(), LevelPrefab).y;
    for (size_t i = 0; i < levels->LevelPresets.size(); ++i) {
        SceneObject* entry = AddListEntry(world(), LevelPrefab, *Canvas, ListEntryPosition(i, h, 5));
        if (!entry) return;
        if (auto* selector = entry->GetComponent<GUILevelPresetSelector>()) {
            // The selector's Start fills its labels from Level and skips them without hasLevel, so
            // both have to be set before it runs.
            selector->Level = levels->LevelPresets[i];
            selector->hasLevel = true;
        }
        entry->SetName(levels->LevelPresets[i].SceneName);
    }
    // The width is kept; 4 levels 60 high give (60 + 5) * 4 = 260.
    Canvas->SetSize({Canvas->size().x, ListContentHeight(levels->LevelPresets.size(), h, 5)});
}

void GUILevelPresetSelector::Start() {
    // The click is wired even without a level; Select then ignores it, and the labels keep the
    // template's texts.
    OnRootClick(this, &GUILevelPresetSelector::Select);
    if (!hasLevel) return;
    if (Icon && !Level.Icon.empty()) Icon->sprite = Level.Icon;
    if (Name) SetControlText(Name.get(), Level.LevelName);
    if (Detail) SetControlText(Detail.get(), Level.Detail);
}

void GUILevelPresetSelector::Select() {
    MainMenuManager* menu = LobbyMenu(world());
    if (!menu || !hasLevel) return;
    // The choice is handed over before the chooser closes, so the panel it returns to can already
    // show it.
    menu->LevelSelected(Level.SceneName);
    menu->OpenPreviousPanel();
}

// Takes in the components of the character screens as well as those defined here, so one call
// covers the whole lobby.
void RegisterLobbyTypes() {
    TypeOf<CharacterCreatorCanvas>();
    TypeOf<CharacterBadge>();
    TypeOf<CharactersBadgesRefresher>();
    TypeOf<GUICharacterPresetLoader>();
    TypeOf<GUICharacterPreset>();
    TypeOf<GUIGameRoomLoader>();
    TypeOf<GUIGameRoom>();
    TypeOf<ConnectionInfo>();
    TypeOf<ConnectingEvent>();
    TypeOf<GUILevelPresetsLoader>();
    TypeOf<GUILevelPresetSelector>();
}

}  // namespace vantor::game
