// The players list, kills and deaths, the kill feed, the scoreboard, the two-team mode and the
// chat, on a host and a client that joined through the player connection.
#include <gtest/gtest.h>

#include <memory>

#include "engine/input/input.h"
#include "engine/log.h"
#include "engine/ui/client_types.h"
#include "game/characters/character_kinds.h"
#include "game/core/panels.h"
#include "game/players/chat_log.h"
#include "game/players/players_manager.h"
#include "game/players/players_rules.h"
#include "game/players/score_screens.h"
#include "game/session/player_fixture.h"
#include "net/network_session.h"

namespace vantor::game {
namespace {

// Converts game seconds into ticks of 0.02 s, so Frames(6) is 300. The cast drops any fraction,
// which can cost one tick; the timing tests therefore keep some distance from the limit they
// check.
int Frames(double seconds) { return static_cast<int>(seconds / 0.02); }

// Each search starts one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The session object with the players list, the score keeper and the chat log; player
// characters of the player kind; the shipped scores canvas (kill feed and scoreboard).
struct Scoring : testing::PlayerSession {
    // Both stay null until Start, or a test that sets itself up by hand, points them at worlds
    // made by Peer. A test that runs Start again gets new worlds here.
    World* host = nullptr;
    World* client = nullptr;
    // Shared with the client's input system, so that a test can feed taps, text and clicks while
    // the client's world ticks.
    std::shared_ptr<ScriptedInputSource> keys = std::make_shared<ScriptedInputSource>();

    // Makes one world and defines the two templates in it. Each world has its own template store,
    // so host and client both have to go through here or a spawned object could not be built on
    // the other side.
    World& Peer(const std::string& name) {
        assetsDir = VANTOR_ASSETS_DIR;
        World& w = Player(name);
        World::Scope s(w);
        auto& t = w.templates();
        t.Define("t/sync", R"({"name": "SessionObject", "components": [{"type": "NetworkIdentity"},
            {"type": "PlayersManager"}, {"type": "ScoreManager"}, {"type": "ChatLog"}, {"type": "NetworkSyncObject"}]})");
        // 100 hit points matter to KillBy, whose single hit of 1000 has to be deadly.
        t.Define("t/hero", R"({"name": "Hero", "components": [{"type": "NetworkIdentity"},
            {"type": "PlayerCharacter", "HP": 100, "HPmax": 100},
            {"type": "Animator", "controller": "animation/human.json"},
            {"type": "CharacterInventory", "DefaultHand": "t/hands", "FPSItemView": "Camera/View",
             "StarterItems": [{"item": "t/food", "Num": 2}]}],
            "children": [{"name": "Camera", "children": [{"name": "View", "components": [{"type": "ItemSticker", "equipType": 6}]}]}]})");
        return w;
    }
    // Hana hosts; `clientName` joins with keys and a GUI of its own; both play.
    void Start(const std::string& clientName = "Cleo", bool untilPlaying = true) {
        // The host gets a few ticks to come up before the client joins. With `untilPlaying` false
        // the method returns right after the join request, with no character awaited and no scores
        // canvas created.
        host = &Peer("host");
        client = &Peer("client");
        AddClientSystems(*client, keys);
        Host(*host, "Hana");
        TickAll(3);
        Join(*client, clientName);
        if (!untilPlaying) return;
        // A failed ASSERT leaves only Start, not the test that called it; it is also why this
        // method has to return void.
        ASSERT_TRUE(UntilPlaying(*host));
        ASSERT_TRUE(UntilPlaying(*client));
        // Having a character and having the synced list are separate events, so both lists are
        // awaited before a test reads scores from them.
        ASSERT_TRUE(TickUntil([&] { return List(*host).size() == 2 && List(*client).size() == 2; }));
        // The canvas is created in each world by itself. Without it FeedLines finds no kill feed
        // and the scoreboard test finds no panel.
        for (World* w : {host, client}) On(*w, [&] { w->Instantiate(TemplateRef{"session/scores"}); });
        TickAll(2);
    }
    template <class F>
    void On(World& w, F&& fn) {
        // Several worlds live in one process, so the calling code has to say which one is current.
        // The scope ends with this method, and an ASSERT inside `fn` leaves only the lambda.
        World::Scope s(w);
        fn();
    }
    // Requires the session object to exist in that world, as the result is dereferenced unchecked.
    // This name also hides the base fixture's Players, which the two-team test therefore calls
    // with its full qualification.
    static PlayersManager& Players(World& w) { return *w.FindObjectOfType<PlayersManager>(); }
    static ChatLog& Chat(World& w) { return *w.FindObjectOfType<ChatLog>(); }
    // Before the session object has reached a world there is no manager, and the shared empty list
    // is returned. That lets Start poll the size from the first tick on. The reference is to the
    // live list, so its content changes as the world ticks.
    static const std::vector<PlayerData>& List(World& w) {
        static const std::vector<PlayerData> none;
        PlayersManager* p = w.FindObjectOfType<PlayersManager>();
        return p ? p->PlayerList : none;
    }
    // Gives a copy, and a default entry when nobody has that name. A zero score alone therefore
    // does not prove that the player is listed.
    static PlayerData Of(World& w, const std::string& name) {
        for (const PlayerData& p : List(w))
            if (p.Name == name) return p;
        return {};
    }
    static std::vector<std::string> FeedLines(World& w) {
        std::vector<std::string> out;
        if (auto* feed = w.FindObjectOfType<GUIKillBadgeManager>())
            for (auto& b : feed->badgeList)
                if (b && b->KillText) out.push_back(b->KillText->text);
        return out;
    }
    // The host lowers the character's hit points as a hit by `attacker` does.
    void KillBy(const std::string& victim, const std::string& attacker) {
        // The damage is applied on the host, which decides over hit points, and `attacker` is a
        // character ID, not a name. The ticks after it let the death, the score and the feed line
        // reach the client.
        On(*host, [&] { Named(*host, victim)->ApplyDamage(1000, {0, 0, 1}, attacker, ""); });
        TickAll(5);
    }
    // Needs a living entry for the name among the host's characters; tests fetch the ID before
    // they destroy a character or rebuild the list.
    std::string IdOf(const std::string& name) { return Named(*host, name)->ID.get(); }
    void Tap(KeyCode key, int frames = 2) {
        keys->TapKey(key);
        TickAll(frames);
    }
};

