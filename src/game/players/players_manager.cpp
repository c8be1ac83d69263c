/*
 * Keeps the session's players and teams in two lists and mirrors them in one text, PlayersData.
 * Where a player is updated, removed or scored, the lists change first and rewritePlayersData then
 * builds the text from them; OnStartClient and OnDataChanged go the other way and rebuild the
 * lists from the text. ScoreManager reaches the lists through the session object, to add scores on
 * the server and to turn ids into names for the kill feed.
 */
#include "game/players/players_manager.h"

#include <algorithm>

#include "engine/log.h"
#include "engine/world.h"
#include "net/flood_rules.h"
#include "game/core/vantor.h"
#include "game/players/score_screens.h"
#include "game/session/network_sync_object.h"

namespace vantor::game {

// Null while there is no session object or its playersManager is of another type, so callers test
// the result. Both callers here open a World::Scope first.
PlayersManager* FindPlayersManager() {
    NetworkSyncObject* sync = Vantor::NetworkObject();
    return sync ? dynamic_cast<PlayersManager*>(sync->playersManager.get()) : nullptr;
}

// ---- players list ----

void PlayersManager::Awake() {
    NetworkComponent::Awake();
    ClearPlayers();
}

// A joining client gets the text with the session object; unpacked at once, so its lists are
// right before the next change.
void PlayersManager::OnStartClient() {
    if (!isServer()) ReadData(PlayersData.get());
}

// The entry is replaced whole: Score starts again at 0, while the deaths are taken as given. An
// unknown id is added first, so the second search finds an entry.
void PlayersManager::UpdatePlayerInfo(const std::string& id, int32_t, int32_t dead, const std::string& name,
                                      const std::string& team, const std::string&, bool) {
    auto same = [&](const PlayerData& p) { return p.ID == id; };
    if (std::none_of(PlayerList.begin(), PlayerList.end(), same)) AddPlayer(id);
    AddTeam(players_rules::CleanField(team));
    auto it = std::find_if(PlayerList.begin(), PlayerList.end(), same);
    // The names the server has checked pass unchanged; whatever else reaches the list is cleaned too.
    *it = PlayerData{id, 0, players_rules::CleanField(team), dead,
                     players_rules::CleanText(name, players_rules::kMaxNameCodePoints, ",|:")};
    rewritePlayersData();
}

void PlayersManager::AddPlayer(const std::string& id) { PlayerList.push_back(PlayerData{id, 0, "", 0, ""}); }

void PlayersManager::AddTeam(const std::string& team) { players_rules::AddTeam(TeamsList, team); }

void PlayersManager::RemovePlayer(const std::string& id) {
    world().log().info("{} Removed", net::EscapeForLog(id, 64));
    auto it = std::find_if(PlayerList.begin(), PlayerList.end(), [&](const PlayerData& p) { return p.ID == id; });
    if (it == PlayerList.end()) return;
    // TeamsList is left alone, so a team keeps its place after its last player has gone.
    PlayerList.erase(it);
    rewritePlayersData();
}

void PlayersManager::AddScore(const std::string& id, int32_t score, int32_t dead) {
    auto it = std::find_if(PlayerList.begin(), PlayerList.end(), [&](const PlayerData& p) { return p.ID == id; });
    if (it == PlayerList.end()) return;
    // Saturating: counts never wrap, whatever a long session adds up to.
    auto add = [](int32_t a, int32_t b) {
        // Added in 64 bits, where two 32-bit values cannot overflow: 2147483647 + 1 is clamped
        // back to 2147483647.
        const int64_t s = int64_t(a) + int64_t(b);
        return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
    };
    it->Score = add(it->Score, score);
    it->Dead = add(it->Dead, dead);
    rewritePlayersData();
}

// Returns a copy. An unknown id gives an empty record, whose empty Name the kill feed shows as
// "N/A".
PlayerData PlayersManager::GetPlayerData(const std::string& ID) const {
    for (const PlayerData& p : PlayerList)
        if (p.ID == ID) return p;
    return {};
}

void PlayersManager::ClearPlayers() {
    PlayerList.clear();
    TeamsList.clear();
}

void PlayersManager::rewritePlayersData() { PlayersData = players_rules::PlayersText(PlayerList, TeamsList); }

// Both lists are replaced, not merged; a text with fewer than six fields leaves them empty.
void PlayersManager::ReadData(const std::string& data) { players_rules::ReadPlayersText(data, PlayerList, TeamsList); }

void PlayersManager::OnDataChanged(const std::string& data) {
    PlayersData = data;
    ReadData(data);
}

// ---- score keeper ----

void ScoreManager::Start() { FindFeed(); }

void ScoreManager::FindFeed() {
    // Searches only while no feed is held. AddKillText calls this again, so a feed that appears
    // after Start is still found.
    if (!guiBadgeManager) guiBadgeManager = world().FindObjectOfType<GUIKillBadgeManager>();
}

void ScoreManager::UpdatePlayerScore(const std::string& id, int32_t score, int32_t dead) {
    if (!isServer()) return;
    World::Scope scope(world());
    if (PlayersManager* players = FindPlayersManager()) players->AddScore(id, score, dead);
}

void ScoreManager::AddKillText(const std::string& killer, const std::string& victim, const std::string& killtype) {
    FindFeed();
    World::Scope scope(world());
    PlayersManager* players = FindPlayersManager();
    GUIKillBadgeManager* feed = guiBadgeManager.get();
    if (!players || !feed) return;
    feed->PushKillText(players_rules::ShownName(players->GetPlayerData(killer).Name),
                       players_rules::ShownName(players->GetPlayerData(victim).Name), killtype);
}

}  // namespace vantor::game
