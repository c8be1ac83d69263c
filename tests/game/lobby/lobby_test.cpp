// The main menu's character, lobby and connecting screens and the advertisements, on the
// shipped menu scene.
#include <gtest/gtest.h>

#include "engine/input/input.h"
#include "engine/log.h"
#include "engine/ui/client_types.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/ads/ads_manager.h"
#include "game/characters/character_manager.h"
#include "game/core/game_manager.h"
#include "game/core/main_menu_manager.h"
#include "game/core/popup.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/lobby/character_screens.h"
#include "game/lobby/lobby_rules.h"
#include "game/lobby/lobby_screens.h"
#include "game/persistence/save_store.h"
#include "game/register.h"
#include "game/session/game_network.h"
#include "net/matchmaking_client.h"

namespace vantor::game {
namespace {

// Fixture that runs the menu scene in a world of its own. A test calls Open first, since the
// shortcuts below dereference what they look up without a check.
struct Lobby : ::testing::Test {
    std::unique_ptr<World> world;
    // Declared after world, so it is destroyed before it. Open and TearDown keep the same order by
    // hand.
    std::unique_ptr<World::Scope> scope;

    // The menu scene over a store that already holds `names` (each of preset 0..2 in turn).
    void Open(const std::vector<std::string>& names = {}, std::function<void(Preferences&)> prefs = nullptr) {
        // Open may run several times in one test, so the old scope, the old world and the old keys
        // are dropped before anything new is built.
        scope.reset();
        world.reset();
        keys.clear();
        RegisterGameTypes();
        RegisterClientTypes();
        WorldOptions o;
        o.assetsDir = VANTOR_ASSETS_DIR;
        world = std::make_unique<World>(std::move(o));
        AddClientSystems(*world, std::make_shared<ScriptedInputSource>());
        // Characters and preferences are written before the scene loads, so the menu finds them
        // there when it starts.
        SaveStore store(world->preferences());
        for (size_t i = 0; i < names.size(); ++i) {
            CharacterSaveData c;
            c.PlayerName = names[i];
            c.CharacterIndex = int32_t(i % 3);
            // The key is taken from the record that CreateCharacter returns. keys[i] then belongs
            // to names[i], which the tests use to tell who is chosen.
            keys.push_back(store.CreateCharacter(c).CharacterKey);
        }
        // This runs after the characters are stored, so a test can overwrite a preference that
        // storing them may have set.
        if (prefs) prefs(world->preferences());
        scope = std::make_unique<World::Scope>(*world);
        world->LoadScene("mainmenu");
        Tick();
    }
    void TearDown() override {
        scope.reset();
        world.reset();
    }
    void Tick(int frames = 1, float dt = 0.02f) {
        for (int i = 0; i < frames; ++i) world->Tick(dt);
    }
    MainMenuManager& M() { return *world->FindObjectOfType<MainMenuManager>(); }
    GameManager& Gm() { return *Vantor::gameManager.get(); }
    GameNetwork& Net() { return *Vantor::gameNetwork.get(); }
    CharacterCreatorCanvas& Creator() { return *world->FindObjectOfType<CharacterCreatorCanvas>(); }
    UiRect& Content(const std::string& path) { return *world->Find(path)->GetComponent<UiRect>(); }
    // The live entries under a list's content, in order.
    template <class C>
    std::vector<C*> Entries(const std::string& content) {
        // Children without a C are skipped, and so are destroyed ones that still hang under the
        // content.
        std::vector<C*> out;
        for (Transform* t : world->Find(content)->transform().children())
            if (C* c = t->object().template GetComponent<C>(); c && !t->object().destroyed()) out.push_back(c);
        return out;
    }
    // Positions count downwards from the top of the content, so a list with a pitch of 61 gives 0,
    // -61, -122.
    std::vector<float> Ys(const std::vector<Component*>& entries) {
        std::vector<float> ys;
        for (Component* c : entries) ys.push_back(c->object().GetComponent<UiRect>()->anchoredPosition.y);
        return ys;
    }
    // Returns the first open panel in the order listed, or an empty string when none of them is
    // open.
    std::string Shown() {
        for (const char* p : {"Main", "LoadCharacter", "ChoosePreset", "NewCharacter", "EnterWorld", "ChooseLevel",
                              "FindGame", "Connecting", "Settings"})
            if (M().IsPanelOpened(p)) return p;
        return "";
    }
    std::vector<std::string> keys;
};

constexpr const char* kBadges = "MainMenu/LoadCharacter/List/Content";

// ---- character list -------------------------------------------------------------------

TEST_F(Lobby, AnEmptyStoreDrawsNothingAndKeepsTheStoredPlayerName) {
    Open({}, [](Preferences& p) { p.SetString("user_name", "Zed"); });
    M().StartSinglePlayer();
    Tick();
    EXPECT_EQ(Shown(), "LoadCharacter");
    // Characters is optional: a value that is empty means the list was read and held nothing,
    // which differs from a list that was not read at all.
    ASSERT_TRUE(Creator().Characters.has_value());
    EXPECT_TRUE(Creator().Characters->empty());
    EXPECT_TRUE(Entries<CharacterBadge>(kBadges).empty());
    EXPECT_EQ(Content(kBadges).size().y, 0.0f);
    EXPECT_EQ(Gm().UserName, "Zed");
    EXPECT_TRUE(Gm().CharacterKey.empty());
}

TEST_F(Lobby, TheStoredPositionIsClampedToTheList) {
    Open({"Ann", "Bob", "Cy"});
    const struct {
        int stored;
        size_t chosen;
    } cases[] = {{7, 2}, {-3, 0}, {1, 1}};
    // With three characters the valid positions are 0 to 2, so 7 becomes 2, -3 becomes 0 and 1
    // stays as it is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        world->preferences().SetInt("INDEX_CRE_CHAR", c.stored);
        // The world is kept between the cases, so Setup is called again to take up the position
        // just stored.
        Creator().Setup();
        M().StartSinglePlayer();
        Tick();
        EXPECT_EQ(Gm().CharacterKey, keys[c.chosen]);
        EXPECT_EQ(Gm().UserName, (std::vector<std::string>{"Ann", "Bob", "Cy"}[c.chosen]));
        std::vector<Component*> badges;
        for (CharacterBadge* b : Entries<CharacterBadge>(kBadges)) badges.push_back(b);
        ASSERT_EQ(badges.size(), 3u);
        // Entries 56 high, 5 apart; the content holds them all.
        EXPECT_EQ(Ys(badges), (std::vector<float>{0, -61, -122}));
        // The gap is counted after the last entry too: 3 times (56 + 5) is 183.
        EXPECT_EQ(Content(kBadges).size().y, 183.0f);
        EXPECT_EQ(static_cast<CharacterBadge*>(badges[2])->CharacterData.PlayerName, "Cy");
        EXPECT_EQ(badges[2]->object().name(), "Cy");
    }
}

TEST_F(Lobby, DeletingTheLastCharacterLeavesTheChoiceOnIt) {
    Open({"Solo"});
    M().StartSinglePlayer();
    Tick();
    ASSERT_EQ(Gm().CharacterKey, keys[0]);
    Entries<CharacterBadge>(kBadges)[0]->Delete();
    Tick();
    EXPECT_TRUE(Entries<CharacterBadge>(kBadges).empty());
    EXPECT_TRUE(SaveStore(world->preferences()).LoadAllCharacters().empty());
    // Deleting empties the store and the list, but both managers still hold the key of the deleted
    // character.
    EXPECT_EQ(Gm().CharacterKey, keys[0]);
    EXPECT_EQ(Vantor::characterManager->SelectedCharacter.CharacterKey, keys[0]);
}

TEST_F(Lobby, PlayingAnEntryChoosesItUnlessItHasNoName) {
    Open({"Ann", "Bob"});
    M().StartSinglePlayer();
    Tick();
    CharacterBadge* bob = Entries<CharacterBadge>(kBadges)[1];
    // Only the entry's own copy of the data is changed here. The store still has Bob, so the
    // refusal comes from what the entry holds.
    bob->CharacterData.PlayerName.clear();
    bob->PlayThisCharacter();
    EXPECT_EQ(Shown(), "LoadCharacter");
    // The first character stays chosen, since the refused entry must change neither the panel nor
    // the choice.
    EXPECT_EQ(Gm().CharacterKey, keys[0]);

    bob->CharacterData.PlayerName = "Bob";
    // This time the entry is played through its button, which has to lead to the same result as a
    // direct call.
    bob->PlayButton->Press();
    EXPECT_EQ(Shown(), "EnterWorld");
    EXPECT_EQ(Gm().CharacterKey, keys[1]);
    // Remembered for the next start.
    EXPECT_EQ(world->preferences().GetInt("INDEX_CRE_CHAR", -1), 1);
}

// ---- creation -------------------------------------------------------------------------

TEST_F(Lobby, CreatingFromAPresetListsTheNewCharacterChosen) {
    Open({"Ada"});
    M().StartSinglePlayer();
    Tick();
    M().OpenPanelByName("ChoosePreset");
    Tick();
    auto presets = Entries<GUICharacterPreset>("MainMenu/ChoosePreset/Strip/Content");
    ASSERT_EQ(presets.size(), 3u);
    // Hovering only fills in the description. Selecting is what carries the preset on to the name
    // entry.
    presets[1]->Hover();
    EXPECT_EQ(GetControlText(world->Find("MainMenu/ChoosePreset/Description")->GetComponent<UiText>()),
              "Keeps the group alive");
    presets[1]->Select();
    EXPECT_EQ(Shown(), "NewCharacter");
    // A name already in use is fine: characters are told apart by their keys.
    world->Find("MainMenu/NewCharacter/Name")->GetComponent<UiInputField>()->SetText("Ada");
    world->Find("MainMenu/NewCharacter/Create")->GetComponent<UiButton>()->Press();
    Tick();
    EXPECT_EQ(Shown(), "LoadCharacter");
    auto all = SaveStore(world->preferences()).LoadAllCharacters();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].PlayerName, "Ada");
    // The second preset was selected, so the new character carries index 1.
    EXPECT_EQ(all[1].CharacterIndex, 1);
    EXPECT_NE(all[1].CharacterKey, all[0].CharacterKey);
    // The new character becomes the chosen one without a further click, although the list still
    // begins with the older Ada.
    EXPECT_EQ(Gm().CharacterKey, all[1].CharacterKey);
    EXPECT_EQ(Entries<CharacterBadge>(kBadges).size(), 2u);
    // Back from the list goes where the list came from, not to the name entry.
    M().OpenPreviousPanel();
    EXPECT_NE(Shown(), "NewCharacter");
}