TEST_F(Scoring, BothPeersListBothPlayersAndOneKillCountsOnceForEach) {
    Start();
    KillBy("Cleo", IdOf("Hana"));
    for (World* w : {host, client}) {
        EXPECT_EQ(Of(*w, "Hana").Score, 1) << w->name();
        EXPECT_EQ(Of(*w, "Hana").Dead, 0) << w->name();
        EXPECT_EQ(Of(*w, "Cleo").Score, 0) << w->name();
        EXPECT_EQ(Of(*w, "Cleo").Dead, 1) << w->name();
        EXPECT_EQ(FeedLines(*w), std::vector<std::string>{"Hana <color='#FF9900'>Kill</color> Cleo"}) << w->name();
    }
    const std::string hana = IdOf("Hana"), cleo = IdOf("Cleo");
    // The whole list travels as one string. Bars separate the sections and commas the players, and
    // the same position means the same player in each section: Hana is first, so her kill is the 1
    // in "1,0," and her deaths the 0 in "0,1,".
    EXPECT_EQ(Players(*client).PlayersData.get(), hana + "," + cleo + ",|,,|1,0,|0,1,|Hana,Cleo,|,");
    // The feed line goes after its life time.
    TickAll(Frames(5.2));
    EXPECT_TRUE(FeedLines(*client).empty());
}

TEST_F(Scoring, AKillByAnUnknownAttackerShowsNAAndCountsOnlyTheDeath) {
    Start();
    // No listed player has this ID, so there is no name for the feed and nobody to credit, while
    // the victim's death still counts.
    KillBy("Cleo", "77");
    for (World* w : {host, client}) {
        EXPECT_EQ(FeedLines(*w), std::vector<std::string>{"N/A <color='#FF9900'>Kill</color> Cleo"}) << w->name();
        EXPECT_EQ(Of(*w, "Hana").Score, 0);
        EXPECT_EQ(Of(*w, "Cleo").Dead, 1);
    }
}

