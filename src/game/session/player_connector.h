/*
 * Declares the networked component that stands in for a player before a character exists. The
 * RequestSpawn calls are the local entry points. The Cmd methods are registered as reliable
 * commands, carrying identity, character choice and spawn index as plain arguments. Two
 * synchronised values, the character reference and the connection id, hold the shared outcome. The
 * private helpers cover the id check, the name, the search for a character already in play and the
 * spawn itself.
 */
#pragma once
#include <cstdint>
#include <string>

#include "engine/math.h"
#include "engine/ref.h"
#include "net/network_component.h"

namespace vantor::game {

// Only pointers to it appear below, so a forward declaration is enough and the character headers
// stay out.
class CharacterSystem;

// The player object of a connection until its character exists: the owning client announces
// the player and asks the server to spawn the chosen character, which then replaces it.
class PlayerConnector : public NetworkComponent {
    VANTOR_COMPONENT(PlayerConnector, NetworkComponent)
public:
    SyncVar<Ref<SceneObject>> PlayingCharacter;
    uint32_t NetID = 0;
    float SpawnwDelay = 1.0f;
    bool AutoSpawn = true;
    SyncVar<std::string> ConnectID;
    double timetmp = 0.0;

    void Start() override;
    void Update() override;
    void OnStartLocalPlayer() override;

    void GetNetID();
    void RequestSpawn(int32_t spawnpoint);
    void RequestSpawnWithTeam(const std::string& team, int32_t spawnpoint);

    void CmdTellServerMyInfo(const std::string& id, const std::string& username, const std::string& team,
                             const std::string& gamekey);
    void CmdTellServerMyCharacter(const Ref<SceneObject>& player);
    void CmdRequestSpawnPlayer(const Vec3& position, const std::string& connectid, const std::string& userid,
                               const std::string& usename, int32_t characterindex, const std::string& characterkey,
                               int32_t spawn);
    // The team comes before the spawn index here, while CmdRequestSpawnPlayer has no team at all;
    // the two argument lists are not interchangeable.
    void CmdRequestSpawnWithTeam(const Vec3& position, const std::string& connectid, const std::string& userid,
                                 const std::string& usename, int32_t characterindex, const std::string& characterkey,
                                 const std::string& team, int32_t spawn);

    static void Reflect(Reflector<PlayerConnector>& r) {
        r.field("SpawnwDelay", &PlayerConnector::SpawnwDelay);
        r.field("AutoSpawn", &PlayerConnector::AutoSpawn);
        // Registered with sync rather than field, like ConnectID. NetID and timetmp are not
        // registered, so each peer keeps its own.
        r.sync("PlayingCharacter", &PlayerConnector::PlayingCharacter);
        r.sync("ConnectID", &PlayerConnector::ConnectID);
        r.command("CmdTellServerMyInfo", &PlayerConnector::CmdTellServerMyInfo, Channel::Reliable);
        r.command("CmdTellServerMyCharacter", &PlayerConnector::CmdTellServerMyCharacter, Channel::Reliable);
        r.command("CmdRequestSpawnPlayer", &PlayerConnector::CmdRequestSpawnPlayer, Channel::Reliable);
        r.command("CmdRequestSpawnWithTeam", &PlayerConnector::CmdRequestSpawnWithTeam, Channel::Reliable);
        // Gives the call without a team a message name; RequestSpawnWithTeam has no entry here.
        r.message("RequestSpawn", &PlayerConnector::RequestSpawn);
    }

private:
    // The connection id the server knows this connector by: its own net id.
    std::string OwnId() const;
    bool IdIsOwn(const char* call, const std::string& id) const;
    std::string ServedName(const char* call, const std::string& asked) const;
    // The character of that player and key that is in play already, if any.
    const CharacterSystem* PlayingAlready(const std::string& userid, const std::string& characterkey) const;
    // The pointer lets a call pass no team at all, distinct from an empty team name.
    void SendSpawn(const std::string* team, int32_t spawnpoint);
    void Spawn(const Vec3& position, const std::string& connectid, const std::string& userid,
               const std::string& usename, int32_t characterindex, const std::string& characterkey,
               const std::string& team, int32_t spawn);
};

}  // namespace vantor::game
