/*
 * Splits scoring between two components: one owns the lists and their synchronised text, the other
 * receives score, death and kill reports and forwards them. Code that changes the lists directly
 * has to call rewritePlayersData afterwards, because only the text is synchronised.
 * FindPlayersManager links the two and can return null, so its result needs a check before use.
 */
#pragma once
// The players list and the score keeper, on the session's shared object. The server counts;
// clients follow the list through one synchronised text.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "game/characters/character_services.h"
#include "game/characters/score_reports.h"
#include "game/players/players_rules.h"
#include "net/network_component.h"

namespace vantor::game {

// A forward declaration is enough for the Ref below; the source file includes the full type.
class GUIKillBadgeManager;

class PlayersManager : public NetworkComponent, public PlayerRoster {
    VANTOR_COMPONENT(PlayersManager, NetworkComponent)
public:
    // The packed form of the two lists below, and the only synchronised member of this class.
    SyncVar<std::string> PlayersData;
    // Teams stay in the order they were first seen, which is also the order of the scoreboard.
    std::vector<std::string> TeamsList;
    std::vector<PlayerData> PlayerList;

    void Awake() override;
    void OnStartClient() override;

    void UpdatePlayerInfo(const std::string& id, int32_t score, int32_t dead, const std::string& name,
                          const std::string& team, const std::string& gameKey, bool isconnected) override;
    void AddPlayer(const std::string& id);
    void AddTeam(const std::string& team);
    void RemovePlayer(const std::string& id) override;
    void AddScore(const std::string& id, int32_t score, int32_t dead);
    // Returns a copy, so changing the result does not change the list.
    PlayerData GetPlayerData(const std::string& ID) const;
    void ClearPlayers();
    void rewritePlayersData();
    void ReadData(const std::string& data);
    void OnDataChanged(const std::string& data);

    static void Reflect(Reflector<PlayersManager>& r) {
        // Ties the text to its change handler, which unpacks it into the lists.
        r.sync("PlayersData", &PlayersManager::PlayersData, &PlayersManager::OnDataChanged);
        r.message("RemovePlayer", static_cast<void (PlayersManager::*)(const std::string&)>(&PlayersManager::RemovePlayer));
    }
};

class ScoreManager : public NetworkComponent, public ScoreReports {
    VANTOR_COMPONENT(ScoreManager, NetworkComponent)
public:
    // May be empty, for instance before a feed exists, so it is tested before each use.
    Ref<GUIKillBadgeManager> guiBadgeManager;

    void Start() override;

    void UpdatePlayerScore(const std::string& id, int32_t score, int32_t dead) override;
    // The amount comes first here and the id second, the reverse of UpdatePlayerScore. AddDead(1,
    // "7") becomes UpdatePlayerScore("7", 0, 1), leaving the score as it was.
    void AddScore(int32_t score, const std::string& id) override { UpdatePlayerScore(id, score, 0); }
    void AddDead(int32_t dead, const std::string& id) override { UpdatePlayerScore(id, 0, dead); }
    void AddKillText(const std::string& killer, const std::string& victim, const std::string& killtype) override;

    static void Reflect(Reflector<ScoreManager>&) {}

private:
    void FindFeed();
};

// The session's players list, or nullptr.
PlayersManager* FindPlayersManager();

}  // namespace vantor::game