TEST_F(Lobby, NamesTheSaveTextsCannotCarryAreRefusedWithAMessage) {
    // Each case pairs a name with a fragment of the message expected. Blanks alone count as no
    // name, while a comma, a bar, a caret or an underscore makes a name unusable.
    const struct {
        const char* name;
        const char* says;
    } cases[] = {{"", "Type a name"},          {"   ", "Type a name"},     {"A,da", "may not contain"},
                 {"Ada|x", "may not contain"}, {"a^b", "may not contain"}, {"under_score", "may not contain"}};
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup with true also finds a hidden popup, so the one left by the previous case can
        // be closed. The plain lookup further down then succeeds only if this refusal opened it
        // again.
        world->FindObjectOfType<PopUpInfo>(true)->object().SetActive(false);
        Creator().SelectCreateCharacter(0);
        M().OpenPanelByName("NewCharacter");
        auto* field = world->Find("MainMenu/NewCharacter/Name")->GetComponent<UiInputField>();
        field->SetText(c.name);
        Creator().CreateCharacter(field);
        Tick();
        EXPECT_EQ(Shown(), "NewCharacter");
        // The typed text is left in the field, so the player can correct it.
        EXPECT_EQ(field->text, c.name);
        EXPECT_TRUE(SaveStore(world->preferences()).LoadAllCharacters().empty());
        PopUpInfo* info = world->FindObjectOfType<PopUpInfo>();
        ASSERT_NE(info, nullptr) << "refused without a word";
        EXPECT_NE(info->Content.find(c.says), std::string::npos) << info->Content;
    }
}

