#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "net/matchmaking_client.h"
#include "net/network_session.h"

namespace vantor::game {

// The game's session manager: single-player, LAN and internet hosts, joining by address or from
// the match list, the session's shared object and the server-side spawn operations.
class GameNetwork : public NetworkSession {
    VANTOR_COMPONENT(GameNetwork, NetworkSession)
public:
    std::optional<std::vector<net::MatchSummary>> MatchListResponse;
    std::optional<net::MatchSummary> MatchSelected;
    TemplateRef NetworkSyncObject;  // the session object's template
    std::string HostPassword;
    std::string HostNameFillter;
    // What made the last host, join or match request fail ("" while none has): shown by the
    // connecting screen and the failure popup.
    std::string ConnectProblem;

    // Seconds the server keeps the character of a player whose link was lost, so that the
    // player coming back (the same character key) takes it over instead of getting a new one.
    float KeepDroppedFor = 60.0f;

    // Where hosts and clients get their transport; none means ENet on the configured address.
    std::function<std::unique_ptr<net::Transport>()> TransportFactory;

    void Awake() override;
    void Update() override;

    void HostGameSolo(const std::string& levelname);
    void HostGame(const std::string& levelname, bool online);
    void JoinGame();
    void FindInternetMatch();
    void GameSelected(const net::MatchSummary& match);
    void GetStartMatchMaker(bool active);
    void Disconnect();

    // Where the coming join goes: "HOST:PORT" or "match NAME".
    std::string ConnectTarget() const;

    void OnServerReady(NetworkConnection& conn) override;
    void OnServerDisconnect(NetworkConnection& conn) override;
    // Characters kept for players whose link was lost (server).
    size_t keptCharacters() const { return kept_.size(); }
    // Whether a connection asking for the character of that key would take it over (a character
    // kept after its player's link was lost, or one whose link went silent, from the same address).
    bool MayTakeOver(const std::string& characterKey, const NetworkConnection* conn) const;
    // Seconds an older link must have been silent before a new connection may take its character.
    static constexpr double kSilentBeforeTakeOver = 2.0;
    void OnClientError(const std::string& reason) override;
    void OnStopHost() override;
    void OnStopServer() override;
    // Leaving the session, however it ends on this side: the local player's character is saved
    // before its objects go.
    void OnStopClient() override;
    void OnApplicationQuit() override;
    void OnMatchCreate(bool success, const std::string& extendedInfo, const net::MatchInfo& matchInfo) override;
    void OnMatchList(bool success, const std::string& extendedInfo,
                     const std::vector<net::MatchSummary>& matchList) override;
    void OnMatchJoined(bool success, const std::string& extendedInfo, const net::MatchInfo& matchInfo) override;

    // Server-side spawns; each returns the created object (nullptr when not a server).
    SceneObject* RequestSpawnPlayer(const Vec3& position, const std::string& connectid, const std::string& userid,
                                    const std::string& usename, int characterindex, const std::string& characterkey,
                                    const std::string& team, int spawnpoint, NetworkConnection* conn);
    SceneObject* RequestSpawnObject(const TemplateRef& gameobj, const Vec3& position, const Quat& rotation);
    SceneObject* RequestSpawnItem(const TemplateRef& gameobj, int numtag, int num, const Vec3& position,
                                  const Quat& rotation);
    SceneObject* RequestSpawnBackpack(const TemplateRef& gameobj, const std::string& backpackdata,
                                      const Vec3& position, const Quat& rotation);

    void AddSpawnableTemplate(const TemplateRef& t) { RegisterSpawnable(t); }

    static void Reflect(Reflector<GameNetwork>& r) {
        r.field("NetworkSyncObject", &GameNetwork::NetworkSyncObject);
        r.field("HostPassword", &GameNetwork::HostPassword);
        r.field("HostNameFillter", &GameNetwork::HostNameFillter);
        r.field("KeepDroppedFor", &GameNetwork::KeepDroppedFor);
        r.message("JoinGame", &GameNetwork::JoinGame);
        r.message("FindInternetMatch", &GameNetwork::FindInternetMatch);
        r.message("Disconnect", &GameNetwork::Disconnect);
    }

private:
    void ForgetLateKept();
    void TellWhyClosed();
    bool StartHostHere(bool localOnly);
    bool StartClientHere();
    void JoinSelected(uint64_t networkId, const std::string& password);
    SceneObject* SpawnCopy(const TemplateRef& gameobj, const Vec3& position, const Quat& rotation,
                           const std::function<void(SceneObject&)>& setup);
    void RestoreMaxConnections();
    // The character of this key, kept after a drop or still held by an older connection (which is
    // closed: its player has come back on a new one); null when there is none.
    SceneObject* TakeOverCharacter(const std::string& characterKey, NetworkConnection* conn);
    struct TakeOver {
        SceneObject* character = nullptr;
        NetworkConnection* from = nullptr;  // the older connection holding it (null: kept after a drop)
    };
    TakeOver WhatCouldTakeOver(const std::string& characterKey, const NetworkConnection* conn) const;
    void ForgetKept(bool destroy);

    struct Kept {
        Ref<SceneObject> character;
        double until = 0;
        std::string address;  // of the dropped connection: only that address takes it back
    };
    std::map<std::string, Kept> kept_;  // by character key

    std::optional<int> configuredMaxConnections_;
    // Why the server closed a session this client was playing in, until a popup has shown it.
    std::string closedReason_;
    std::string closedIn_;  // the scene it was closed in
    int closedWait_ = 0;
};

}  // namespace vantor::game
