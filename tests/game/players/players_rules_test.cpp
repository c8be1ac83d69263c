// The players text, the kill and chat lines, the scoreboard's order and the chat budget.
#include <gtest/gtest.h>

#include "engine/gui/markup.h"
#include "game/players/players_rules.h"

namespace vantor::game {
namespace {

using namespace players_rules;

TEST(PlayersText, TwoPlayersWithoutTeamsAndOneKillForTheFirst) {
    std::vector<PlayerData> players = {{"7", 1, "", 0, "Scout"}, {"9", 0, "", 2, "Bo"}};
    // The text is six sections split by "|": ids, each player's team, kills, deaths, names, then
    // the team list. Every item ends with its own comma, so the one nameless team is written as
    // "," and reads back as a list of one empty string, not as an empty list.
    const std::string text = PlayersText(players, {""});
    EXPECT_EQ(text, "7,9,|,,|1,0,|0,2,|Scout,Bo,|,");
    std::vector<PlayerData> back;
    std::vector<std::string> teams;
    ASSERT_TRUE(ReadPlayersText(text, back, teams));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Name, "Scout");
    EXPECT_EQ(back[0].Score, 1);
    EXPECT_EQ(back[1].Dead, 2);
    EXPECT_EQ(teams, std::vector<std::string>{""});
}

TEST(PlayersText, OddTextsGiveWhatTheyCanAndShortOnesNothing) {
    struct Case {
        const char* text;
        bool ok;
        size_t players;
        // Looked at only when players is above 0. In the third case the blank id drops its whole
        // row but the sections stay aligned, so the player left is 8 with score 6, not 5.
        int firstScore;
    } cases[] = {
        {"7,|,|2,|1,|Scout,|,", true, 1, 2},
        {"7,|,|x,|1,|Scout,|,", true, 1, 0},  // a count that does not parse is 0
        {",8,|,,|5,6,|0,0,|,Bo,|,", true, 1, 6},  // an empty id is no player
        {"8,|,|", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start with a stale entry, so the size checks also show that a read replaces
        // what was there, and that a refused text leaves both lists empty.
        std::vector<PlayerData> players = {{"old", 0, "", 0, "x"}};
        std::vector<std::string> teams = {"old"};
        EXPECT_EQ(ReadPlayersText(c.text, players, teams), c.ok) << c.text;
        ASSERT_EQ(players.size(), c.players) << c.text;
        if (c.players) {
            EXPECT_EQ(players[0].Score, c.firstScore) << c.text;
        }
        if (!c.ok) {
            EXPECT_TRUE(teams.empty()) << c.text;
        }
    }
}

TEST(PlayersText, SeparatorsInNamesAndTeamsAreDropped) {
    // The team is cleaned the same way in the player's row and in the list, so the two still match
    // after "PUP|PY" becomes "PUPPY". A comma or bar kept in a name would shift everything after
    // it.
    const std::string text = PlayersText({{"3", 0, "PUP|PY", 0, "Bo,b"}}, {"PUP|PY"});
    EXPECT_EQ(text, "3,|PUPPY,|0,|0,|Bob,|PUPPY,");
}

TEST(ScoreLines, KillLineColoursTheKindAndUnknownNamesShowNA) {
    EXPECT_EQ(KillLine("Ann", "Bob", "Kill"), "Ann <color='#FF9900'>Kill</color> Bob");
    EXPECT_EQ(ShownName(""), "N/A");
    EXPECT_EQ(MessageLine("Bo", "hello"), "<color=yellow>Bo : </color>hello");
}

TEST(Scoreboard, TeamsInOrderOfFirstAppearanceEachWithItsPlayers) {
    std::vector<PlayerData> players = {
        {"1", 0, "KITTY", 0, "A"}, {"2", 0, "PUPPY", 0, "B"}, {"3", 0, "KITTY", 0, "C"}, {"4", 0, "", 0, "D"}};
    // Groups follow the team list passed in, not the players: KITTY has the first player yet comes
    // last here.
    const std::vector<ScoreRow> rows = ScoreboardRows(players, {"", "PUPPY", "KITTY"});
    // The number is an index into players, and -1 marks a team's heading row. The nameless team
    // gets no heading, so D stands alone as {"", 3}. Within a team the players keep their order:
    // 0, then 2.
    const std::vector<ScoreRow> want = {
        {"", 3}, {"PUPPY", -1}, {"PUPPY", 1}, {"KITTY", -1}, {"KITTY", 0}, {"KITTY", 2}};
    EXPECT_EQ(rows, want);
}

TEST(ChatBudget, ABurstThenOneASecond) {
    ChatBudget b;
    int taken = 0;
    // A new budget starts full. The 20 tries at one instant must outnumber kBurst, or the loop
    // would never reach a refusal.
    for (int i = 0; i < 20; ++i) taken += b.Take(10.0) ? 1 : 0;
    EXPECT_EQ(taken, static_cast<int>(ChatBudget::kBurst));
    // Half a second earns half a line, which is not enough. By 11.01 a little over one has built
    // up, and taking it leaves about 0.01, so 11.02 is refused again.
    EXPECT_FALSE(b.Take(10.5));
    EXPECT_TRUE(b.Take(11.01));
    EXPECT_FALSE(b.Take(11.02));
    // A quiet minute fills the budget only up to the burst.
    taken = 0;
    for (int i = 0; i < 20; ++i) taken += b.Take(80.0) ? 1 : 0;
    EXPECT_EQ(taken, static_cast<int>(ChatBudget::kBurst));
}


// ---- what a peer may call itself and say -------------------------------------------------

// No byte below 0x20, no DEL, no C1 control, and nothing the GUI's markup would apply.
void ExpectShowable(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast, the bytes of multi-byte letters would be
        // negative and count as below 0x20.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        EXPECT_FALSE(c < 0x20 || c == 0x7F) << "byte " << int(c) << " in '" << text << "'";
        // In UTF-8 the C1 controls are the pairs C2 80 to C2 9F. Other characters share the C2
        // lead byte, so the second byte decides.
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            EXPECT_FALSE(d >= 0x80 && d <= 0x9F) << "C1 control in '" << text << "'";
        }
    }
    // A tag applied partway through splits the text into several runs. No run at all is fine too,
    // since a refused name can be empty.
    const std::vector<TextRun> runs = ParseMarkup(text, Color::White());
    EXPECT_LE(runs.size(), 1u) << "markup applied in '" << text << "'";
}

