/*
 * Starts, joins and ends sessions, by address or through the match-making service, and spawns
 * characters and objects on the server. An online host or join only sends a request; OnMatchCreate
 * and OnMatchJoined start the session when the answer comes. Problems are left in ConnectProblem,
 * and the reason of a connection closed in play waits in closedReason_ until Update can show it.
 * On the server, the character of a dropped player waits in kept_: RequestSpawnPlayer hands it
 * back to its returning player, or Update destroys it once its time is up.
 */
#include "game/session/game_network.h"

#include "engine/log.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/popup.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/items/item_backpack.h"
#include "game/items/item_data.h"
#include "game/session/network_sync_object.h"
#include "game/session/player_instantiator.h"
#include "game/session/player_manager.h"
#include "game/session/sync_access.h"
#include "nav/nav_mesh.h"

namespace vantor::game {

namespace {

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

std::string MatchText(const net::MatchInfo& m) {
    return "NetworkID:" + std::to_string(m.networkId) + " NodeID:" + std::to_string(m.nodeId) +
           " Domain:" + FormatInt(m.domain) + " Address:" + m.relayAddress + ":" + FormatInt(m.relayPort);
}

}  // namespace

void GameNetwork::Awake() {
    NetworkSession::Awake();
    // Every peer must know the session object's template to make the copy the server spawns.
    if (!NetworkSyncObject.empty()) RegisterSpawnable(NetworkSyncObject);
}

// A TransportFactory wins over localOnly, which counts only when no factory is set. On failure the
// error is logged and left in ConnectProblem, and false tells HostGameSolo to put the connection
// limit back.
bool GameNetwork::StartHostHere(bool localOnly) {
    // A host walks the agents itself, also in a world that was a joined client before.
    nav::NavMeshSystem::Get(world()).settings().buildOnSceneLoad = true;
    // A single player's host takes no port anyone needs and is reachable from this machine only.
    bool ok = TransportFactory ? StartHost(TransportFactory()) : localOnly ? StartLocalHost() : StartHost();
    if (!ok) {
        Debug::LogError("Host could not start: " + lastError());
        ConnectProblem = lastError();
    }
    return ok;
}

bool GameNetwork::StartClientHere() {
    // A joined client follows the server's agents: building the level's navigation would only
    // delay its join.
    nav::NavMeshSystem::Get(world()).settings().buildOnSceneLoad = false;
    bool ok = TransportFactory ? StartClient(TransportFactory()) : StartClient();
    if (!ok) {
        Debug::LogError("Client could not start: " + lastError());
        ConnectProblem = lastError();
    }
    return ok;
}

// Emptying the saved number makes a second call do nothing, so OnStopHost and OnStopServer may
// both run it. With 8 configured, a solo game sets 1 and this brings back 8.
void GameNetwork::RestoreMaxConnections() {
    if (configuredMaxConnections_) maxConnections = *configuredMaxConnections_;
    configuredMaxConnections_.reset();
}

// A selected match comes before the address, the same choice JoinGame makes.
std::string GameNetwork::ConnectTarget() const {
    if (MatchSelected) return "match " + MatchSelected->name;
    return networkAddress + ":" + FormatInt(networkPort);
}

void GameNetwork::OnClientError(const std::string& reason) {
    NetworkSession::OnClientError(reason);
    ConnectProblem = reason;
    // Closed in play (refused character, kick, server stop): the player is told in the menu.
    if (isClientConnected()) {
        closedReason_ = reason;
        // The scene is remembered so that TellWhyClosed can tell when the session has moved on
        // from it.
        closedIn_ = world().activeScene();
        closedWait_ = 2;
    }
}

void GameNetwork::Update() {
    NetworkSession::Update();
    // Runs each frame, before the message: kept characters have a deadline that no event
    // announces.
    ForgetLateKept();
    TellWhyClosed();
}

void GameNetwork::TellWhyClosed() {
    // Waits while there is nothing to tell, the network still runs or a scene is loading. With an
    // offline scene set, the next test also waits for the active scene to change; without one
    // there is no change to wait for.
    if (closedReason_.empty() || isNetworkActive() || world().sceneLoading()) return;
    // In the menu the session goes back to, after its first frame has opened its own panels.
    if (!offlineScene.empty() && world().activeScene() == closedIn_) return;
    // Starting from 2, the first two calls that get this far return and the third shows the popup.
    if (closedWait_-- > 0) return;
    World::Scope scope(world());
    if (Popup* popup = world().FindObjectOfType<Popup>()) {
        const std::string text = "The server closed the connection: " + closedReason_;
        popup->ShowPopup(text);
        world().log().info("told the player: {}", text);
        // Cleared only once a popup was found; until then each frame tries again.
        closedReason_.clear();
    }
}

void GameNetwork::HostGameSolo(const std::string& levelname) {
    World::Scope scope(world());
    ConnectProblem.clear();
    closedReason_.clear();
    sessionScene = levelname;
    MatchSelected.reset();
    // One connection: the host's own client. The configured number comes back when it stops.
    if (!configuredMaxConnections_) configuredMaxConnections_ = maxConnections;
    // The configured number is saved only when none is held yet, so a second solo start before a
    // stop does not save this 1 in its place.
    maxConnections = 1;
    // A failed start puts the limit back here instead of leaving that to the stop callbacks.
    if (!StartHostHere(true)) RestoreMaxConnections();
}

// Hosts on this machine at once when not online. Otherwise it only asks for a match, and the host
// starts in OnMatchCreate. Either way the old problem, close reason and selected match are cleared
// first.
void GameNetwork::HostGame(const std::string& levelname, bool online) {
    World::Scope scope(world());
    ConnectProblem.clear();
    closedReason_.clear();
    sessionScene = levelname;
    MatchSelected.reset();
    if (!online) {
        StartHostHere(false);
    } else {
        net::CreateMatchRequest req;
        req.name = matchName;
        req.size = maxConnections;
        req.advertise = true;
        req.password = HostPassword;
        req.eloScore = 0;
        req.requestDomain = 0;
        CreateMatch(req);  // answers in OnMatchCreate, at once when there is no service
    }
    Debug::Log("Host game Max" + FormatInt(maxConnections));
}

void GameNetwork::OnStopHost() {
    // False empties the table without destroying the characters in it.
    ForgetKept(false);
    RestoreMaxConnections();
}

void GameNetwork::OnStopClient() {
    World::Scope scope(world());
    // The cast gives null when there is no player manager or it is of another type; nothing is
    // saved then.
    if (auto* players = dynamic_cast<PlayerManager*>(Vantor::playerManager.component())) players->SaveOnLeave();
}

// A closing window takes the session down with the world, without the stop callbacks: the
// character is saved here first (a save for the host leaves with the connection's last batch).
void GameNetwork::OnApplicationQuit() {
    // Goes through OnStopClient, so quitting saves in the same way as leaving a session.
    if (isClientActive()) OnStopClient();
}
void GameNetwork::OnStopServer() {
    ForgetKept(false);
    RestoreMaxConnections();
}

void GameNetwork::OnMatchCreate(bool success, const std::string& extendedInfo, const net::MatchInfo& matchInfo) {
    World::Scope scope(world());
    // A success without a network id counts as a failure, since there is no match to host.
    if (success && matchInfo.networkId != 0) {
        Debug::Log("Create match succeeded " + std::to_string(matchInfo.networkId) +
                   " port:" + FormatInt(matchInfo.relayPort) + " domain:" + FormatInt(matchInfo.domain));
        // This start does not pass through StartHostHere, so the setting must be made here as
        // well, or a world that was a client before would keep it off.
        nav::NavMeshSystem::Get(world()).settings().buildOnSceneLoad = true;
        if (!StartHost(matchInfo)) Debug::LogError("Host could not start: " + lastError());
    } else {
        Debug::LogError("Create match failed");
        ConnectProblem = extendedInfo.empty() ? "the match-making service refused the match" : extendedInfo;
    }
}

// Shared by both ways into a match: a public one passes an empty password, a private one what the
// dialog returned.
void GameNetwork::JoinSelected(uint64_t networkId, const std::string& password) {
    net::JoinMatchRequest req;
    req.networkId = networkId;
    req.password = password;
    req.eloScore = 0;
    req.requestDomain = 0;
    JoinMatch(req);  // answers in OnMatchJoined
}

// Without a selected match it connects to the address; a public match is joined at once. A private
// one first asks for the password, and nothing is sent until the dialog is confirmed. Without a
// Popup in the world a private join ends there.
void GameNetwork::JoinGame() {
    World::Scope scope(world());
    ConnectProblem.clear();
    closedReason_.clear();
    if (!MatchSelected) {
        StartClientHere();
        Debug::Log("Connecting to IP : " + networkAddress);
        return;
    }
    if (!MatchSelected->isPrivate) {
        JoinSelected(MatchSelected->networkId, "");
        Debug::Log("Connecting to matchMaker");
        return;
    }
    Debug::Log("Need password");
    Popup* popup = world().FindObjectOfType<Popup>();
    if (!popup) return;
    // The dialog answers later, when this component or the popup may be gone. The callbacks
    // therefore hold Refs and test them, and do nothing for the one that is missing.
    Ref<GameNetwork> self(this);
    Ref<Popup> popupRef(popup);
    // Copied now, so that selecting another match while the dialog is open does not change which
    // one is joined.
    const uint64_t networkId = MatchSelected->networkId;
    auto hideDialog = [popupRef] {
        if (Popup* p = popupRef.get())
            if (PopUpPassword* d = p->PopupPasswordObject.get()) d->object().SetActive(false);
    };
    popup->AskingPassword(
        "",
        [self, popupRef, networkId, hideDialog] {
            std::string password;
            if (Popup* p = popupRef.get())
                if (PopUpPassword* d = p->PopupPasswordObject.get()) password = d->Password;
            // The password has been read by now, so hiding the dialog cannot affect it.
            hideDialog();
            if (GameNetwork* n = self.get()) n->JoinSelected(networkId, password);
        },
        [self, hideDialog] {
            if (GameNetwork* n = self.get()) {
                // Cancelling also drops the selection, so the next JoinGame goes to the address
                // unless a match is selected again.
                n->Disconnect();
                n->MatchSelected.reset();
            }
            hideDialog();
        });
}

void GameNetwork::OnMatchJoined(bool success, const std::string& extendedInfo, const net::MatchInfo& matchInfo) {
    World::Scope scope(world());
    Debug::Log(std::string("Connecting success ") + TrueFalse(success) + " " + extendedInfo + " " +
               MatchText(matchInfo));
    if (success) {
        // The counterpart of the setting in OnMatchCreate: this start does not pass through
        // StartClientHere, which would otherwise turn the building off.
        nav::NavMeshSystem::Get(world()).settings().buildOnSceneLoad = false;
        if (!StartClient(matchInfo)) Debug::LogError("Client could not start: " + lastError());
        Debug::Log("Connected!");
        return;
    }
    // The service's own words are preferred; the fixed text stands in when it gave none, so
    // ConnectProblem is not left empty.
    ConnectProblem = extendedInfo.empty() ? "the match could not be joined" : extendedInfo;
    if (Popup* popup = world().FindObjectOfType<Popup>()) {
        Ref<GameNetwork> self(this);
        popup->Asking("Connecting failed: " + ConnectProblem, nullptr, [self] {
            if (GameNetwork* n = self.get()) n->Disconnect();
        });
    }
}

void GameNetwork::FindInternetMatch() {
    World::Scope scope(world());
    // Emptied before asking, so an old list is not taken for the new answer. An unset response
    // means no answer or a failed one; a set but empty list means that the service found no
    // matches.
    MatchListResponse.reset();
    net::ListMatchesRequest req;
    req.page = 0;
    req.pageSize = 50;
    req.nameFilter = HostNameFillter;
    req.includePrivate = true;
    req.eloScore = 0;
    req.requestDomain = 0;
    ListMatches(req);  // starts the match-making client; answers in OnMatchList
}

void GameNetwork::OnMatchList(bool success, const std::string& extendedInfo,
                              const std::vector<net::MatchSummary>& matchList) {
    World::Scope scope(world());
    if (!success) {
        MatchListResponse.reset();
        ConnectProblem = extendedInfo.empty() ? "the match-making service is unreachable" : extendedInfo;
        Debug::LogError("Couldn't connect to match maker");
        return;
    }
    // Stored before the test for an empty list, so that "no matches" can be told from "no answer".
    MatchListResponse = matchList;
    if (matchList.empty()) {
        Debug::Log("No matches in requested room!");
        return;
    }
    Debug::Log("Server lists ");
    for (const auto& m : matchList)
        Debug::Log("Game " + m.name + " " + FormatInt(m.currentSize) + "/" + FormatInt(m.maxSize) + " (Private)" +
                   TrueFalse(m.isPrivate));
}

void GameNetwork::GameSelected(const net::MatchSummary& match) {
    World::Scope scope(world());
    Debug::Log("Select Game");
    // Keeps a copy of the match, which does not depend on the list it was picked from and outlasts
    // the next FindInternetMatch.
    MatchSelected = match;
    if (match.isPrivate) Debug::Log("Is private ");
}

// Switching off goes in order: the match connection is dropped while the match maker still runs,
// then that is stopped, and the match info is forgotten last because its ids are needed for the
// drop.
void GameNetwork::GetStartMatchMaker(bool active) {
    World::Scope scope(world());
    if (active) {
        StartMatchMaker();
        return;
    }
    const net::MatchInfo& info = matchInfo();
    if (info.networkId != 0 && info.nodeId != 0) DropMatchConnection(info.networkId);
    StopMatchMaker();
    ForgetMatchInfo();
}

void GameNetwork::Disconnect() {
    World::Scope scope(world());
    // Cleared so that a later JoinGame does not go back to the match just left.
    MatchSelected.reset();
    Stop();
}

void GameNetwork::OnServerReady(NetworkConnection& conn) {
    World::Scope scope(world());
    if (isServerActive()) {
        Debug::Log("Server is Initialized!");
        // This runs for each connection that becomes ready, so the test for an existing session
        // object keeps it to one per session.
        if (!NetworkSyncObject.empty() && !Vantor::NetworkObject())
            SpawnTemplate(NetworkSyncObject, Vec3(0, 0, 0), QuatIdentity());
    }
    // Called last, so the session object has been spawned before the base class deals with the new
    // connection.
    NetworkSession::OnServerReady(conn);
}

// The position is not used: the spawner is given the spawn point instead. Gives null when this is
// not the server, no PlayerInstantiator is set or it makes no character. A character taken back
// keeps what it had; apart from the ID, the name, team and other arguments serve new characters
// only.
SceneObject* GameNetwork::RequestSpawnPlayer(const Vec3&, const std::string& connectid, const std::string& userid,
                                             const std::string& usename, int characterindex,
                                             const std::string& characterkey, const std::string& team,
                                             int spawnpoint, NetworkConnection* conn) {
    if (!isServerActive()) return nullptr;
    World::Scope scope(world());
    auto* spawner = dynamic_cast<PlayerInstantiator*>(Vantor::playerManager.component());
    if (!spawner) return nullptr;
    if (SceneObject* back = TakeOverCharacter(characterkey, conn)) {
        // The character still carries the id of its old connection, so it gets the new one before
        // it is handed over.
        SetSyncedValue<std::string>(GetComponentByTypeName(*back, "CharacterSystem"), "ID", connectid);
        // conn cannot be null here: WhatCouldTakeOver finds nothing for a null connection.
        ReplacePlayerForConnection(*conn, *back);
        Debug::Log("Player " + connectid + " takes its character back, key " + characterkey);
        return back;
    }
    SceneObject* character =
        spawner->InstantiatePlayer(connectid, userid, usename, characterkey, characterindex, team, spawnpoint);
    if (!character) return nullptr;
    SetSyncedValue<std::string>(GetComponentByTypeName(*character, "CharacterSystem"), "ID", connectid);
    // Without a connection the character is still spawned, but as no connection's player.
    if (conn) ReplacePlayerForConnection(*conn, *character);
    else Spawn(*character);
    Debug::Log("Spawn player " + connectid + " info " + FormatInt(characterindex) + " key " +
               net::EscapeForLog(characterkey, 64));
    return character;
}

// Keeps the character of a player whose link broke, if it has a key to be found by again. A
// KeepDroppedFor of 0 turns this off, and the disconnect then goes straight to the base class.
void GameNetwork::OnServerDisconnect(NetworkConnection& conn) {
    SceneObject* p = conn.playerObject();
    auto* c = p ? p->GetComponent<CharacterSystem>() : nullptr;
    // A player that left on purpose, or whose link closed for a reason of the session's own
    // (kicked, refused), is not waited for.
    if (c && KeepDroppedFor > 0 && !conn.left() && !conn.closeReason().empty() && !c->CharacterKey.get().empty() &&
        isServerActive()) {
        World::Scope scope(world());
        // Must come before the base call below, so that the character is no longer this
        // connection's player when the base class handles the disconnect.
        ReleasePlayerForConnection(conn);
        kept_[c->CharacterKey.get()] =
            Kept{Ref<SceneObject>(p), world().clock().realtimeSinceStartup() + KeepDroppedFor, conn.address()};
        world().log().info("connection {} dropped ({}); its character '{}' waits {} s for it to come back",
                           conn.connectionId(), conn.closeReason(), c->UserName.get(), FormatFloat(KeepDroppedFor));
    }
    NetworkSession::OnServerDisconnect(conn);
}

// Looks first among the kept characters, then among connections that have gone silent. `from` is
// null for a kept character and otherwise names the connection that still holds it. Nothing is
// changed here, so MayTakeOver can ask without side effects.
GameNetwork::TakeOver GameNetwork::WhatCouldTakeOver(const std::string& characterKey,
                                                     const NetworkConnection* conn) const {
    if (characterKey.empty() || !conn) return {};
    // Every peer sees the keys of the characters: a key alone proves nothing, the address must match too.
    if (auto it = kept_.find(characterKey); it != kept_.end() && it->second.address == conn->address()) {
        SceneObject* kept = it->second.character.get();
        // A kept character may have been destroyed while it waited; the search then goes on among
        // the connections.
        if (kept && !kept->destroyed()) return {kept, nullptr};
    }
    // Its player is back before this server noticed the old link went: the new connection wins, but
    // only over a link gone silent; one still playing keeps its character (a second copy is refused).
    const double now = world().clock().realtimeSinceStartup();
    for (NetworkConnection* other : connections()) {
        // Passes over the asking connection itself, the host's own link and links from other
        // addresses.
        if (other == conn || other->isLocal() || other->address() != conn->address()) continue;
        // Skips a link heard from less than kSilentBeforeTakeOver seconds ago, as its player is
        // still there.
        if (now - other->lastHeardAt() < kSilentBeforeTakeOver) continue;
        SceneObject* p = other->playerObject();
        auto* c = p ? p->GetComponent<CharacterSystem>() : nullptr;
        if (c && c->CharacterKey.get() == characterKey) return {p, other};
    }
    return {};
}

bool GameNetwork::MayTakeOver(const std::string& characterKey, const NetworkConnection* conn) const {
    return WhatCouldTakeOver(characterKey, conn).character != nullptr;
}

SceneObject* GameNetwork::TakeOverCharacter(const std::string& characterKey, NetworkConnection* conn) {
    const TakeOver t = WhatCouldTakeOver(characterKey, conn);
    if (!t.character) return nullptr;
    if (!t.from) {
        // Taken out of the table, or ForgetLateKept would destroy the character at its old
        // deadline while its player is using it.
        kept_.erase(characterKey);
        return t.character;
    }
    world().log().info("connection {} comes back as the character of connection {}, which is closed",
                       conn->connectionId(), t.from->connectionId());
    // Released before the kick, so the character no longer belongs to the old connection when that
    // one closes.
    ReleasePlayerForConnection(*t.from);
    Kick(*t.from, "replaced by a new connection of the same character");
    return t.character;
}

// The kept characters whose players did not come back in time go.
void GameNetwork::ForgetLateKept() {
    if (kept_.empty()) return;
    const double now = world().clock().realtimeSinceStartup();
    for (auto it = kept_.begin(); it != kept_.end();) {
        SceneObject* c = it->second.character.get();
        // With KeepDroppedFor at 30, a drop at second 100 is kept while the time is below 130 and
        // let go from 130 on.
        if (c && !c->destroyed() && now < it->second.until) {
            ++it;
            continue;
        }
        // A character already gone needs no Destroy, and only a running server may do it; the
        // entry is removed in each of these cases.
        if (c && !c->destroyed() && isServerActive()) {
            world().log().info("the dropped player of character key {} did not come back", it->first);
            Destroy(*c);
        }
        // erase returns the next entry, so the iterator is advanced by hand only for entries that
        // stay.
        it = kept_.erase(it);
    }
}

void GameNetwork::ForgetKept(bool destroy) {
    if (destroy && isServerActive())
        for (auto& [key, k] : kept_)
            if (SceneObject* c = k.character.get(); c && !c->destroyed()) Destroy(*c);
    kept_.clear();
}

// The shared path of the three spawn requests. Gives null when this is not the server, the
// template is empty or the copy cannot be made. `setup` runs before Spawn, so the object already
// has its values when it is announced to the peers.
SceneObject* GameNetwork::SpawnCopy(const TemplateRef& gameobj, const Vec3& position, const Quat& rotation,
                                    const std::function<void(SceneObject&)>& setup) {
    if (!isServerActive() || gameobj.empty()) return nullptr;
    SceneObject* obj = nullptr;
    try {
        obj = &world().Instantiate(gameobj, position, rotation);
    } catch (const std::exception& e) {
        // A template that cannot be instantiated costs only this one object: the error is logged
        // and the caller gets null.
        Debug::LogError(e.what());
        return nullptr;
    }
    if (setup) setup(*obj);
    RegisterSpawnable(gameobj);
    // An identity without an asset id gets the template's path, the template registered just
    // above; an id already set is kept.
    if (NetworkIdentity* id = obj->GetComponent<NetworkIdentity>(); id && id->assetId.empty()) id->assetId = gameobj.path;
    Spawn(*obj);
    return obj;
}

SceneObject* GameNetwork::RequestSpawnObject(const TemplateRef& gameobj, const Vec3& position, const Quat& rotation) {
    return SpawnCopy(gameobj, position, rotation, nullptr);
}

SceneObject* GameNetwork::RequestSpawnItem(const TemplateRef& gameobj, int numtag, int num, const Vec3& position,
                                           const Quat& rotation) {
    // Capturing by reference works because SpawnCopy calls the function before it returns and does
    // not keep it.
    return SpawnCopy(gameobj, position, rotation, [&](SceneObject& obj) {
        if (ItemData* item = obj.GetComponent<ItemData>()) item->SetupDrop(numtag, num);
    });
}

SceneObject* GameNetwork::RequestSpawnBackpack(const TemplateRef& gameobj, const std::string& backpackdata,
                                               const Vec3& position, const Quat& rotation) {
    return SpawnCopy(gameobj, position, rotation, [&](SceneObject& obj) {
        // A template without an ItemBackpack is still spawned, just without the contents.
        if (ItemBackpack* bag = obj.GetComponent<ItemBackpack>()) bag->SetDropItem(backpackdata);
    });
}

}  // namespace vantor::game
