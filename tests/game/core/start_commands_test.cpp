// The game manager's session start and the main menu's start commands.
#include <gtest/gtest.h>

#include <functional>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/core/game_manager.h"
#include "game/core/main_menu_manager.h"
#include "game/core/mouse_lock.h"
#include "game/core/panels.h"
#include "game/core/vantor.h"
#include "game/register.h"
#include "game/session/game_network.h"
#include "game/session/session_fixture.h"

namespace vantor::game {
namespace {

// The menu as scene JSON: Pages lists five panels by path, all inactive at first, and
// CharacterName points at the label that shows the player's name. Only NewCharacter sets a
// PanelBefore, which the test of the back step relies on. Make() puts this text last in the object
// list, so it has no trailing comma.
constexpr const char* kPanels = R"(
    {"name": "Menu", "components": [{"type": "MainMenuManager", "Pages": ["Menu/LoadCharacter", "Menu/NewCharacter",
        "Menu/EnterWorld", "Menu/FindGame", "Menu/Connecting"], "CharacterName": "Menu/Name"}],
     "children": [{"name": "LoadCharacter", "active": false, "components": [{"type": "PanelInstance"}]},
                  {"name": "NewCharacter", "active": false,
                   "components": [{"type": "PanelInstance", "PanelBefore": "Menu/LoadCharacter"}]},
                  {"name": "EnterWorld", "active": false, "components": [{"type": "PanelInstance"}]},
                  {"name": "FindGame", "active": false, "components": [{"type": "PanelInstance"}]},
                  {"name": "Connecting", "active": false, "components": [{"type": "PanelInstance"}]},
                  {"name": "Name", "components": [{"type": "NameLabel"}]}]})";

// Runs an action inside a frame, as a button press does.
class Press : public Component {
    VANTOR_COMPONENT(Press, Component)
public:
    std::function<void()> action;
    void Update() override {
        // The action is moved out before it runs, so it fires once. A moved-from std::function has
        // an unspecified value, hence the explicit reset on the next line, which also drops an
        // action set during the call.
        if (auto a = std::move(action)) a();
        action = nullptr;
    }
};

// A text label as the retained UI offers one.
class NameLabel : public Component {
    VANTOR_COMPONENT(NameLabel, Component)
public:
    std::string text;
    // Reflection offers the field under the name "text", so scene data and code that do not know
    // this class can reach it.
    static void Reflect(Reflector<NameLabel>& r) { r.field("text", &NameLabel::text); }
};

// Builds a one-scene world around the main menu. Make() may run more than once in a test: each
// call adds a world to the fixture's list and points w and menu at the newest one.
struct Menu : testing::SessionFixture {
    World* w = nullptr;
    MainMenuManager* menu = nullptr;

    void Make(bool withGameManager, const std::string& startScene = "", const std::function<void()>& beforeFirstFrame = {}) {
        // Both test types are made known before the scene loads, because the JSON names NameLabel
        // as a component type.
        TypeOf<NameLabel>();
        TypeOf<Press>();
        worlds.push_back(std::make_unique<World>());
        w = worlds.back().get();
        World::Scope s(*w);
        testing::DefineSessionAssets(*w);
        // Stored before the scene loads, so that the menu finds the choice already there when it
        // starts.
        if (!startScene.empty()) w->preferences().SetString("StartScene", startScene);
        std::string objects = R"({"name": "Boot", "components": [{"type": "VantorManager"}]},
            {"name": "NetworkManager", "components": [{"type": "GameNetwork", "networkAddress": "host"}]},)";
        // Each fragment ends in a comma because kPanels always follows it.
        if (withGameManager) objects += R"({"name": "GameManager", "components": [{"type": "GameManager"}]},)";
        w->templates().DefineScene("m", R"({"objects": [)" + objects + kPanels + "]}");
        w->LoadScene("m");
        // The local copy lets the lambda hold the hub itself instead of a pointer to the fixture.
        auto h = hub;
        Net(*w).TransportFactory = [h] { return h->CreateTransport(); };
        menu = w->FindObjectOfType<MainMenuManager>();
        // Runs after the scene has loaded but before the first tick, for state that the menu's
        // first frame has to deal with.
        if (beforeFirstFrame) beforeFirstFrame();
        w->Tick(0.02f);
    }
    // Names the first open panel in the order of this list, or gives an empty string when none is
    // open.
    std::string Open() const {
        for (const char* p : {"LoadCharacter", "NewCharacter", "EnterWorld", "FindGame", "Connecting"})
            if (menu->IsPanelOpened(p)) return p;
        return "";
    }
};

