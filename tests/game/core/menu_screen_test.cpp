// The shipped splash and main menu driven through the retained UI with the pointer and the keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/audio/audio.h"
#include "engine/input/input.h"
#include "engine/ui/client_types.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/ads/ads_manager.h"
#include "game/core/game_manager.h"
#include "game/core/level_manager.h"
#include "game/core/main_menu_manager.h"
#include "game/core/menu_focus.h"
#include "game/core/popup.h"
#include "game/core/vantor.h"
#include "game/register.h"
#include "game/session/game_network.h"
#include "net/memory_transport.h"

namespace vantor::game {
namespace {

// Drives the shipped splash and menu scenes with scripted pointer and key input, then checks
// panels, focus, layout and network settings through the live objects. Open builds a World for a
// test or for one case of it. Click, Key and TypeAddress put input into the shared source and run
// frames, because the UI reacts to input only while the world ticks. The tests then read the
// result through Menu, Net, Focused and OpenPanel. The plain tests at the end call the rules for
// banner place, reading order, scale and focus steps directly, without a scene.
constexpr const char* kClick = "sounds/ui_click.wav";

struct MenuScreen : ::testing::Test {
    std::unique_ptr<World> world;
    std::shared_ptr<ScriptedInputSource> input = std::make_shared<ScriptedInputSource>();