TEST(LobbyRules, PresetStripCentresInAWideViewOnly) {
    // Five entries of 100 with a gap of 5 each take 525. The 275 left of 800 is halved into an
    // offset of 137.5, and the first centre lies half an entry further, at 187.5.
    const StripLayout wide = PresetStrip(100, 5, 800);
    EXPECT_EQ(wide.total, 525.0f);
    EXPECT_EQ(wide.offset, 137.5f);
    EXPECT_EQ(wide.EntryCentreX(0), 187.5f);
    EXPECT_EQ(wide.contentWidth, 800.0f);
    // 525 does not fit into 400, so the strip starts at 0 and the content grows to 525 for
    // scrolling. The second centre is 105 + 50 = 155.
    const StripLayout narrow = PresetStrip(100, 5, 400);
    EXPECT_EQ(narrow.offset, 0.0f);
    EXPECT_EQ(narrow.contentWidth, 525.0f);
    EXPECT_EQ(narrow.EntryCentreX(1), 155.0f);
}

TEST(LobbyRules, ListEntriesAndContentHeights) {
    // Rooms touch each other; levels and characters keep 5 apart.
    for (size_t i = 0; i < 3; ++i) {
        // The pitch is the entry height plus the gap, so the third entry lies at -80 without a gap
        // and at -90 with a gap of 5.
        EXPECT_EQ(ListEntryPosition(i, 40, 0).y, -40.0f * float(i));
        EXPECT_EQ(ListEntryPosition(i, 40, 5).y, -45.0f * float(i));
        // The gap also serves as the left margin.
        EXPECT_EQ(ListEntryPosition(i, 40, 5).x, 5.0f);
    }
    EXPECT_EQ(ListContentHeight(3, 40, 0), 120.0f);
    EXPECT_EQ(ListContentHeight(3, 40, 5), 135.0f);
    // An empty list has no height at all, not even that of a single gap.
    EXPECT_EQ(ListContentHeight(0, 40, 5), 0.0f);
}