TEST_F(Menu, CommandsThatNeedTheGameManagerDoNothingWithoutIt) {
    Make(false);
    World::Scope s(*w);
    const VantorGameType before = menu->StartType;
    menu->StartSinglePlayer();
    menu->HostGame();
    menu->HostGameOnline();
    EXPECT_EQ(menu->StartType, before);
    EXPECT_EQ(Open(), "");
    // Unlike the three commands above, ConnectIP sets its kind and opens the character list even
    // without a game manager.
    menu->ConnectIP();
    EXPECT_EQ(menu->StartType, VantorGameType::Connect);
    EXPECT_EQ(Open(), "LoadCharacter");
    // With no game manager to start the session, the panel stays where it was and the network
    // stays idle.
    menu->EnterWorld();
    EXPECT_EQ(Open(), "LoadCharacter");
    EXPECT_FALSE(Net(*w).isNetworkActive());
}

TEST_F(Menu, EachStartCommandChoosesItsKindAndOpensTheCharacterList) {
    Make(true);
    World::Scope s(*w);
    MainMenuManager* m = menu;
    struct Case {
        std::function<void()> command;
        VantorGameType kind;
        bool matchMaker;
    };
    // The cases share one world, so what a command leaves behind carries over to the next. The
    // matchmaker is expected to be absent after the first two and present after the last two.
    const Case cases[] = {{[m] { m->StartSinglePlayer(); }, VantorGameType::Single, false},
                          {[m] { m->HostGame(); }, VantorGameType::HostLan, false},
                          {[m] { m->HostGameOnline(); }, VantorGameType::HostOnline, true},
                          {[m] { m->ConnectIP(); }, VantorGameType::Connect, true}};
    for (const auto& c : cases) {
        // Another panel is opened first, so that finding LoadCharacter afterwards proves this
        // command opened it and not the case before.
        menu->OpenPanelByName("FindGame");
        c.command();
        EXPECT_EQ(menu->StartType, c.kind);
        EXPECT_EQ(Open(), "LoadCharacter");
        EXPECT_EQ(Net(*w).matchmaker() != nullptr, c.matchMaker) << int(c.kind);
    }
    menu->FindInternetGame();
    EXPECT_EQ(Open(), "FindGame");
    menu->StopFindGame();
    EXPECT_EQ(Net(*w).matchmaker(), nullptr);
}

TEST_F(Menu, EnterWorldStartsTheChosenKindAndShowsConnecting) {
    Make(true);
    World::Scope s(*w);
    EXPECT_EQ(menu->SceneStart, "greyfield");
    // Replaces the default greyfield with the small test scene before the start.
    menu->LevelSelected("lvl");
    menu->StartSinglePlayer();
    std::string shown;
    // Entering the world from inside a frame lets the test see the Connecting panel. The open
    // panel is noted within the action, since by the end of the tick the active scene is already
    // the level and the menu can no longer be asked.
    w->CreateObject("Button").AddComponent<Press>().action = [&] {
        menu->EnterWorld();
        shown = Open();
    };
    w->Tick(0.02f);
    EXPECT_EQ(shown, "Connecting");
    EXPECT_EQ(w->activeScene(), "lvl");
    EXPECT_TRUE(Net(*w).isHost());
    EXPECT_EQ(Net(*w).sessionScene, "lvl");
}

TEST_F(Menu, TheChosenLevelIsHostedAfterARestart) {
    Make(true);
    World::Scope s(*w);
    EXPECT_EQ(menu->SceneStart, "greyfield");
    menu->LevelSelected("ashbay");
    EXPECT_EQ(w->preferences().GetString("StartScene"), "ashbay");
    // From here w and menu belong to the second world. The stored choice is passed in by hand,
    // which checks the reading side apart from the writing side above.
    Make(true, "ashbay");  // a fresh start with the stored choice
    EXPECT_EQ(menu->SceneStart, "ashbay");
}