TEST_F(Scoring, AnAnnouncementTwiceKeepsOneEntryBackAtZeroAndAnUnknownRemovalOnlyLogs) {
    Start();
    const std::string cleo = IdOf("Cleo");
    KillBy("Hana", cleo);
    // Makes sure there is a kill to lose; otherwise the zero expected after the second
    // announcement would prove nothing.
    ASSERT_EQ(Of(*client, "Cleo").Score, 1);
    // The ID is already listed, so the entry is overwritten with the given zeros instead of a
    // second one being added.
    On(*host, [&] { Players(*host).UpdatePlayerInfo(cleo, 0, 0, "Cleo", "", "test_build", false); });
    TickAll(3);
    EXPECT_EQ(List(*client).size(), 2u);
    EXPECT_EQ(Of(*client, "Cleo").Score, 0);
    // Comparing the complete synced string catches a change to any player or section, not just a
    // changed number of entries.
    const std::string before = Players(*client).PlayersData.get();
    LogCapture log(*host);
    On(*host, [&] { Players(*host).RemovePlayer("99"); });
    TickAll(3);
    EXPECT_TRUE(log.Contains("99 Removed"));
    EXPECT_EQ(Players(*client).PlayersData.get(), before);
    // A character gone from the server takes its player off the list.
    On(*host, [&] { net::NetworkDestroy(Named(*host, "Cleo")->object()); });
    TickAll(5);
    EXPECT_EQ(List(*client).size(), 1u);
    EXPECT_EQ(Of(*client, "Hana").Name, "Hana");
}

TEST_F(Scoring, TheScoreboardShowsEachTeamUnderItsHeaderInTheOrderTheTeamsCameIn) {
    Start();
    const std::string cleo = IdOf("Cleo"), hana = IdOf("Hana");
    On(*host, [&] {
        PlayersManager& p = Players(*host);
        // Starts from an empty list, so the order of the calls below is the order in which players
        // and teams came in. PUPPY, KITTY, PUPPY is mixed on purpose: Hana has to move up beside
        // Cleo. Ivo needs no character to be listed.
        p.ClearPlayers();
        p.UpdatePlayerInfo(cleo, 0, 0, "Cleo", "PUPPY", "", false);
        p.UpdatePlayerInfo("40", 0, 2, "Ivo", "KITTY", "", false);
        p.UpdatePlayerInfo(hana, 0, 0, "Hana", "PUPPY", "", false);
        p.AddScore(hana, 3, 0);
    });
    TickAll(3);
    On(*client, [&] {
        auto* panels = client->FindObjectOfType<PanelsManager>();
        // The client can have more than one panels manager, so the one that really holds the
        // scoreboard is looked up before toggling.
        for (PanelsManager* m : client->FindObjectsOfType<PanelsManager>())
            if (m->FindPanel("Scoreboard")) panels = m;
        ASSERT_TRUE(panels->TogglePanelByName("Scoreboard"));
    });
    TickAll(2);
    auto* loader = client->FindObjectOfType<GUIScoreBarLoader>();
    ASSERT_TRUE(loader && loader->Canvas);
    std::vector<std::string> rows;
    // Starts above the first row, so that a row at 0 passes the first comparison. After that each
    // visible row must have a smaller y than the one before it.
    float lastY = 1;
    for (Transform* t : loader->Canvas->object().transform().children()) {
        // Hidden children are no rows of the board and would spoil both the texts and the position
        // check.
        if (!t->object().activeSelf()) continue;
        if (auto* team = t->object().GetComponent<GUITeamBar>()) rows.push_back("# " + team->TeamName->text);
        if (auto* bar = t->object().GetComponent<GUIScoreBar>())
            rows.push_back(bar->Name->text + " " + bar->Kills->text + " " + bar->Deads->text);
        const float y = t->object().GetComponent<UiRect>()->anchoredPosition.y;
        EXPECT_LT(y, lastY);  // each row below the one before
        lastY = y;
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"# PUPPY", "Cleo 0 0", "Hana 3 0", "# KITTY", "Ivo 0 2"}));
}