TEST(LobbyRules, RoomTexts) {
    net::MatchSummary m;
    m.name = "Base";
    m.currentSize = 2;
    m.maxSize = 8;
    EXPECT_EQ(RoomText(m), "Base 2/8");
    m.isPrivate = true;
    EXPECT_EQ(RoomText(m), "Base 2/8 (private)");
}

TEST(LobbyRules, PortTexts) {
    // Blanks around the number and a leading plus are accepted. -1 parses as well, so this
    // function does not check the port range. Trailing letters, a lone plus and a number too large
    // for an int fail.
    const struct {
        const char* text;
        bool parses;
        int port;
    } cases[] = {{"7777", true, 7777}, {" +8000 ", true, 8000}, {"-1", true, -1}, {"77a", false, 0},
                 {"", false, 0},       {"  ", false, 0},         {"+", false, 0}, {"99999999999", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The starting value shows that a failed parse leaves the caller's port untouched.
        int port = 1234;
        EXPECT_EQ(ParsePortText(c.text, port), c.parses);
        EXPECT_EQ(port, c.parses ? c.port : 1234);
    }
}

// ---- lobby ------------------------------------------------------------------------------

constexpr const char* kRooms = "MainMenu/FindGame/List/Content";

// Builds a listing entry with just the fields the room list and the join tests look at.
net::MatchSummary Match(uint64_t id, const char* name, int cur, int max, bool priv) {
    net::MatchSummary m;
    m.networkId = id;
    m.name = name;
    m.currentSize = cur;
    m.maxSize = max;
    m.isPrivate = priv;
    return m;
}

TEST_F(Lobby, TheRoomListShowsEachMatchWithItsPrivateMark) {
    Open();
    M().FindInternetGame();
    Tick();
    // The answer is placed straight into the session, so no matchmaking server is needed. The
    // first two matches share name and sizes, and their texts can differ only by the private mark.
    Net().MatchListResponse = std::vector{Match(1, "Base", 2, 8, true), Match(2, "Base", 2, 8, false),
                                          Match(3, "Farm", 1, 4, false)};
    Tick(2);
    std::vector<Component*> rooms;
    for (GUIGameRoom* r : Entries<GUIGameRoom>(kRooms)) rooms.push_back(r);
    ASSERT_EQ(rooms.size(), 3u);
    // Rooms touch each other, so the pitch of 44 is the entry height itself and three rooms fill
    // 132.
    EXPECT_EQ(Ys(rooms), (std::vector<float>{0, -44, -88}));
    EXPECT_EQ(Content(kRooms).size().y, 132.0f);
    auto text = [&](size_t i) { return GetControlText(static_cast<GUIGameRoom*>(rooms[i])->RoomName.get()); };
    EXPECT_EQ(text(0), "Base 2/8 (private)");
    EXPECT_EQ(text(1), "Base 2/8");
    // The third entry must carry the third match, as joining hands this stored match to the
    // session.
    EXPECT_EQ(static_cast<GUIGameRoom*>(rooms[2])->Match.networkId, 3u);
}

TEST_F(Lobby, AnEmptyAnswerIsDrawnOnlyAfterTheTimeOut) {
    Open();
    M().FindInternetGame();
    Tick();
    auto* loader = world->FindObjectOfType<GUIGameRoomLoader>();
    // The shorter wait is set before Refresh, which starts a new search that is timed with it.
    loader->TimeOut = 1.0f;
    loader->Refresh();
    // A present but empty list is an answer without matches, as opposed to no answer yet.
    Net().MatchListResponse = std::vector<net::MatchSummary>{};
    auto status = [&] { return GetControlText(loader->StatusText.get()); };
    // The loader keeps searching despite the empty answer, because 0.8 s is still inside the wait
    // of 1 s. The 15 ticks that follow bring it to 1.1 s.
    Tick(40);  // 0.8 s
    EXPECT_EQ(status(), "Looking for games...");
    EXPECT_TRUE(Gm().IsRefreshing);
    Tick(15);
    EXPECT_EQ(status(), "No games found");
    EXPECT_TRUE(Entries<GUIGameRoom>(kRooms).empty());
}

TEST_F(Lobby, JoiningARoomSetsConnectWhateverTheMenuWasSetUpFor) {
    Open();
    // Hosting first leaves HostLan as the start type. Pressing a room must replace it, or the menu
    // would go on to host a game instead of joining one.
    M().HostGame();
    ASSERT_EQ(M().StartType, VantorGameType::HostLan);
    M().FindInternetGame();
    Tick();
    Net().MatchListResponse = std::vector{Match(9, "Base", 2, 8, true)};
    Tick(2);
    auto rooms = Entries<GUIGameRoom>(kRooms);
    ASSERT_EQ(rooms.size(), 1u);
    rooms[0]->object().GetComponent<UiButton>()->Press();
    EXPECT_EQ(M().StartType, VantorGameType::Connect);
    ASSERT_TRUE(Net().MatchSelected.has_value());
    EXPECT_EQ(Net().MatchSelected->networkId, 9u);
    // Joining continues with the choice of a character, while the match waits in the session as
    // MatchSelected.
    EXPECT_EQ(Shown(), "LoadCharacter");
}

TEST_F(Lobby, ConnectionFieldsMirrorAndSetTheSession) {
    Open();
    // Both values are set before the panel opens, because opening it is what copies them into the
    // text fields.
    Net().networkPort = 7000;
    Net().HostPassword = "pw";
    M().OpenPanelByName("EnterWorld");
    Tick();
    auto* info = world->Find("MainMenu/EnterWorld")->GetComponent<ConnectionInfo>();
    EXPECT_EQ(GetControlText(info->PortText.get()), "7000");
    EXPECT_EQ(GetControlText(info->PaasswordText.get()), "pw");
    // The cases build on each other: text that does not parse keeps the port set before it, so
    // "77a" and the empty text both leave 7777. The last case shows that a valid port is still
    // taken afterwards.
    const struct {
        const char* text;
        int port;
    } cases[] = {{"7777", 7777}, {"77a", 7777}, {"", 7777}, {"7001", 7001}};
    for (const auto& c : cases) {
        SetControlText(info->PortText.get(), c.text);
        info->SetPort(info->PortText.get());
        EXPECT_EQ(Net().networkPort, c.port) << c.text;
    }
    SetControlText(info->ServerIPText.get(), "10.0.0.2");
    // Sent by name and without an argument, so the address has to come from the component's own
    // ServerIPText.
    world->SendMessage(info->object(), "SetServerIP");
    EXPECT_EQ(Net().networkAddress, "10.0.0.2");
}

TEST_F(Lobby, ThePasswordDialogIsEmptyEachTimeItOpens) {
    Open();
    Popup* popup = world->FindObjectOfType<Popup>();
    popup->ShowPopupPassword();
    PopUpPassword* dialog = popup->PopupPasswordObject.get();
    // The shown text and the stored Password are separate values. Both are filled here so that
    // reopening is seen to empty each of them.
    SetControlText(dialog->ServerNameText.get(), "secret");
    dialog->SetPassword("secret");
    dialog->object().SetActive(false);
    popup->ShowPopupPassword();
    EXPECT_EQ(dialog->Password, "");
    EXPECT_EQ(GetControlText(dialog->ServerNameText.get()), "");
}

TEST_F(Lobby, ChoosingALevelStoresItAtOnce) {
    Open();
    // EnterWorld is opened first so that choosing a level has a panel to return to.
    M().OpenPanelByName("EnterWorld");
    M().OpenPanelByName("ChooseLevel");
    Tick();
    auto levels = Entries<GUILevelPresetSelector>("MainMenu/ChooseLevel/List/Content");
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1]->object().GetComponent<UiRect>()->anchoredPosition.y, -77.0f);
    EXPECT_EQ(GetControlText(levels[1]->Name.get()), "Ash Bay");
    levels[1]->object().GetComponent<UiButton>()->Press();
    // No frame runs between the press and this check, so the choice must be stored by the press
    // itself.
    EXPECT_EQ(world->preferences().GetString("StartScene", ""), "ashbay");
    EXPECT_EQ(M().SceneStart, "ashbay");
    EXPECT_EQ(Shown(), "EnterWorld");
}