    // Replaces the world, so pointers and references into the former one are dead afterwards. The
    // input source is kept and handed to the new world. The types are registered before the scene
    // that uses them is loaded, and the closing Tick gives the loaded objects a first frame.
    void Open(const std::string& scene = "mainmenu") {
        RegisterGameTypes();
        RegisterClientTypes();
        WorldOptions o;
        o.assetsDir = VANTOR_ASSETS_DIR;
        world = std::make_unique<World>(std::move(o));
        AddClientSystems(*world, input);
        World::Scope s(*world);
        world->LoadScene(scene);
        Tick();
    }
    // A frame is 0.02 seconds of game time, so 50 frames make one second. The function opens its
    // own scope, and callers may already hold one on the same world.
    void Tick(int frames = 1) {
        World::Scope s(*world);
        for (int i = 0; i < frames; ++i) world->Tick(0.02f);
    }
    // Records which path is missing and then throws, since there is no object to return a
    // reference to; gtest reports the exception as a failure of the test. Hidden objects have to
    // be found too, because tests look up a closed popup to ask whether it is active.
    SceneObject& At(const std::string& path) {
        SceneObject* o = world->Find(path);
        EXPECT_NE(o, nullptr) << path;
        if (!o) throw std::runtime_error("no " + path);
        return *o;
    }
    // A control's rectangle in window pixels from the top left.
    Rect OnScreen(const std::string& path) {
        Rect r = At(path).GetComponent<UiRect>()->screenRect();
        // screenRect counts y upwards from the bottom while the pointer counts down from the top.
        // In a window 720 high, a control reaching from 436 to 480 gets y = 720 - 480 = 240.
        return {r.x, float(Screen::height()) - r.yMax(), r.width, r.height};
    }
    void Click(const std::string& path) {
        World::Scope s(*world);
        Rect r = OnScreen(path);
        input->Click(r.x + r.width / 2, r.y + r.height / 2);
        Tick();
    }
    // Shift has to be down during the frame that handles the key, so it is released after that
    // frame and a second one lets the release arrive. A shifted key therefore takes two frames.
    // Without the release, later keys from the same source would still count as shifted.
    void Key(KeyCode k, bool shift = false) {
        if (shift) input->PressKey(KeyCode::LeftShift);
        input->TapKey(k);
        Tick();
        if (shift) {
            input->ReleaseKey(KeyCode::LeftShift);
            Tick();
        }
    }
    MainMenuManager& Menu() { return *world->FindObjectOfType<MainMenuManager>(); }
    GameNetwork& Net() { return *world->FindObjectOfType<GameNetwork>(); }
    MenuFocus& Focus() { return *world->FindObjectOfType<MenuFocus>(); }
    // Gives the object's own name, not its path, and an empty string while nothing has the focus.
    std::string Focused() { return Focus().focused() ? Focus().focused()->object().name() : ""; }
    // Reports the first open panel of this list. Settings, ChooseLevel and ChoosePreset are not in
    // it, so tests about those panels ask IsPanelOpened instead.
    std::string OpenPanel() {
        for (const char* p : {"Main", "LoadCharacter", "NewCharacter", "EnterWorld", "FindGame", "Connecting"})
            if (Menu().IsPanelOpened(p)) return p;
        return "";
    }
    // Counts how often the click sound was played in this world. Without a recording the count is
    // 0, so a test expecting a sound fails rather than dereferencing null.
    size_t Clicks() { return Audio::Recording(*world) ? Audio::Recording(*world)->Count(kClick) : 0; }
    void TypeAddress(const std::string& text) {
        Click("MainMenu/Main/Address");
        // Forty backspaces empty a field of up to forty characters, and the surplus ones must do
        // nothing. This relies on the click leaving the caret behind the text or the text
        // selected.
        for (int i = 0; i < 40; ++i) input->TapKey(KeyCode::Backspace);
        input->TypeText(text);
        Tick();
    }
};

// Each button gets a menu of its own, so neither the start type nor the count of click sounds
// carries over from the button before.
TEST_F(MenuScreen, EachStartButtonRunsItsCommandWhenClicked) {
    struct Case {
        const char* button;
        std::function<void(MenuScreen&)> check;
    };
    const Case cases[] = {
        {"SinglePlayer", [](MenuScreen& t) { EXPECT_EQ(t.Menu().StartType, VantorGameType::Single); }},
        {"HostLan", [](MenuScreen& t) { EXPECT_EQ(t.Menu().StartType, VantorGameType::HostLan); }},
        {"HostOnline", [](MenuScreen& t) { EXPECT_EQ(t.Menu().StartType, VantorGameType::HostOnline); }},
        {"JoinAddress",
         [](MenuScreen& t) {
             EXPECT_EQ(t.Menu().StartType, VantorGameType::Connect);
             EXPECT_EQ(t.Net().networkAddress, "127.0.0.1");
             EXPECT_EQ(t.Net().networkPort, 7777);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        Open();
        World::Scope s(*world);
        EXPECT_EQ(OpenPanel(), "Main");
        Click(std::string("MainMenu/Main/") + c.button);
        c.check(*this);
        // Single is also the start type before any click, so for SinglePlayer it is the change of
        // panel that shows the command ran.
        EXPECT_EQ(OpenPanel(), "LoadCharacter");
        // Counted before Back is clicked, so the one sound belongs to the start button.
        EXPECT_EQ(Clicks(), 1u);
        // Back returns to the start buttons.
        Click("MainMenu/LoadCharacter/Back");
        EXPECT_EQ(OpenPanel(), "Main");
    }
    // The loop's scope ended with its last iteration, so the world may be replaced again here.
    // Quit is tried last and in its own world; it raises a flag that can still be read afterwards.
    Open();
    World::Scope s(*world);
    Click("MainMenu/Main/Quit");
    EXPECT_TRUE(world->quitting());
}

// Walks the whole way from the start button to a running host: character list, preset, name, back
// to the list, enter the world. Each click depends on the panel opened by the one before.
TEST_F(MenuScreen, SinglePlayerThenEnterWorldHostsGreyfield) {
    Open();
    World::Scope s(*world);
    auto hub = net::MemoryHub::Create();
    // Has to be in place before Enter starts the host, so that hosting runs over memory instead of
    // real sockets. The lambda keeps its own copy of hub.
    Net().TransportFactory = [hub] { return hub->CreateTransport(); };
    Click("MainMenu/Main/SinglePlayer");
    // A new player makes a character first: a preset, a name, then play it.
    Click("MainMenu/LoadCharacter/New");
    // The preset is looked up by path and clicked at the centre of its rectangle, so it must exist
    // and be laid out by then; the extra frame allows for that. The list of characters gets one
    // below for the same reason.
    Tick();
    Click("MainMenu/ChoosePreset/Strip/Content/Builder");
    EXPECT_EQ(OpenPanel(), "NewCharacter");
    Click("MainMenu/NewCharacter/Name");
    input->TypeText("Bo");
    Tick();
    Click("MainMenu/NewCharacter/Create");
    EXPECT_EQ(OpenPanel(), "LoadCharacter");
    Tick();
    // The new character's row carries the typed name, which is why Bo is part of the path.
    Click("MainMenu/LoadCharacter/List/Content/Bo/Play");
    EXPECT_EQ(OpenPanel(), "EnterWorld");
    EXPECT_EQ(Vantor::gameManager->UserName, "Bo");
    Click("MainMenu/EnterWorld/Enter");
    // Entering changes the scene and starts the host, which is given five frames to finish.
    Tick(5);
    EXPECT_EQ(world->activeScene(), "greyfield");
    EXPECT_TRUE(Vantor::gameNetwork->isHost());
    // A single player's host takes one connection, the player's own.
    EXPECT_EQ(Vantor::gameNetwork->maxConnections, 1);
}

TEST_F(MenuScreen, TheTypedAddressIsWhereJoiningGoes) {
    Open();
    World::Scope s(*world);
    TypeAddress("  10.1.2.3:7788 ");
    Click("MainMenu/Main/JoinAddress");
    EXPECT_EQ(Net().networkAddress, "10.1.2.3");
    EXPECT_EQ(Net().networkPort, 7788);
    EXPECT_EQ(Menu().StartType, VantorGameType::Connect);
    EXPECT_EQ(OpenPanel(), "LoadCharacter");
}

TEST_F(MenuScreen, AMalformedAddressIsRefusedInThePopupAndChangesNothing) {
    // In turn: no colon, no port, no host, a port above 65535, and digits followed by letters.
    // Reading just the leading digits of the last one would wrongly accept port 12.
    for (const char* bad : {"nonsense", "host:", ":7777", "host:99999", "host:12ab"}) {
        SCOPED_TRACE(bad);
        Open();
        World::Scope s(*world);
        TypeAddress(bad);
        Click("MainMenu/Main/JoinAddress");
        EXPECT_EQ(Menu().StartType, VantorGameType::Single);
        EXPECT_EQ(Net().networkAddress, "127.0.0.1");
        EXPECT_EQ(OpenPanel(), "Main");
        SceneObject& info = At("Popup/Info");
        ASSERT_TRUE(info.activeInHierarchy());
        EXPECT_NE(At("Popup/Info/Text").GetComponent<UiText>()->text.find("HOST:PORT"), std::string::npos);
        // The popup keeps the keyboard to itself until it is dismissed.
        EXPECT_EQ(Focused(), "Ok");
        Key(KeyCode::Return);
        EXPECT_FALSE(info.activeInHierarchy());
        // With the popup gone the focus is on the first control of the Main panel, not on the
        // JoinAddress button that was clicked.
        EXPECT_EQ(Focused(), "SinglePlayer");
    }
}

TEST_F(MenuScreen, ThePopupsButtonsRunTheirPendingActions) {
    for (const char* button : {"Ok", "Close"}) {
        SCOPED_TRACE(button);
        Open();
        World::Scope s(*world);
        // Both lambdas write to this string by reference, so it has to live until the button was
        // clicked. It stays empty if neither action runs and holds the wrong name if they are
        // mixed up.
        std::string ran;
        world->FindObjectOfType<Popup>()->Asking("Connecting failed", [&] { ran = "Ok"; }, [&] { ran = "Close"; });
        Tick();
        EXPECT_EQ(At("Popup/Info/Text").GetComponent<UiText>()->text, "Connecting failed");
        Click(std::string("Popup/Info/") + button);
        EXPECT_EQ(ran, button);
        EXPECT_FALSE(At("Popup/Info").activeInHierarchy());
    }
}

// Escape goes back one step from every screen of the menu, as its Back button would.
TEST_F(MenuScreen, EscapeGoesBackOneStepFromEveryScreen) {
    struct Case {
        const char* name;
        std::function<void(MenuScreen&)> open;
        const char* shown;  // the panel that must be open before Escape
        const char* after;  // and after it
    };
    const Case cases[] = {
        {"settings", [](MenuScreen& t) { t.Click("MainMenu/Main/Settings"); }, "Settings", "Main"},
        {"characters", [](MenuScreen& t) { t.Click("MainMenu/Main/HostLan"); }, "LoadCharacter", "Main"},
        {"level list",
         [](MenuScreen& t) {
             // EnterWorld is opened first so that the level list has a panel to go back to; opened
             // straight from Main, Escape would have another target.
             t.Menu().OpenPanelByName("EnterWorld");
             t.Menu().OpenPanelByName("ChooseLevel");
         },
         "ChooseLevel", "EnterWorld"},
        {"find game", [](MenuScreen& t) { t.Click("MainMenu/Main/FindGame"); }, "FindGame", "Main"},
        {"error popup",
         [](MenuScreen& t) {
             t.Click("MainMenu/Main/Settings");
             t.world->FindObjectOfType<Popup>()->ShowPopup("broken");
         },
         "Settings", "Settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        World::Scope s(*world);
        c.open(*this);
        Tick();
        EXPECT_TRUE(Menu().IsPanelOpened(c.shown));
        // Remembered before the key is sent, because the first Escape hides the popup and the
        // state could not be read afterwards.
        const bool popup = At("Popup/Info").activeInHierarchy();
        Key(KeyCode::Escape);
        EXPECT_FALSE(At("Popup/Info").activeInHierarchy());
        EXPECT_TRUE(Menu().IsPanelOpened(c.after)) << "Escape did not go back";
        // The popup case has the same panel before and after, since its first Escape takes away
        // the popup alone. In the other cases the panel that was left must also be closed.
        if (std::string(c.shown) != c.after) {
            EXPECT_FALSE(Menu().IsPanelOpened(c.shown));
        }
        if (popup) {
            Key(KeyCode::Escape);  // the popup went first; the next Escape leaves the panel
            EXPECT_TRUE(Menu().IsPanelOpened("Main"));
        }
    }
    // On the start buttons there is no earlier panel, so Escape must leave Main open and must not
    // count as Quit.
    Open();
    World::Scope s(*world);
    Key(KeyCode::Escape);
    EXPECT_TRUE(Menu().IsPanelOpened("Main")) << "nothing before the start buttons";
    EXPECT_FALSE(world->quitting());
}

// Covers the focus and the field's edit mode as two separate states: a field can have the focus
// without taking text until Return starts the edit.
TEST_F(MenuScreen, TheKeyboardStepsThroughTheControlsAndPressesTheFocusedOne) {
    Open();
    World::Scope s(*world);
    EXPECT_EQ(Focused(), "SinglePlayer");
    Tick();
    // The outline surrounds the focused button.
    Rect frame = At("Focus/Frame").GetComponent<UiRect>()->screenRect();
    Rect button = At("MainMenu/Main/SinglePlayer").GetComponent<UiRect>()->screenRect();
    // The outline lies 3 pixels outside the button on each side, hence 6 more in width: a button
    // at x = 64 and 240 wide gets an outline at 61 that is 246 wide. The layout test below
    // multiplies these distances by the window's scale.
    EXPECT_NEAR(frame.x, button.x - 3, 0.5f);
    EXPECT_NEAR(frame.yMax(), button.yMax() + 3, 0.5f);
    EXPECT_NEAR(frame.width, button.width + 6, 0.5f);

    // Three steps down from SinglePlayer, the last one leading from HostOnline to JoinAddress.
    Key(KeyCode::DownArrow);
    Key(KeyCode::DownArrow);
    Key(KeyCode::DownArrow);
    EXPECT_EQ(Focused(), "JoinAddress");
    Key(KeyCode::Tab);  // the address field sits right of the join button
    EXPECT_EQ(Focused(), "Address");
    Key(KeyCode::Return);
    auto* field = At("MainMenu/Main/Address").GetComponent<UiInputField>();
    ASSERT_TRUE(field->isFocused());
    for (int i = 0; i < 20; ++i) input->TapKey(KeyCode::Backspace);
    input->TypeText("192.168.0.9:7001");
    Tick();
    Key(KeyCode::Tab);  // ends the edit and moves on
    EXPECT_FALSE(field->isFocused());
    EXPECT_EQ(Focused(), "FindGame");
    // Shift and Tab step back from FindGame to the address field, and the up arrow goes on from
    // there to JoinAddress.
    Key(KeyCode::Tab, true);
    Key(KeyCode::UpArrow);
    EXPECT_EQ(Focused(), "JoinAddress");
    // Moving the focus and editing the field must not have pressed any button so far.
    EXPECT_EQ(OpenPanel(), "Main");
    Key(KeyCode::Return);
    EXPECT_EQ(Net().networkAddress, "192.168.0.9");
    EXPECT_EQ(Net().networkPort, 7001);
    EXPECT_EQ(OpenPanel(), "LoadCharacter");
    // The Return that began the edit makes no click sound; only the one that pressed JoinAddress
    // does.
    EXPECT_EQ(Clicks(), 1u);
    Tick();
    EXPECT_EQ(Focused(), "New");  // the new panel's first control
    Key(KeyCode::UpArrow);           // wraps round to the last
    EXPECT_EQ(Focused(), "Back");
    Key(KeyCode::Space);
    EXPECT_EQ(OpenPanel(), "Main");
}

TEST_F(MenuScreen, ThePointerTakesTheFocusToWhatItHovers) {
    Open();
    World::Scope s(*world);
    Rect r = OnScreen("MainMenu/Main/HostOnline");
    // Five pixels inside the button's corner is enough to hover it; nothing is clicked.
    input->MovePointer(r.x + 5, r.y + 5);
    Tick(2);
    EXPECT_EQ(Focused(), "HostOnline");
    Key(KeyCode::DownArrow);  // the keyboard moves on although the pointer stays
    // Two frames with the pointer still resting on HostOnline. If hovering alone took the focus in
    // each frame, it would jump back here.
    Tick(2);
    EXPECT_EQ(Focused(), "JoinAddress");
}

TEST_F(MenuScreen, TheLayoutScalesWithTheWindowAndStillTakesClicks) {
    struct Case {
        int w, h;
        float factor;
    };
    // The factor is the smaller of width / 1280 and height / 720. For 1280 x 1000 the ratios are 1
    // and about 1.39, so the layout keeps its size.
    for (const Case& c : {Case{960, 540, 0.75f}, Case{1920, 1080, 1.5f}, Case{1280, 1000, 1.0f}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Open();
        World::Scope s(*world);
        Screen::SetSize(*world, c.w, c.h);
        // The layout has to follow the new size before rectangles are read, otherwise Click would
        // aim at the old place.
        Tick(2);
        Rect r = OnScreen("MainMenu/Main/HostLan");  // (64, 240, 240, 44) at 1280 x 720
        // At 960 x 540 the button is expected at x = 48 and y = 180 with a width of 180. The y
        // distance is taken from the top, so it stays 240 in the taller 1280 x 1000 window.
        EXPECT_NEAR(r.x, 64 * c.factor, 0.5f);
        EXPECT_NEAR(r.y, 240 * c.factor, 0.5f);
        EXPECT_NEAR(r.width, 240 * c.factor, 0.5f);
        Click("MainMenu/Main/HostLan");
        EXPECT_EQ(Menu().StartType, VantorGameType::HostLan);
        Tick();
        // The outline keeps 3 reference pixels round the focused control.
        Rect frame = At("Focus/Frame").GetComponent<UiRect>()->screenRect();
        Rect enter = At("MainMenu/LoadCharacter/New").GetComponent<UiRect>()->screenRect();
        // At a factor of 1.5 the outline starts 4.5 pixels outside the button and is 9 pixels
        // wider.
        EXPECT_NEAR(frame.x, enter.x - 3 * c.factor, 0.5f);
        EXPECT_NEAR(frame.width, enter.width + 6 * c.factor, 0.5f);
    }
}

// No scope is held in the test itself, since the second Open destroys the first world and a scope
// on it would outlive that world.
TEST_F(MenuScreen, TheSplashShowsTheTitleForAMomentAndAKeySkipsIt) {
    Open("splash");
    Tick(50);  // one second
    EXPECT_EQ(world->activeScene(), "splash");
    EXPECT_EQ(world->Find("Canvas/Title")->GetComponent<UiText>()->text, "VANTOR");
    // With the frame run by Open this makes 151 frames, about three seconds, by which time the
    // menu must have replaced the splash.
    Tick(100);
    EXPECT_EQ(world->activeScene(), "mainmenu");

    Open("splash");
    input->TapKey(KeyCode::Space);
    Tick(2);
    EXPECT_EQ(world->activeScene(), "mainmenu");
}

// The banner keeps off the menu's panel, and the popup's dimming covers it.
TEST_F(MenuScreen, TheBannerStandsWhereNoPanelIsAndUnderThePopups) {
    for (Vec2 size : {Vec2(1280, 720), Vec2(1024, 768), Vec2(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(int(size.x)) + "x" + std::to_string(int(size.y)));
        Open();
        {
            World::Scope s(*world);
            Screen::SetSize(*world, int(size.x), int(size.y));
        }
        Tick(60);  // the banner loads after a moment
        World::Scope s(*world);
        SceneObject& banner = At("AdsManager/Banner");
        ASSERT_TRUE(banner.activeInHierarchy());
        const Rect b = banner.GetComponent<UiRect>()->screenRect();
        const Rect panel = At("MainMenu/BackingBorder").GetComponent<UiRect>()->screenRect();
        // Two rectangles are apart as soon as one lies fully beside, above or below the other;
        // edges that merely touch count as apart.
        const bool apart = b.x >= panel.xMax() || b.xMax() <= panel.x || b.y >= panel.yMax() || b.yMax() <= panel.y;
        EXPECT_TRUE(apart) << "the banner overlaps the menu's panel";
        EXPECT_LE(b.xMax(), size.x + 0.5f);
        EXPECT_LE(b.yMax(), size.y + 0.5f);
        // The canvas with the higher order is drawn later, so the popup's dimming lies over the
        // banner.
        EXPECT_LT(At("AdsManager").GetComponent<UiCanvas>()->sortingOrder,
                  At("Popup").GetComponent<UiCanvas>()->sortingOrder);
    }
}

// The screen before entering the world asks only what the way of starting needs.
TEST_F(MenuScreen, EnteringTheWorldAsksOnlyWhatTheWayOfStartingNeeds) {
    struct Case {
        VantorGameType type;
        bool level, address, port, matchName, password;
    };
    // The flags follow the order of the struct. A host chooses the level and names the match but
    // needs no address; a joiner gives address, port and password and has no level to choose.
    const Case cases[] = {{VantorGameType::Single, true, false, false, false, false},
                          {VantorGameType::HostLan, true, false, true, true, true},
                          {VantorGameType::HostOnline, true, false, true, true, true},
                          {VantorGameType::Connect, false, true, true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        Open();
        World::Scope s(*world);
        // The start type is set by hand, without a start button, and before the panel opens
        // because it decides which controls appear.
        Menu().StartType = c.type;
        Menu().OpenPanelByName("EnterWorld");
        Tick();
        // Asks for the control's own switch, so the answer does not depend on the state of the
        // panels above it.
        auto shown = [&](const char* name) { return At(std::string("MainMenu/EnterWorld/") + name).activeSelf(); };
        EXPECT_EQ(shown("ChangeLevel"), c.level) << "a joiner plays the server's level";
        EXPECT_EQ(shown("Level"), c.level);
        EXPECT_EQ(shown("Address"), c.address);
        EXPECT_EQ(shown("Port"), c.port);
        EXPECT_EQ(shown("PortCaption"), c.port);
        EXPECT_EQ(shown("MatchName"), c.matchName);
        EXPECT_EQ(shown("Password"), c.password);
        EXPECT_EQ(shown("ShowPassword"), c.password);
    }
}

// Passwords show as stars in the host's screen and in the join dialog until "Show" is on.
TEST_F(MenuScreen, PasswordsAreMaskedUntilShown) {
    struct Case {
        const char* field;
        const char* toggle;
        std::function<void(MenuScreen&)> open;
    };
    const Case cases[] = {
        {"MainMenu/EnterWorld/Password", "MainMenu/EnterWorld/ShowPassword",
         [](MenuScreen& t) {
             t.Menu().StartType = VantorGameType::HostLan;
             t.Menu().OpenPanelByName("EnterWorld");
         }},
        {"Popup/Password/Field", "Popup/Password/ShowPassword",
         [](MenuScreen& t) { t.world->FindObjectOfType<Popup>()->AskingPassword("", nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Open();
        World::Scope s(*world);
        c.open(*this);
        Tick();
        Click(c.field);
        // The accented letter takes two bytes in UTF-8, so the text has 7 bytes but 6 characters.
        // The six stars expected below show that characters are counted.
        input->TypeText("sécret");
        Tick(2);
        // text is the real value and must stay readable to the program; textComponent is what the
        // player sees.
        UiInputField& f = *At(c.field).GetComponent<UiInputField>();
        EXPECT_EQ(f.text, "sécret");
        EXPECT_EQ(f.textComponent->text, "******") << "one star a character";
        // The edit is ended first, so the toggle is tried on a field that is no longer taking
        // input.
        f.DeactivateInputField();
        Click(c.toggle);
        Tick();
        EXPECT_EQ(f.textComponent->text, "sécret");
        Click(c.toggle);
        Tick();
        EXPECT_EQ(f.textComponent->text, "******");
    }
}

// Every level in the menu's list shows its own picture (scripts/make-thumbnails.sh renders them).
TEST_F(MenuScreen, EveryLevelInTheListHasAThumbnail) {
    Open();
    World::Scope s(*world);
    LevelManager* levels = world->FindObjectOfType<LevelManager>();
    ASSERT_NE(levels, nullptr);
    // An empty list would let the loop pass without checking a single picture.
    ASSERT_FALSE(levels->LevelPresets.empty());
    for (const LevelPreset& p : levels->LevelPresets) {
        SCOPED_TRACE(p.SceneName);
        // The path follows from the scene's name: greyfield would need
        // textures/levels/greyfield.png.
        EXPECT_EQ(p.Icon.path, "textures/levels/" + p.SceneName + ".png");
        EXPECT_TRUE(std::filesystem::exists(std::string(VANTOR_ASSETS_DIR) + "/" + p.Icon.path));
    }
}

// The result is an index into places, or -1 when there are none. In the second call the obstacle
// spans x from 5 to 25, so it touches the places at 0 and 20 and leaves the one at 40. In the
// third the strip covers 20 units of each place and the square fills the first, so the second and
// third tie and the lower index wins.
TEST(AdsRules, TheBannerTakesTheFirstFreePlaceElseTheLeastCovered) {
    const std::vector<Rect> places = {{0, 0, 10, 10}, {20, 0, 10, 10}, {40, 0, 10, 10}};
    EXPECT_EQ(ads_rules::BannerPlace(places, {}), 0);
    EXPECT_EQ(ads_rules::BannerPlace(places, {{5, 5, 20, 2}}), 2) << "the first two are touched";
    EXPECT_EQ(ads_rules::BannerPlace(places, {{0, 0, 50, 2}, {0, 0, 10, 10}}), 1) << "all touched: the least";
    EXPECT_EQ(ads_rules::BannerPlace(places, {{10, 0, 10, 10}}), 0) << "edges touching are apart";
    EXPECT_EQ(ads_rules::BannerPlace({}, {{0, 0, 1, 1}}), -1);
}

TEST(MenuFocusRules, ReadingOrderGoesByRowsThenLeftToRight) {
    // Bottom-left rectangles: y up, so a larger top edge is higher on the screen.
    const std::vector<Rect> rects = {
        {300, 100, 50, 40},  // lower row, right
        {10, 500, 50, 40},   // top row
        {10, 103, 50, 40},   // lower row, left (its top 3 px higher still counts as the same row)
        {10, 300, 50, 40},   // middle row
    };
    // The top edges are 140, 540, 143 and 340. So 1 and 3 come first, and the two rectangles of
    // the lowest row follow from left to right.
    EXPECT_EQ(ReadingOrder(rects), (std::vector<size_t>{1, 3, 2, 0}));
    EXPECT_TRUE(ReadingOrder({}).empty());
}

// For 640 x 720 the ratios are 0.5 and 1, so 0.5 wins and the layout still fits the width. A zero
// in the window or the reference size gives 1 instead of an empty layout or a division by zero.
TEST(MenuFocusRules, TheScaleIsTheSmallerRatioAndOneForNonsense) {
    EXPECT_FLOAT_EQ(ScreenScale::Factor({1280, 720}, {1280, 720}), 1.0f);
    EXPECT_FLOAT_EQ(ScreenScale::Factor({2560, 720}, {1280, 720}), 1.0f);
    EXPECT_FLOAT_EQ(ScreenScale::Factor({640, 720}, {1280, 720}), 0.5f);
    EXPECT_FLOAT_EQ(ScreenScale::Factor({0, 720}, {1280, 720}), 1.0f);
    EXPECT_FLOAT_EQ(ScreenScale::Factor({1280, 720}, {0, 0}), 1.0f);
}

TEST(MenuFocusRules, StepsWrapRoundAndStartAtEitherEnd) {
    struct Case {
        int current, count, step, want;
    };
    // -1 stands for no focus: a step forward then lands on the first control and a step back on
    // the last. An index past the end, such as 5 of 3, leads back to 0, a single control keeps the
    // focus, and an empty list gives -1.
    const Case cases[] = {{0, 3, 1, 1}, {2, 3, 1, 0}, {0, 3, -1, 2}, {-1, 3, 1, 0},
                          {-1, 3, -1, 2}, {5, 3, 1, 0}, {0, 0, 1, -1}, {1, 1, -1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(StepFocus(c.current, c.count, c.step), c.want) << c.current << " " << c.count << " " << c.step;
}

}  // namespace
}  // namespace vantor::game
