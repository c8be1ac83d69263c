/*
 * Packs the players and teams into one text and reads it back, orders the scoreboard, and cleans
 * what peers type before others see it. No state is kept here apart from the fields of each
 * ChatBudget. CleanText is the base of the second half: CheckName runs it before testing for a
 * reserved name, PlayerName falls back when that check refuses, and RelayedChatLine runs it on the
 * part after the sender's prefix. Folded serves only the comparison with the reserved name, never
 * what is shown.
 */
#include "game/players/players_rules.h"

#include <algorithm>

#include "engine/text.h"
#include "net/flood_rules.h"

namespace vantor::game::players_rules {

// Works byte by byte, yet cannot split a UTF-8 character: the bytes of a multi-byte one are all
// 0x80 or above.
std::string CleanField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ',' && c != '|') out += c;
    return out;
}

void AddTeam(std::vector<std::string>& teams, const std::string& team) {
    if (std::find(teams.begin(), teams.end(), team) == teams.end()) teams.push_back(team);
}

std::string PlayersText(const std::vector<PlayerData>& players, const std::vector<std::string>& teams) {
    std::string ids, teamOf, scores, deaths, names, list;
    for (const PlayerData& p : players) {
        // ReadPlayersText skips empty ids, so such a player could not be read back.
        if (p.ID.empty()) continue;
        ids += CleanField(p.ID) + ",";
        teamOf += CleanField(p.Team) + ",";
        scores += FormatInt(p.Score) + ",";
        deaths += FormatInt(p.Dead) + ",";
        names += CleanField(p.Name) + ",";
    }
    for (const std::string& t : teams) list += CleanField(t) + ",";
    // Player "7" of team "A" with score 2, 1 death and the name "Bo", and the team list "A", give
    // "7,|A,|2,|1,|Bo,|A,".
    return ids + "|" + teamOf + "|" + scores + "|" + deaths + "|" + names + "|" + list;
}