TEST_F(Lobby, TheConnectingScreenSaysWhatFailedAfterItsTimeout) {
    Open({"Ada"});
    auto* connecting = world->Find("MainMenu/Connecting")->GetComponent<ConnectingEvent>();
    // The timeout is shortened before the panel opens. The 30 ticks further down last 0.6 s, which
    // is enough to pass it.
    connecting->Timeout = 0.5f;
    M().OpenPanelByName("Connecting");
    Tick();
    EXPECT_EQ(GetControlText(connecting->TextInfo.get()), "Connecting to server");
    EXPECT_TRUE(connecting->Preloading->activeSelf());
    Tick(30);
    // No match is selected at this point, so the message names the address and port that were
    // tried.
    EXPECT_EQ(GetControlText(connecting->TextInfo.get()), "Connecting Time out\nNo answer from 127.0.0.1:7777");
    EXPECT_FALSE(connecting->Preloading->activeSelf());

    // A failure the session knows shows at once, with what failed.
    M().OpenPanelByName("Main");
    // Going by way of another panel opens the screen afresh, which clears the earlier timeout
    // message.
    M().OpenPanelByName("Connecting");
    Tick();
    // With a match selected, the failure text names the match in place of the address.
    Net().GameSelected(Match(4, "Base", 1, 8, true));
    Net().ConnectProblem = "wrong password";
    // A single frame of 0.02 s is far below the timeout, so the text can only come from
    // ConnectProblem.
    Tick();
    EXPECT_EQ(GetControlText(connecting->TextInfo.get()), "Connecting failed\nmatch Base: wrong password");
    EXPECT_FALSE(connecting->Preloading->activeSelf());
}