TEST(PlayerText, NamesAreCleanedCappedAndNeverTheServers) {
    struct Case {
        const char* what;
        // A std::string, not a char pointer, because one case holds a NUL that would otherwise end
        // the text early.
        std::string asked;
        std::string name;     // as cleaned
        std::string refused;  // "" = may be had
    };
    const std::string empty = "nothing is left of it once cleaned", reserved = "it passes for the server's own";
    // Some literals are split, as in "\x07" "e", because a hex escape swallows any hex digits
    // after it. CR, tab and new line turn into a space while ESC, BEL and NUL vanish. Controls
    // must go before markup, or "<\x01size=90>" would become a live tag, and stripping must
    // repeat, since removing the inner tag of "<<b>b>" forms another. The star case spells out a
    // cap of 24 (23 letters and one star), so it has to change along with kMaxNameCodePoints.
    const std::vector<Case> cases = {
        {"a plain name", "Bo", "Bo", ""},
        {"multi-byte letters count as one each", "J\xc3\xbcrgen \xe2\x98\x85", "J\xc3\xbcrgen \xe2\x98\x85", ""},
        {"a new line splits no console line", "Eve\n1 \"Bo\" 127.0.0.1", "Eve 1 \"Bo\" 127.0.0.1", ""},
        {"escape, bell, CR and NUL go", std::string("E\x1b[31mv\x07" "e\r\0!", 12), "E[31mve !", ""},
        {"colour markup goes", "<color=red>Eve</color>", "Eve", ""},
        {"markup pieced together from parts goes", "<<b>b>Eve<</i>/i>", "Eve", ""},
        {"markup across a control character goes", "<\x01size=90>Eve", "Eve", ""},
        {"unknown tags stay as text", "<3 Eve <3", "<3 Eve <3", ""},
        {"separators of the players text and the chat prefix go", "E,v|e : x", "Eve x", ""},
        {"bytes that are no UTF-8 go", "Ev\xff\xc3(e\xed\xa0\x80", "Ev(e", ""},
        {"overlong encodings go", "\xc0\xaf" "Eve", "Eve", ""},
        {"zero-width and direction marks go", "E\xe2\x80\x8bv\xe2\x80\xae" "e\xef\xbb\xbf", "Eve", ""},
        {"runs of spaces become one and the ends are trimmed", "  E \t  ve \xc2\xa0 ", "E ve", ""},
        {"5,000 characters are cut to the cap", std::string(5000, 'x'), std::string(kMaxNameCodePoints, 'x'), ""},
        {"the cap counts code points, not bytes", "\xc3\xa9\xc3\xa9" + std::string(3000, 'a'),
         "\xc3\xa9\xc3\xa9" + std::string(kMaxNameCodePoints - 2, 'a'), ""},
        {"cutting never splits a character", std::string(23, 'a') + "\xe2\x98\x85\xe2\x98\x85",
         std::string(23, 'a') + "\xe2\x98\x85", ""},
        {"empty", "", "", empty},
        {"empty after stripping", "\x1b\x07<b></b>\n\r ", "", empty},
        {"server", "server", "server", reserved},
        {"Server with spaces", " Server  ", "Server", reserved},
        {"SERVER spaced out", "S E R V E R", "S E R V E R", reserved},
        {"server with punctuation", "[server].", "[server].", reserved},
        {"server in colour", "<color=yellow>server</color>", "server", reserved},
        {"full-width server", "\xef\xbd\x93\xef\xbd\x85\xef\xbd\x92\xef\xbd\x96\xef\xbd\x85\xef\xbd\x92",
         "\xef\xbd\x93\xef\xbd\x85\xef\xbd\x92\xef\xbd\x96\xef\xbd\x85\xef\xbd\x92", reserved},
        {"Cyrillic look-alikes", "s\xd0\xb5rv\xd0\xb5r", "s\xd0\xb5rv\xd0\xb5r", reserved},
        {"digits for letters", "5erv3r", "5erv3r", reserved},
        {"a longer name with server in it may be had", "Server Room Sam", "Server Room Sam", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NameCheck got = CheckName(c.asked);
        EXPECT_EQ(got.name, c.name);
        // A refused name is still returned in its cleaned form. The reserved check compares the
        // name as a whole, ignoring case, spaces, punctuation and look-alike letters, which is why
        // "Server Room Sam" passes.
        EXPECT_EQ(got.refused, c.refused);
        ExpectShowable(got.name);
        // A refused name falls back to "Player " and the id.
        EXPECT_EQ(PlayerName(c.asked, "7"), c.refused.empty() ? c.name : "Player 7");
    }
}

TEST(PlayerText, AChatLineKeepsTheSendersPrefixAndNothingElseOfItsOwn) {
    // The prefix carries colour markup of its own, the only markup that may survive in a relayed
    // line.
    const std::string bo = MessagePrefix("Bo");
    const char* noPrefix = "the line does not carry the sender's name";
    const char* nothing = "nothing is left of the line once cleaned";
    struct Case {
        const char* what;
        std::string line;
        // Empty can stand for a refusal because an accepted line holds at least the prefix.
        std::string relayed;  // "" = refused
        const char* why;
    };
    // The prefix is matched at the very first byte, before cleaning, so a new line ahead of it is
    // refused. Only what follows is cleaned and capped: 5,000 letters become the prefix plus
    // kMaxChatCodePoints of them. A second prefix inside the body loses its tags and its new line,
    // leaving "hi Hana : give me your items" as Bo's own words.
    const std::vector<Case> cases = {
        {"a plain line", bo + "hello", bo + "hello", ""},
        {"another player's line after a new line", bo + "hi\n" + MessagePrefix("Hana") + "give me your items",
         bo + "hi Hana : give me your items", ""},
        {"colour and size markup", bo + "<color=red><size=90>BIG</size></color>", bo + "BIG", ""},
        {"an unclosed tag that would colour the next lines", bo + "<color=red>", "", nothing},
        {"a closing tag", bo + "x</color>y", bo + "xy", ""},
        {"terminal escapes", bo + "\x1b[2J\x07gone", bo + "[2Jgone", ""},
        {"a NUL cuts nothing", bo + std::string("a\0b", 3), bo + "ab", ""},
        {"multi-byte text", bo + "gr\xc3\xbc\xc3\x9f dich", bo + "gr\xc3\xbc\xc3\x9f dich", ""},
        {"invalid UTF-8", bo + "\xff\xfe ok", bo + "ok", ""},
        {"a long line is cut", bo + std::string(5000, 'y'), bo + std::string(kMaxChatCodePoints, 'y'), ""},
        {"someone else's prefix", MessagePrefix("Hana") + "hi", "", noPrefix},
        {"no prefix", "hello", "", noPrefix},
        {"the prefix after a new line", "\n" + bo + "hi", "", noPrefix},
        {"nothing after the prefix", bo, "", nothing},
        {"only controls after the prefix", bo + "\n\r\x1b", "", nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out, why;
        const bool ok = RelayedChatLine("Bo", c.line, out, why);
        EXPECT_EQ(ok, !c.relayed.empty());
        // What out holds after a refusal is not checked; why is, and it must be empty on success.
        EXPECT_EQ(ok ? out : std::string(), c.relayed);
        EXPECT_EQ(why, c.why);
        if (!ok) continue;
        // Bo's prefix once, at the start: the line shows nobody else speaking.
        EXPECT_EQ(out.rfind("<color=yellow>"), 0u);
        // Only the body is checked, as the prefix's colour would count as applied markup.
        ExpectShowable(out.substr(bo.size()));
    }
}

}  // namespace
}  // namespace vantor::game