TEST_F(Menu, TheNameLabelFollowsThePlayerNameAndThePointerIsFree) {
    // The pointer is locked between the load and the first frame, so finding it free afterwards
    // shows that the menu released it.
    Make(true, "", [] { MouseLock::SetMouseLocked(true); });
    World::Scope s(*w);
    EXPECT_FALSE(MouseLock::MouseLocked());
    Manager(*w).UserName = "Ann";
    w->Tick(0.02f);
    EXPECT_EQ(w->Find("Menu/Name")->GetComponent<NameLabel>()->text, "Ann");
}

TEST_F(Menu, BackGoesToThePanelTheSceneSetsBeforeAnother) {
    Make(true);
    World::Scope s(*w);
    // Opening without saving the previous panel leaves the PanelBefore set in the scene as the way
    // back to LoadCharacter.
    menu->OpenPanelByNameNoPreviousSave("NewCharacter");
    EXPECT_EQ(Open(), "NewCharacter");
    menu->OpenPreviousPanel();
    EXPECT_EQ(Open(), "LoadCharacter");
}

using StartGame = testing::SessionFixture;

TEST_F(StartGame, EachKindLogsAndStartsItsSessionAndTheNameIsStored) {
    struct Case {
        VantorGameType kind;
        const char* log;
        bool host;
        bool client;
    };
    // The last case casts a number outside the named kinds: StartGame must log nothing and start
    // nothing, yet still store the name.
    const Case cases[] = {
        {VantorGameType::Single, "Single Player Game", true, true},
        {VantorGameType::HostLan, "Host Game", true, true},
        {VantorGameType::HostOnline, "Host Game", false, false},  // waits for the service
        {VantorGameType::Connect, "Connect Game", false, true},
        {static_cast<VantorGameType>(9), nullptr, false, false},
    };
    for (const auto& c : cases) {
        // The kind's number goes into the peer name, so the five peers have different names.
        World& w = Peer("p" + std::to_string(int(c.kind)));
        World::Scope s(w);
        // Capturing starts after the peer is made, so the check for no lines in the unknown case
        // sees only what StartGame logs.
        LogCapture cap(w);
        GameManager& gm = Manager(w);
        gm.UserName = "Bo";
        gm.StartGame("lvl", c.kind);
        if (c.log) EXPECT_TRUE(cap.Contains(c.log)) << c.log;
        else EXPECT_TRUE(cap.lines().empty());
        EXPECT_EQ(Net(w).isServerActive(), c.host) << int(c.kind);
        EXPECT_EQ(Net(w).isClientActive(), c.client) << int(c.kind);
        EXPECT_EQ(w.preferences().GetString("user_name"), "Bo");
        Net(w).Disconnect();
    }
    // One creation request over all five cases: only the online host asks the matchmaking service
    // for a match.
    ASSERT_EQ(mm->creates.size(), 1u);
}

TEST_F(StartGame, ConnectIgnoresTheLevelName) {
    World& w = Peer("p");
    // A level that does not exist is no obstacle here, because a client does not choose the scene;
    // sessionScene stays empty.
    Manager(w).StartGame("no-such-level", VantorGameType::Connect);
    EXPECT_EQ(Net(w).sessionScene, "");
    EXPECT_TRUE(Net(w).isClientActive());
}

TEST_F(StartGame, TheStoredNameIsReadOnTheFirstFrame) {
    World& w = Peer("p");
    // Written after the peer exists but before its first tick. The name is still empty until that
    // tick, so creating the manager does not read it.
    w.preferences().SetString("user_name", "Cy");
    EXPECT_EQ(Manager(w).UserName, "");
    TickAll(1);
    EXPECT_EQ(Manager(w).UserName, "Cy");
}

TEST_F(StartGame, QuitWithoutASessionObjectStillDisconnects) {
    World& w = Peer("p");
    Manager(w).StartGame("lvl", VantorGameType::HostLan);
    ASSERT_TRUE(Net(w).isHost());
    Manager(w).QuitGame();  // before any client was ready: no session object yet
    EXPECT_FALSE(Net(w).isNetworkActive());
}

}  // namespace
}  // namespace vantor::game