// A join that the session gives up on leaves the connecting screen for the one the join began
// on, with the reason in the popup; a refused match join keeps the popup it already put up. A
// client that stops brings the menu scene back fresh, before or after the screen saw the failure.
TEST_F(Lobby, AFailedJoinGoesBackToWhereItBeganWithTheReasonInThePopup) {
    // Says when the menu scene is loaded again: not at all, before the screen has had a frame to
    // notice the failure, or after that frame.
    enum class Reload { None, BeforeTheScreenSawIt, AfterIt };
    struct Case {
        const char* what;
        bool match;
        Reload reload;
        const char* from;
        const char* popup;
    };
    const char* full = "Connecting failed\n127.0.0.1:7777: the server is full";
    // A match refusal has its own popup text, without the address or the match name. The three
    // joins by address must end with the same text whatever the moment of the reload.
    for (const Case c : {Case{"by address", false, Reload::None, "EnterWorld", full},
                         Case{"by address, menu back at once", false, Reload::BeforeTheScreenSawIt, "EnterWorld", full},
                         Case{"by address, menu back after", false, Reload::AfterIt, "EnterWorld", full},
                         Case{"a listed match", true, Reload::None, "FindGame", "Connecting failed: wrong password"}}) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new world, so no popup, selected match or problem text carries
        // over from the case before.
        Open({"Ada"});
        M().StartType = VantorGameType::Connect;
        // This panel is open when the join starts, which makes it the place to return to after the
        // failure.
        M().OpenPanelByName(c.from);
        if (c.match) Net().GameSelected(Match(4, "Base", 1, 8, true));
        Tick();
        Net().ConnectProblem.clear();  // as starting the join does
        M().OpenPanelByName("Connecting");
        Tick();
        // The two kinds of join fail through different callbacks: a refused match through
        // OnMatchJoined with false, an address through OnClientError.
        if (c.match) Net().OnMatchJoined(false, "wrong password", {});
        else Net().OnClientError("the server is full");
        // Loading before the tick replaces the screen while the failure is still unseen, so the
        // new menu has to learn of it from what outlives the scene.
        if (c.reload == Reload::BeforeTheScreenSawIt) world->LoadScene("mainmenu");
        Tick();
        if (c.reload == Reload::AfterIt) world->LoadScene("mainmenu");  // the stop the screen asked for
        Tick(2);
        EXPECT_EQ(Shown(), c.from);
        PopUpInfo* info = world->FindObjectOfType<Popup>()->PopupObject.get();
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->object().activeInHierarchy());
        EXPECT_EQ(info->Content, c.popup);
        // The selected match is dropped with the failed join, so a later join by address does not
        // pick it up.
        EXPECT_FALSE(Net().MatchSelected.has_value());
        EXPECT_FALSE(Net().isClientActive());
    }
    // Cancel brings the menu back with nothing to say.
    Open({"Ada"});
    M().OpenPanelByName("EnterWorld");
    M().OpenPanelByName("Connecting");
    Tick();
    M().ConnectingDeny();
    // The reload stands for the client having stopped. After a cancel the fresh menu starts on
    // Main and does not return to EnterWorld, as it would after a failure.
    world->LoadScene("mainmenu");
    Tick(2);
    EXPECT_EQ(Shown(), "Main");
    EXPECT_FALSE(world->FindObjectOfType<Popup>()->PopupObject->object().activeInHierarchy());
}