bool ReadPlayersText(std::string_view text, std::vector<PlayerData>& players, std::vector<std::string>& teams) {
    players.clear();
    teams.clear();
    const std::vector<std::string> parts = Split(text, '|');
    if (parts.size() < 6) return false;
    std::vector<std::vector<std::string>> f;
    for (size_t i = 0; i < 6; ++i) f.push_back(Split(parts[i], ','));
    // A field with fewer values than there are ids gives an empty string instead of a read past
    // its end.
    auto at = [&](size_t field, size_t i) -> std::string { return i < f[field].size() ? f[field][i] : std::string(); };
    for (size_t i = 0; i < f[0].size(); ++i) {
        // The index still advances, so the other fields stay lined up with their ids.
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

// Teams "" and "A" with player 0 in "A" and player 1 in "" give ("", 1), ("A", -1), ("A", 0). A
// player gets a row only if its team is in `teams`; UpdatePlayerInfo keeps that so by adding the
// team along with the player.
std::vector<ScoreRow> ScoreboardRows(const std::vector<PlayerData>& players, const std::vector<std::string>& teams) {
    std::vector<ScoreRow> rows;
    for (const std::string& team : teams) {
        if (!team.empty()) rows.push_back({team, -1});
        for (size_t i = 0; i < players.size(); ++i)
            if (players[i].Team == team) rows.push_back({team, static_cast<int>(i)});
    }
    return rows;
}

namespace {

bool IsSpace(int32_t cp) {
    return cp == ' ' || cp == '\n' || cp == '\r' || cp == '\t' || cp == '\v' || cp == '\f' || cp == 0x85 ||
           cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// What the GUI's markup takes for a tag between "<" and ">": a name it knows, with or without a
// value, opening or closing.
bool IsTagBody(std::string_view body) {
    // "/color" and "color=red" both come down to "color"; "bold" matches no name and is kept as
    // text.
    if (!body.empty() && body[0] == '/') body.remove_prefix(1);
    const std::string name = ToLower(body.substr(0, body.find('=')));
    return name == "color" || name == "b" || name == "i" || name == "size";
}

// `out` has just had a ">" appended: drops the tag it ends, if any. A tag's body runs from a
// "<" to the first ">" after it, so only the "<" since the previous kept ">" can start one.
void DropTagEndingHere(std::string& out, size_t since) {
    // Tries each "<" from the left, as an earlier one may not open a tag. In "<<b>b>" the first
    // ">" ends "<b>", which leaves "<"; the following "b>" then completes a new "<b>", which goes
    // too.
    for (size_t j = out.find('<', since); j != std::string::npos && j + 1 < out.size(); j = out.find('<', j + 1)) {
        if (IsTagBody(std::string_view(out).substr(j + 1, out.size() - j - 2))) {
            out.resize(j);
            return;
        }
    }
}

// For look-alike names: ASCII letters and digits lowercased, full-width forms and a few
// Cyrillic and Greek look-alikes as the Latin letter they pass for; everything else left out.
std::string Folded(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        int32_t cp = net::NextCodePoint(text, pos);
        // Done before the switch, so a full-width digit is also read as its look-alike: 0xFF15
        // becomes '5' and then 's'.
        if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;  // full-width ASCII
        switch (cp) {
            case 0x0435: case 0x0415: case 0x03B5: case 0x0395: cp = 'e'; break;
            case 0x0455: case 0x0405: cp = 's'; break;
            case 0x0433: case 0x0413: cp = 'r'; break;
            case 0x03BD: case 0x0474: case 0x0475: cp = 'v'; break;
            // With these and the '3' below, "$3rv3r" folds to "server".
            case '5': case '$': cp = 's'; break;
            case '3': cp = 'e'; break;
            default: break;
        }
        if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
        if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) out += static_cast<char>(cp);
    }
    return out;
}

}  // namespace

// Builds the result in one pass, dropping each tag as its ">" arrives, then cuts to length. Input
// beyond maxCodePoints * 64 + 64 bytes is not read, 1600 bytes for a name of 24, which bounds the
// work on a huge text.
std::string CleanText(std::string_view text, size_t maxCodePoints, std::string_view dropped) {
    // Whatever could be left of more than this is cut anyway.
    text = text.substr(0, std::min(text.size(), maxCodePoints * 64 + 64));
    std::string out;
    size_t sinceClose = 0;  // in `out`: just past the last ">" kept
    bool space = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t at = pos;
        const int32_t cp = net::NextCodePoint(text, pos);
        // A negative value marks bytes that are not well-formed. The loop relies on NextCodePoint
        // moving pos forward in that case too.
        if (cp < 0) continue;
        if (IsSpace(cp)) {
            // Only noted here and written before the next kept character, so leading and trailing
            // spaces vanish and a run becomes one.
            space = true;
            continue;
        }
        // Tested after the spaces, so a line break or tab separates words instead of vanishing.
        if (net::IsControlCodePoint(cp)) continue;
        if (cp < 0x80 && dropped.find(static_cast<char>(cp)) != std::string_view::npos) continue;
        // The test of the last character matters after a dropped tag: "a <b> c" is down to "a "
        // when the second space comes, and ends as "a c".
        if (space && !out.empty() && out.back() != ' ') out += ' ';
        space = false;
        out.append(text.substr(at, pos - at));
        if (cp == '>') {
            const size_t before = out.size();
            DropTagEndingHere(out, sinceClose);
            // An unchanged size means the ">" was kept. A tag's body holds no ">", so later tags
            // can only start after it.
            if (out.size() == before) sinceClose = out.size();
        }
    }
    // At most maxCodePoints, cut on a code point's boundary.
    size_t count = 0, cut = 0;
    // Counted once the markup is gone, so dropped tags do not use up the limit.
    for (pos = 0; pos < out.size() && count < maxCodePoints; ++count) net::NextCodePoint(out, pos);
    cut = pos;
    out.resize(cut);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool IsReservedName(std::string_view name) { return Folded(name) == "server"; }

NameCheck CheckName(std::string_view name) {
    NameCheck c;
    c.name = CleanText(name, kMaxNameCodePoints, ",|:");
    if (c.name.empty()) c.refused = "nothing is left of it once cleaned";
    else if (IsReservedName(c.name)) c.refused = "it passes for the server's own";
    return c;
}

std::string PlayerName(std::string_view asked, std::string_view id) {
    NameCheck c = CheckName(asked);
    return c.refused.empty() ? c.name : "Player " + std::string(id);
}

bool RelayedChatLine(std::string_view sender, std::string_view line, std::string& out, std::string& why) {
    const std::string prefix = MessagePrefix(std::string(sender));
    // A line shorter than the prefix simply compares unequal. Past this test the line is at least
    // as long as the prefix, which the substr below needs.
    if (line.substr(0, prefix.size()) != prefix) {
        why = "the line does not carry the sender's name";
        return false;
    }
    // Only the typed part is cleaned: the prefix has colour tags of its own, which CleanText would
    // remove.
    const std::string text = CleanText(line.substr(prefix.size()), kMaxChatCodePoints);
    if (text.empty()) {
        why = "nothing is left of the line once cleaned";
        return false;
    }
    out = prefix + text;
    return true;
}

bool ChatBudget::Take(double now) {
    // Five messages at second 10 empty the budget and a sixth is refused. A try at 10.5 finds 0.5
    // tokens and is refused, one at 11 finds 1 and passes. The first call refills nothing, as
    // `last` is still negative.
    if (last >= 0.0 && now > last) tokens = std::min(kBurst, tokens + (now - last) * kPerSecond);
    // Never moves back, so a clock that jumps back cannot refill the same span twice.
    last = std::max(last, now);
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

}  // namespace vantor::game::players_rules
