// The players text, the kill and chat lines, the scoreboard's order and the chat budget.
#include <gtest/gtest.h>

#include "game/players/players_rules.h"

namespace vantor::game {
namespace {

using namespace players_rules;

TEST(PlayersText, TwoPlayersWithoutTeamsAndOneKillForTheFirst) {
    // The fields are id, score, team, deaths and name, while the text orders its columns as ids,
    // teams, scores, deaths, names and then the list of teams.
    std::vector<PlayerData> players = {{"7", 1, "", 0, "Scout"}, {"9", 0, "", 2, "Bo"}};
    const std::string text = PlayersText(players, {""});
    // The second column, ",,", is two empty teams, one per player. The last, ",", is a team list
    // with one empty name, so it reads back as {""} and not as no teams.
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
        int firstScore;
    } cases[] = {
        {"7,|,|2,|1,|Scout,|,", true, 1, 2},
        {"7,|,|x,|1,|Scout,|,", true, 1, 0},  // a count that does not parse is 0
        {",8,|,,|5,6,|0,0,|,Bo,|,", true, 1, 6},  // an empty id is no player
        {"8,|,|", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start with an old entry, to show that reading clears them even when the
        // text is refused.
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
    // The player's team and the team list are cleaned alike, both to PUPPY, so the player still
    // matches a listed team.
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
    const std::vector<ScoreRow> rows = ScoreboardRows(players, {"", "PUPPY", "KITTY"});
    // A row is a team and an index into players, with -1 for the header. Team order comes from the
    // second argument, so PUPPY precedes KITTY although player 0 is KITTY. The empty team gets no
    // header.
    const std::vector<ScoreRow> want = {
        {"", 3}, {"PUPPY", -1}, {"PUPPY", 1}, {"KITTY", -1}, {"KITTY", 0}, {"KITTY", 2}};
    EXPECT_EQ(rows, want);
}

TEST(ChatBudget, ABurstThenOneASecond) {
    ChatBudget b;
    int taken = 0;
    // All twenty ask at the same instant, so no time passes to refill the budget.
    for (int i = 0; i < 20; ++i) taken += b.Take(10.0) ? 1 : 0;
    EXPECT_EQ(taken, static_cast<int>(ChatBudget::kBurst));
    // Half a second earns too little. The refusal costs nothing, so at 11.01 a whole line has been
    // earned; 0.01 s later it is spent.
    EXPECT_FALSE(b.Take(10.5));
    EXPECT_TRUE(b.Take(11.01));
    EXPECT_FALSE(b.Take(11.02));
    // A quiet minute fills the budget only up to the burst.
    taken = 0;
    for (int i = 0; i < 20; ++i) taken += b.Take(80.0) ? 1 : 0;
    EXPECT_EQ(taken, static_cast<int>(ChatBudget::kBurst));
}

}  // namespace
}  // namespace vantor::game