// ---- advertisements ----------------------------------------------------------------------

struct Advertising : Lobby {
    AdsManager& A() { return *AdsManager::Instance(*world); }
    // Hides the base's Shown() without arguments, so in these tests the name asks about one panel.
    // A panel that is not set counts as not shown.
    bool Shown(const Ref<SceneObject>& panel) { return panel && panel->activeSelf(); }
};

TEST_F(Advertising, AnInterstitialAskedForBeforeItLoadedStartsALoadAndShowsNothing) {
    Open();
    // Captures this world's log, since the advertisement events can be checked there by their
    // text.
    LogCapture log(*world);
    ASSERT_NE(A().interstitialAdMob, nullptr);
    EXPECT_FALSE(A().interstitialAdMob->loaded);
    A().ShowInterstitial();
    EXPECT_FALSE(Shown(A().InterstitialPanel));
    // The menu had already asked for one load when it opened. Asking to show an advertisement that
    // is not ready starts the second.
    EXPECT_EQ(A().interstitialAdMob->loads, 2);
    // 30 ticks are 0.6 s, which gives the pending loads time to finish.
    Tick(30);
    EXPECT_TRUE(Shown(A().BannerPanel));
    A().ShowInterstitial();
    EXPECT_TRUE(Shown(A().InterstitialPanel));
    EXPECT_TRUE(log.Contains("HandleAdOpened event received"));
    // Closing uses up the advertisement and at once asks for the third load.
    A().InterstitialClose->Press();
    EXPECT_FALSE(Shown(A().InterstitialPanel));
    EXPECT_TRUE(log.Contains("HandleAdClosed event received"));
    EXPECT_EQ(A().interstitialAdMob->loads, 3);  // ready for the next show
}

