/*
 * Holds the text format of the players list, the scoreboard order, the chat and kill lines and the
 * chat budget, with no access to the world. PlayersText and ReadPlayersText are a pair: six parts
 * split by "|", each a comma-separated column, with the same index meaning the same player in the
 * first five. CleanField strips both separators from the fields on writing, so a name cannot shift
 * the columns.
 */
#include "game/players/players_rules.h"

#include <algorithm>

#include "engine/text.h"

namespace vantor::game::players_rules {

// Removes the separators rather than escaping them: "A,B|C" becomes "ABC".
std::string CleanField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ',' && c != '|') out += c;
    return out;
}

// Keeps the first-seen order and ignores repeats. An empty team name is accepted like any other.
void AddTeam(std::vector<std::string>& teams, const std::string& team) {
    if (std::find(teams.begin(), teams.end(), team) == teams.end()) teams.push_back(team);
}

// Player "7" named Bo in team Red with score 3 and one death gives "7,|Red,|3,|1,|Bo,|Red,".
std::string PlayersText(const std::vector<PlayerData>& players, const std::vector<std::string>& teams) {
    std::string ids, teamOf, scores, deaths, names, list;
    for (const PlayerData& p : players) {
        if (p.ID.empty()) continue;
        ids += CleanField(p.ID) + ",";
        teamOf += CleanField(p.Team) + ",";
        scores += FormatInt(p.Score) + ",";
        deaths += FormatInt(p.Dead) + ",";
        names += CleanField(p.Name) + ",";
    }
    for (const std::string& t : teams) list += CleanField(t) + ",";
    return ids + "|" + teamOf + "|" + scores + "|" + deaths + "|" + names + "|" + list;
}

// Both lists are cleared first, so a text with fewer than six parts returns false and leaves them
// empty.
bool ReadPlayersText(std::string_view text, std::vector<PlayerData>& players, std::vector<std::string>& teams) {
    players.clear();
    teams.clear();
    const std::vector<std::string> parts = Split(text, '|');
    if (parts.size() < 6) return false;
    std::vector<std::vector<std::string>> f;
    for (size_t i = 0; i < 6; ++i) f.push_back(Split(parts[i], ','));
    // A column shorter than the ids yields an empty string instead of reading past its end.
    auto at = [&](size_t field, size_t i) -> std::string { return i < f[field].size() ? f[field][i] : std::string(); };
    for (size_t i = 0; i < f[0].size(); ++i) {
        if (f[0][i].empty()) continue;
        players.push_back({f[0][i], ToInt(at(2, i)), at(1, i), ToInt(at(3, i)), at(4, i)});
    }
    for (const std::string& t : f[5]) AddTeam(teams, t);
    return true;
}

std::string KillLine(const std::string& killer, const std::string& victim, const std::string& killtype) {
    return killer + " <color='#FF9900'>" + killtype + "</color> " + victim;
}

std::string ShownName(const std::string& name) { return name.empty() ? "N/A" : name; }

std::string MessagePrefix(const std::string& name) { return "<color=yellow>" + name + " : </color>"; }

std::string MessageLine(const std::string& name, const std::string& text) { return MessagePrefix(name) + text; }

// A row with -1 is a team heading; other rows hold an index into `players`, valid only while that
// list is unchanged. With Bo in Red, Al in Blue and Cy in Red, the numbers are -1, 0, 2 for Red
// and -1, 1 for Blue. A player whose team is not listed gets no row, and an empty team gets no
// heading.
std::vector<ScoreRow> ScoreboardRows(const std::vector<PlayerData>& players, const std::vector<std::string>& teams) {
    std::vector<ScoreRow> rows;
    for (const std::string& team : teams) {
        if (!team.empty()) rows.push_back({team, -1});
        for (size_t i = 0; i < players.size(); ++i)
            if (players[i].Team == team) rows.push_back({team, static_cast<int>(i)});
    }
    return rows;
}

// A token bucket: time since the last call refills it up to kBurst, and each message costs one
// token. A negative `last` means no earlier call, so nothing is refilled then. `last` never moves
// back, so a clock that does cannot earn the same time twice.
bool ChatBudget::Take(double now) {
    if (last >= 0.0 && now > last) tokens = std::min(kBurst, tokens + (now - last) * kPerSecond);
    last = std::max(last, now);
    // A refused message costs nothing, and the partial refill is kept for the next try.
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

}  // namespace vantor::game::players_rules