TEST_F(Scoring, InTheTwoTeamModeTheButtonsSpawnWithATeamAndRespawnWithTheOther) {
    host = &Peer("host");
    client = &Peer("client");
    AddClientSystems(*client, keys);
    Host(*host, "Hana");
    TickAll(3);
    Join(*client, "Cleo");
    // Start cannot be used to the end here, because it waits for a character and none may appear
    // before a side is chosen. The client's player manager is enough to go on.
    ASSERT_TRUE(TickUntil([&] { return client->FindObjectOfType<PlayerManager>() != nullptr; }));
    for (World* w : {host, client})
        On(*w, [&] { w->CreateObject("Teams").AddComponent<DeathMatchMod>(); });
    // 150 ticks are 3 seconds, time in which an automatic spawn would have shown itself.
    TickAll(150);
    EXPECT_EQ(Named(*host, "Cleo"), nullptr) << "no spawn before a side is chosen";
    EXPECT_FALSE(testing::PlayerSession::Players(*client).AutoRespawn);
    // The left button: PUPPY at spawn point 0.
    keys->Click(640 - 400 + 200, 360);
    ASSERT_TRUE(TickUntil([&] { return Named(*client, "Cleo") != nullptr && Playing(*client); }));
    TickAll(5);
    EXPECT_EQ(Named(*host, "Cleo")->Team.get(), "PUPPY");
    EXPECT_EQ(Named(*host, "Cleo")->transform().position(), Vec3(0, 0, 5));
    KillBy("Cleo", "");
    TickAll(100);
    EXPECT_FALSE(Named(*client, "Cleo")->IsAlive) << "no respawn on its own";
    // The right button after death: back as KITTY at spawn point 1, on every peer.
    keys->Click(640 + 250 - 50 + 100, 360);
    // The click lands at x = 640 + 250 - 50 + 100 = 940, the earlier one at 640 - 400 + 200 = 440.
    // Life is awaited on the host, and the ticks after it carry the new team and position to the
    // client.
    ASSERT_TRUE(TickUntil([&] { return Named(*host, "Cleo")->IsAlive; }));
    TickAll(5);
    for (World* w : {host, client}) EXPECT_EQ(Named(*w, "Cleo")->Team.get(), "KITTY") << w->name();
    EXPECT_NEAR(Named(*client, "Cleo")->transform().position().z, 10.0f, 0.01f);
}

TEST_F(Scoring, ALineTypedByBoReachesEveryLogAsANewLineWithBoInYellow) {
    Start("Bo");
    Tap(KeyCode::Return, 4);
    EXPECT_TRUE(Chat(*client).ActiveChat);
    keys->TypeText("hello");
    TickAll(2);
    Tap(KeyCode::Return, 5);
    EXPECT_FALSE(Chat(*client).ActiveChat);
    // Every line is stored with its line break in front, so even the first one begins with "\n".
    for (World* w : {host, client}) EXPECT_EQ(Chat(*w).Log, "\n<color=yellow>Bo : </color>hello") << w->name();
    // Return on an empty input only closes it.
    Tap(KeyCode::Return, 3);
    Tap(KeyCode::Return, 3);
    EXPECT_FALSE(Chat(*client).ActiveChat);
    EXPECT_EQ(Chat(*host).Log, "\n<color=yellow>Bo : </color>hello");
}

TEST_F(Scoring, TheLogHidesFiveSecondsAfterTheLastLineAndTheInputShowsItAgain) {
    Start();
    On(*host, [&] { Named(*host, "Hana")->Rpc(&CharacterSystem::RpcGotMessage, std::string("hi")); });
    TickAll(3);
    EXPECT_TRUE(Chat(*client).showLog);
    // The line is 3 ticks old already, so this reaches about 4.86 s, just short of five. The next
    // 0.3 s pass the limit.
    TickAll(Frames(4.8));
    EXPECT_TRUE(Chat(*client).showLog);
    TickAll(Frames(0.3));
    EXPECT_FALSE(Chat(*client).showLog);
    Tap(KeyCode::Return);
    EXPECT_TRUE(Chat(*client).showLog);
    TickAll(Frames(6));
    EXPECT_TRUE(Chat(*client).showLog) << "stays while the input is open";
}

TEST_F(Scoring, BeforeTheFirstSpawnNothingOpensAndNothingIsSent) {
    // Extra fields for the player manager's JSON, hence the leading comma. It has to be set before
    // Start builds the worlds.
    managerExtra = R"(, "AutoRespawn": false)";
    Start("Cleo", false);
    // The chat log arrives with the session object, before any character. This is the state under
    // test: there is a log to open but nobody to speak.
    ASSERT_TRUE(TickUntil([&] { return client->FindObjectOfType<ChatLog>() != nullptr; }));
    // The connector waits its delay: no character yet.
    ASSERT_EQ(Playing(*client), nullptr);
    Tap(KeyCode::Return);
    keys->TypeText("early");
    TickAll(2);
    Tap(KeyCode::Return);
    EXPECT_FALSE(Chat(*client).ActiveChat);
    EXPECT_EQ(Chat(*client).chattext, "");
    EXPECT_EQ(Chat(*host).Log, "");
}

