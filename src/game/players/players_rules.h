#pragma once
// The players text, kill and chat lines, the scoreboard's row order and the chat budget: pure
// rules, kept apart from the components that use them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/reflect.h"

namespace vantor::game {

// One connected player as the server lists it.
struct PlayerData {
    VANTOR_RECORD(PlayerData)
    std::string ID;
    int32_t Score = 0;
    std::string Team;
    int32_t Dead = 0;
    std::string Name;
    static void Reflect(Reflector<PlayerData>& r) {
        r.field("ID", &PlayerData::ID);
        r.field("Score", &PlayerData::Score);
        r.field("Team", &PlayerData::Team);
        r.field("Dead", &PlayerData::Dead);
        r.field("Name", &PlayerData::Name);
    }
};

namespace players_rules {

// A name or team as the players text can carry it: without its separators "," and "|".
std::string CleanField(std::string_view text);
// Appends `team` unless it is there (the empty team counts like any other).
void AddTeam(std::vector<std::string>& teams, const std::string& team);

// Ids, teams, scores, deaths, names, team list, each value followed by "," and the six fields
// joined by "|". Players with an empty id are left out.
std::string PlayersText(const std::vector<PlayerData>& players, const std::vector<std::string>& teams);
// Rebuilds both lists; a text of fewer than six fields leaves them empty (false).
bool ReadPlayersText(std::string_view text, std::vector<PlayerData>& players, std::vector<std::string>& teams);

// The feed's line: the kill type in orange between the two names.
std::string KillLine(const std::string& killer, const std::string& victim, const std::string& killtype);
// A name for the feed: "N/A" when empty.
std::string ShownName(const std::string& name);
// What a chat message carries: the sender's name in yellow, then the typed text.
std::string MessagePrefix(const std::string& name);
std::string MessageLine(const std::string& name, const std::string& text);

// The scoreboard, top to bottom: for each team in order a header (none for the empty team),
// then that team's players in list order. `player` indexes the players list; -1 for a header.
struct ScoreRow {
    std::string team;
    int player = -1;
    friend bool operator==(const ScoreRow&, const ScoreRow&) = default;
};
std::vector<ScoreRow> ScoreboardRows(const std::vector<PlayerData>& players, const std::vector<std::string>& teams);

// What a peer may call itself and say. Player text is shown by every peer and logged by the
// server, so it keeps none of what would change how the text around it shows.
inline constexpr size_t kMaxNameCodePoints = 24;
inline constexpr size_t kMaxChatCodePoints = 200;

// Well-formed UTF-8 only (other bytes dropped), no control characters (line breaks and tabs
// become spaces; ESC, BEL, NUL, C1, zero-width and direction marks go), none of `dropped`, no
// markup the GUI would apply (<color=..>, <b>, <i>, <size=..> and their closing tags, however
// they are pieced together), runs of spaces made one, trimmed, at most `maxCodePoints`.
std::string CleanText(std::string_view text, size_t maxCodePoints, std::string_view dropped = {});
// Whether a name passes for the server's own: "server" in any case, with any spacing or
// punctuation, in full-width letters or with look-alike letters.
bool IsReservedName(std::string_view name);
// A name as a player may have it: cleaned (also without ",", "|" and ":", which the players
// text and the chat prefix use), at most kMaxNameCodePoints. `refused` says why it cannot be
// had at all ("" = it can).
struct NameCheck {
    std::string name;
    std::string refused;
};
NameCheck CheckName(std::string_view name);
// The name the server gives a player who asked for `asked`: the cleaned one, else "Player <id>".
std::string PlayerName(std::string_view asked, std::string_view id);
// A chat line as it is relayed: the sender's own prefix, then the typed text cleaned. False
// (with `why`) when the line does not start with that prefix or nothing is left to say.
bool RelayedChatLine(std::string_view sender, std::string_view line, std::string& out, std::string& why);

// What one sender may say: a burst, then a steady rate. A message over budget is not relayed.
struct ChatBudget {
    static constexpr double kBurst = 5.0;      // messages at once
    static constexpr double kPerSecond = 1.0;  // refilled per second
    double tokens = kBurst;
    double last = -1.0;
    bool Take(double now);
};

}  // namespace players_rules
}  // namespace vantor::game
