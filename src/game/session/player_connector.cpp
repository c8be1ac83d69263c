/*
 * Carries a joining player from connection to character. On the owning client it derives an id
 * from the network id, reports the player's details to the server, then asks for a character,
 * either after a delay or on request. The Cmd methods are the server's end: they check that the id
 * sent belongs to this connector, clean the name, and hand the spawn to GameNetwork. The connector
 * is temporary, and an accepted spawn request ends with its object destroyed. ConnectID ties the
 * two halves together, so it must be set before a spawn is sent.
 */
#include "game/session/player_connector.h"

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_manager.h"
#include "game/characters/character_services.h"
#include "game/characters/character_system.h"
#include "game/core/game_manager.h"
#include "game/core/vantor.h"
#include "game/players/players_rules.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "game/session/player_manager.h"
#include "net/network_identity.h"
#include "net/network_session.h"

namespace vantor::game {

// Starts the automatic spawn delay that Update measures from timetmp.
void PlayerConnector::Start() { timetmp = world().clock().time(); }

void PlayerConnector::OnStartLocalPlayer() { GetNetID(); }

// The id is the network id in decimal: network id 7 gives ConnectID "7", which the server compares
// with its own text of the same number in IdIsOwn. With no active client session nothing is set or
// sent, and Update stays idle while ConnectID is empty.
void PlayerConnector::GetNetID() {
    NetworkSession* s = session();
    if (!s || !s->isClientActive()) return;
    World::Scope scope(world());
    NetID = netId();
    ConnectID = std::to_string(NetID);
    GameManager* gm = Vantor::gameManager.get();
    // Without a GameManager the name and team go out empty, and the server still receives the id.
    Command(&PlayerConnector::CmdTellServerMyInfo, ConnectID.get(), gm ? gm->UserName : std::string(),
            gm ? gm->Team : std::string(), Vantor::GameKeyVersion.get());
}

void PlayerConnector::Update() {
    // Remote copies of the connector stop here, as does a local one that has no id yet; a spawn
    // sent with an empty id would be refused by IdIsOwn.
    if (!isLocalPlayer() || ConnectID.get().empty() || destroyed()) return;
    World::Scope scope(world());
    PlayerManager* pm = Vantor::playerManager.get();
    // Adopts a character the PlayerManager already has. This runs before the spawn test below, so
    // an existing character prevents an automatic request in the same frame, and the server is
    // told once because PlayingCharacter is then set.
    if (!PlayingCharacter.get() && pm && pm->PlayingCharacter) {
        PlayingCharacter = Ref<SceneObject>(&pm->PlayingCharacter->object());
        if (PlayingCharacter.get()) Command(&PlayerConnector::CmdTellServerMyCharacter, PlayingCharacter.get());
    }
    if (GameManager* gm = Vantor::gameManager.get()) gm->PlayerID = ConnectID;
    const double now = world().clock().time();
    // The comparison is strict: with timetmp 10 and a delay of 2, nothing is sent at 12.0, and the
    // first later frame sends the request.
    if (!PlayingCharacter.get() && AutoSpawn && now > timetmp + SpawnwDelay) {
        SendSpawn(nullptr, -1);
        timetmp = now;
    }
}

void PlayerConnector::RequestSpawn(int32_t spawnpoint) { SendSpawn(nullptr, spawnpoint); }

void PlayerConnector::RequestSpawnWithTeam(const std::string& team, int32_t spawnpoint) { SendSpawn(&team, spawnpoint); }

// A null team selects the command without a team, while an empty string still uses the team
// command; both reach Spawn, the first with "" as team. Missing managers give empty strings and
// character index 0. The position sent is zero, so only the spawn point number carries a choice of
// place.
void PlayerConnector::SendSpawn(const std::string* team, int32_t spawnpoint) {
    World::Scope scope(world());
    GameManager* gm = Vantor::gameManager.get();
    CharacterManager* cm = Vantor::characterManager.get();
    const std::string userId = gm ? gm->UserID : std::string();
    const std::string userName = gm ? gm->UserName : std::string();
    const std::string key = gm ? gm->CharacterKey : std::string();
    const int32_t index = cm ? cm->CharacterIndex : 0;
    const Vec3 zero(0, 0, 0);
    if (team)
        Command(&PlayerConnector::CmdRequestSpawnWithTeam, zero, ConnectID.get(), userId, userName, index, key, *team,
                spawnpoint);
    else
        Command(&PlayerConnector::CmdRequestSpawnPlayer, zero, ConnectID.get(), userId, userName, index, key,
                spawnpoint);
    // On a host the command has already replaced and removed this connector everywhere.
    if (!destroyed() && !isServer()) world().Destroy(object());
}

// Looks for a live character with both this key and this user id; the same key under another user
// id does not match. An empty key matches nothing, so players without a key don't block one
// another.
const CharacterSystem* PlayerConnector::PlayingAlready(const std::string& userid, const std::string& characterkey) const {
    if (characterkey.empty()) return nullptr;
    for (const CharacterSystem* c : world().FindObjectsOfType<CharacterSystem>())
        if (!c->destroyed() && c->CharacterKey.get() == characterkey && c->UserID.get() == userid) return c;
    return nullptr;
}

std::string PlayerConnector::OwnId() const { return std::to_string(netId()); }

// Guards commands against ids taken from other players: the id arrives as an argument, so it is
// compared with this object's own network id. A mismatch is reported, with -1 as the connection
// number when there is none, and the caller must return without acting.
bool PlayerConnector::IdIsOwn(const char* call, const std::string& id) const {
    if (id == OwnId()) return true;
    const NetworkConnection* from = connectionToClient();
    RefuseCommand(std::string(call) + " refused",
                  fmt::format("{} from connection {} refused: connection id '{}' is not its own ({})", call,
                              from ? from->connectionId() : -1, id, OwnId()));
    return false;
}

// The name a player asked for, as every peer will show it: cleaned, and never the server's own.
std::string PlayerConnector::ServedName(const char* call, const std::string& asked) const {
    const players_rules::NameCheck check = players_rules::CheckName(asked);
    // The server's own player (a dedicated server's, a host's) may go by the server's name.
    const NetworkConnection* from = connectionToClient();
    // No connection, or a local one, counts as the server's own player.
    const bool own = !from || from->isLocal();
    // A remote player's refused name is replaced by one built from the request and the player's
    // id. The server's own player keeps the cleaned name even when refused, unless cleaning left
    // it empty.
    const std::string name = check.refused.empty() || (own && !check.name.empty())
                                 ? check.name
                                 : players_rules::PlayerName(asked, OwnId());
    if (name != asked)
        RefuseCommand(std::string(call) + " names cleaned",
                      fmt::format("{} of player id {}: name '{}' served as '{}'{}", call, OwnId(),
                                  net::EscapeForLog(asked, 64), name, check.refused.empty() ? "" : ": " + check.refused),
                      false);
    return name;
}

// Records the player on the server under the verified id and the served name, not the raw one.
// Without a sync object or a roster the player list is left alone, but ConnectID is still set.
void PlayerConnector::CmdTellServerMyInfo(const std::string& id, const std::string& username, const std::string& team,
                                          const std::string& gamekey) {
    if (!IdIsOwn("CmdTellServerMyInfo", id)) return;
    World::Scope scope(world());
    ConnectID = id;
    const std::string name = ServedName("CmdTellServerMyInfo", username);
    if (NetworkSyncObject* sync = Vantor::NetworkObject())
        if (auto* roster = dynamic_cast<PlayerRoster*>(sync->playersManager.get()))
            roster->UpdatePlayerInfo(id, 0, 0, name, team, gamekey, false);
    Debug::Log(id + " has connect to the server");
}

void PlayerConnector::CmdTellServerMyCharacter(const Ref<SceneObject>& player) {
    // Only the character this connection plays may stand for it.
    SceneObject* obj = player.get();
    // A null reference, an object with no CharacterSystem and a character with another id are all
    // refused, leaving PlayingCharacter as it was.
    auto* character = obj ? obj->GetComponent<CharacterSystem>() : nullptr;
    if (!character || character->ID.get() != OwnId()) {
        RefuseCommand("CmdTellServerMyCharacter refused",
                      "CmdTellServerMyCharacter refused: not the character of connection id " + OwnId());
        return;
    }
    PlayingCharacter = player;
}

void PlayerConnector::CmdRequestSpawnPlayer(const Vec3& position, const std::string& connectid,
                                            const std::string& userid, const std::string& usename,
                                            int32_t characterindex, const std::string& characterkey, int32_t spawn) {
    Spawn(position, connectid, userid, usename, characterindex, characterkey, "", spawn);
}

void PlayerConnector::CmdRequestSpawnWithTeam(const Vec3& position, const std::string& connectid,
                                              const std::string& userid, const std::string& usename,
                                              int32_t characterindex, const std::string& characterkey,
                                              const std::string& team, int32_t spawn) {
    Spawn(position, connectid, userid, usename, characterindex, characterkey, team, spawn);
}

// Shared end of both spawn commands. The order matters: the id is verified first, then the
// duplicate check runs before anything is created, and the connector goes last because its
// connection is still needed for the spawn.
void PlayerConnector::Spawn(const Vec3& position, const std::string& connectid, const std::string& userid,
                            const std::string& usename, int32_t characterindex, const std::string& characterkey,
                            const std::string& team, int32_t spawn) {
    if (!IdIsOwn("CmdRequestSpawnPlayer", connectid)) return;
    World::Scope scope(world());
    NetworkSession* s = session();
    // One character plays once: a second connection for it is refused while the first plays on,
    // since every peer sees every character's key. Its own player coming back (the same address)
    // takes it over once the old link was lost or has gone silent.
    GameNetwork* net = Vantor::gameNetwork.get();
    // Without a GameNetwork no takeover is possible, so a character already in play means refusal.
    if (const CharacterSystem* playing = PlayingAlready(userid, characterkey);
        playing && !(net && net->MayTakeOver(characterkey, connectionToClient()))) {
        const std::string why = "the character \"" + playing->UserName.get() + "\" is already playing on this server";
        world().audit().warn("CmdRequestSpawnPlayer from connection {} refused: {}",
                             connectionToClient() ? connectionToClient()->connectionId() : -1, why);
        // A remote connection is kicked and given the reason. A local one, or none, loses only
        // this connector, since kicking it would hit the host's own player.
        if (NetworkConnection* conn = connectionToClient(); s && conn && !conn->isLocal()) s->Kick(*conn, why);
        else if (s && !destroyed()) s->Destroy(object());
        return;
    }
    const std::string name = ServedName("CmdRequestSpawnPlayer", usename);
    if (net)
        net->RequestSpawnPlayer(position, connectid, userid, name, characterindex, characterkey, team, spawn,
                                connectionToClient());
    // The connector has done its work, even when no GameNetwork was there to spawn. The
    // destroyed() test is needed because the spawn may already have removed it.
    if (s && !destroyed()) s->Destroy(object());
}

}  // namespace vantor::game