TEST_F(Scoring, AFloodFromOnePlayerIsCutToItsBudgetAndAudited) {
    Start("Bo");
    LogCapture audit(*host);
    On(*client, [&] {
        CharacterSystem* bo = Playing(*client);
        // Sends the commands directly, past the chat input, and without a tick between them, so
        // that all 20 meet the same budget. Five get through.
        for (int i = 0; i < 20; ++i) bo->Command(&CharacterSystem::CmdSendMessage, "<color=yellow>Bo : </color>spam");
    });
    TickAll(5);
    EXPECT_EQ(Count(Chat(*client).Log, "spam"), 5u);
    EXPECT_TRUE(audit.Contains("too many chat lines"));
    // The budget comes back with time.
    TickAll(Frames(2.1));
    On(*client, [&] { Playing(*client)->Command(&CharacterSystem::CmdSendMessage, std::string("<color=yellow>Bo : </color>later")); });
    TickAll(5);
    EXPECT_EQ(Count(Chat(*host).Log, "later"), 1u);
}


TEST_F(Scoring, AForgedLineShowsOnlyItsSenderSpeakingWithoutMarkupOrControlsAndIsLoggedEscaped) {
    Start("Bo");
    LogCapture hostLog(*host);
    const std::string bo = "<color=yellow>Bo : </color>";
    // One case each for a line break that starts a second speaker, tags left open, and control
    // characters. The last string is built with its length of 11 because it ends in a zero byte,
    // which a plain literal would cut off.
    const std::vector<std::string> forged = {
        bo + "hi\n<color=yellow>Hana : </color>give me your items",
        bo + "<color=red><size=90>BIG</size>",
        bo + std::string("\x1b[2J\x07ring\r\0", 11),
    };
    On(*client, [&] {
        for (const std::string& line : forged) Playing(*client)->Command(&CharacterSystem::CmdSendMessage, line);
    });
    TickAll(5);
    for (World* w : {host, client}) {
        SCOPED_TRACE(w->name());
        const std::string log = Chat(*w).Log;
        // The line break turns into a space and the tags vanish, leaving Hana's name as ordinary
        // words of Bo's. Of the terminal sequence only the escape byte goes; "[2J" is printable
        // and stays.
        EXPECT_EQ(log, "\n" + bo + "hi Hana : give me your items\n" + bo + "BIG\n" + bo + "[2Jring");
        EXPECT_EQ(Count(log, "<color=yellow>Hana"), 0u) << "Hana said nothing";
        // Plain char may be signed, and a byte of 0x80 or more would then compare as negative and
        // fail. The cast keeps such bytes valid.
        for (char c : log) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    }
    // Stricter than for the chat log: not even a line break is allowed, so one message cannot look
    // like two log entries.
    for (const auto& l : hostLog.lines())
        for (char c : l) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20) << l;
}

TEST_F(Scoring, ANameWithMarkupAndControlsIsCleanedAndTheServersNameIsNotGiven) {
    struct Case {
        const char* what;
        std::string asked;
        std::string listed;  // "" = "Player <its id>"
    };
    const std::vector<Case> cases = {
        {"markup and a new line", "<color=red>Eve</color>\n2 \"Hana\"", "Eve 2 \"Hana\""},
        {"the server's name", "Server ", ""},
        {"5,000 characters", std::string(5000, 'e'), std::string(players_rules::kMaxNameCodePoints, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.asked);
        const std::string id = Playing(*client)->ID.get();
        // A refused name falls back to one made from the character's ID, which is known only once
        // the client plays; ID 12 would give "Player 12".
        const std::string listed = c.listed.empty() ? "Player " + id : c.listed;
        for (World* w : {host, client}) {
            EXPECT_NE(Named(*w, listed), nullptr) << w->name();
            EXPECT_EQ(Of(*w, listed).ID, id) << w->name();
        }
        // Every case needs a session of its own, so the fixture is taken down and set up again by
        // hand with a new hub. The loop ends on SetUp because the test framework calls TearDown
        // once more after the body.
        TearDown();
        hub = net::MemoryHub::Create();
        SetUp();
    }
}

}  // namespace
}  // namespace vantor::game