TEST_F(Advertising, ARewardNeedsALoadedVideoAndItsTimer) {
    Open();
    LogCapture log(*world);
    // Asked for before a video has loaded, so the call leaves the panel hidden.
    A().ShowVideoReward();
    EXPECT_FALSE(Shown(A().VideoPanel));
    Tick(30);
    ASSERT_TRUE(A().isVideoAvaiable());
    A().ShowVideoReward();
    EXPECT_TRUE(Shown(A().VideoPanel));
    Tick(50);  // 1 s of the 3
    EXPECT_FALSE(log.Contains("HandleRewardBasedVideoRewarded event received for 1 coins"));
    // Together with the 50 ticks before, this makes 3.2 s, just past the timer of 3 s. The count
    // then proves that the reward is given once and not again on each later frame.
    Tick(110);
    EXPECT_EQ(log.Count("HandleRewardBasedVideoRewarded event received for 1 coins"), 1u);
    A().VideoClose->Press();
    EXPECT_TRUE(log.Contains("HandleRewardBasedVideoClosed event received"));
    // A closed video is used up, and the next one becomes available only after loading for a
    // while.
    EXPECT_FALSE(A().isVideoAvaiable());
    Tick(30);
    EXPECT_TRUE(A().isVideoAvaiable());
}

TEST_F(Advertising, SwitchedOffInTheSettingsNothingIsAskedForOrShown) {
    // The preference is written before the scene loads, so advertisements are off from the first
    // frame.
    Open({}, [](Preferences& p) { p.SetInt("ADS_ENABLED", 0); });
    Tick(30);
    auto* toggle = world->Find("MainMenu/Settings/Ads")->GetComponent<UiToggle>();
    EXPECT_FALSE(toggle->isOn);  // the switch shows the stored choice
    // While switched off there is no service at all, so the two show calls below must cope with a
    // null one.
    EXPECT_EQ(A().service(), nullptr);
    EXPECT_FALSE(Shown(A().BannerPanel));
    A().ShowInterstitial();
    A().ShowVideoReward();
    EXPECT_FALSE(Shown(A().InterstitialPanel));
    EXPECT_FALSE(Shown(A().VideoPanel));
    // Switching on takes effect in the running menu: the banner appears within the next 0.6 s
    // without a reload.
    toggle->SetIsOn(true);
    Tick(30);
    EXPECT_TRUE(Shown(A().BannerPanel));
    A().SetAdsEnabled(false);
    // No tick lies between switching off and this check, so the banner has to be hidden by the
    // call itself.
    EXPECT_FALSE(Shown(A().BannerPanel));
    // The fallback is 1, so reading 0 proves that the choice was really stored.
    EXPECT_EQ(world->preferences().GetInt("ADS_ENABLED", 1), 0);
}

}  // namespace
}  // namespace vantor::game
