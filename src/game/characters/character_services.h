#pragma once
// What the characters need from managers and parts that other folders build. Those classes
// implement these interfaces; a character finds them through the registry or on its object
// and skips the step when none is there.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/reflect.h"

namespace vantor::game {

// A character on the device (the character list).
struct CharacterSaveData {
    VANTOR_RECORD(CharacterSaveData)
    std::string PlayerName;
    std::string CharacterKey;
    int32_t CharacterIndex = 0;
    static void Reflect(Reflector<CharacterSaveData>& r) {
        r.field("PlayerName", &CharacterSaveData::PlayerName);
        r.field("CharacterKey", &CharacterSaveData::CharacterKey);
        r.field("CharacterIndex", &CharacterSaveData::CharacterIndex);
    }
};

struct CreateResult {
    VANTOR_RECORD(CreateResult)
    bool IsSuccess = false;
    std::string CharacterKey;
    static void Reflect(Reflector<CreateResult>& r) {
        r.field("IsSuccess", &CreateResult::IsSuccess);
        r.field("CharacterKey", &CreateResult::CharacterKey);
    }
};

// One preset offered on the menus.
struct CharacterPreset {
    VANTOR_RECORD(CharacterPreset)
    TemplateRef CharacterPrefab;  // a template whose root carries a CharacterSystem
    AssetRef Icon;
    std::string Name;
    std::string Description;
    static void Reflect(Reflector<CharacterPreset>& r) {
        r.field("CharacterPrefab", &CharacterPreset::CharacterPrefab);
        r.field("Icon", &CharacterPreset::Icon);
        r.field("Name", &CharacterPreset::Name);
        r.field("Description", &CharacterPreset::Description);
    }
};

// The player save: the device's character list.
class CharacterStore {
public:
    virtual ~CharacterStore() = default;
    virtual CreateResult CreateCharacter(const CharacterSaveData& character) = 0;
    virtual void RemoveCharacter(const CharacterSaveData& character) = 0;
};

// The player manager: where a respawned character goes.
class SpawnPointSource {
public:
    virtual ~SpawnPointSource() = default;
    // -1 or any index out of range picks a random spawn point.
    virtual Vec3 FindASpawnPoint(int32_t spawner) = 0;
};

// The players list of the session object.
class PlayerRoster {
public:
    virtual ~PlayerRoster() = default;
    virtual void RemovePlayer(const std::string& id) = 0;
    // Enters or refreshes a connected player (the player connection's announcement).
    virtual void UpdatePlayerInfo(const std::string& /*id*/, int32_t /*score*/, int32_t /*dead*/,
                                  const std::string& /*name*/, const std::string& /*team*/,
                                  const std::string& /*gameKey*/, bool /*isconnected*/) {}
};

// The session's chat log, as the server's relay asks it whether a sender may speak now.
class ChatRelay {
public:
    virtual ~ChatRelay() = default;
    // False when the sender has used up its budget (the line is then not relayed).
    virtual bool AllowMessage(const std::string& sender) = 0;
};

// The ray and overlap tests of a character (its ray actions component). Each returns whether
// something was hit (or, for OverlapTest, lies within the cone).
class CharacterRayActions {
public:
    virtual ~CharacterRayActions() = default;
    virtual bool ShootRay(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float distance,
                          int32_t penetrate, const std::string& id, const std::string& team) = 0;
    virtual bool OverlapTest(const Vec3& origin, const Vec3& direction, int32_t damage, float distance, float dot,
                             const std::string& id, const std::string& team) = 0;
    virtual bool Overlap(const Vec3& origin, const Vec3& direction, int32_t damage, float distance, float dot,
                         const std::string& id, const std::string& team) = 0;
    // The look-at ray ("GetInfo"), the server's interaction ray ("Pickup") and the owner's ("PickupLocal").
    virtual void CheckingRay(const Vec3& /*origin*/, const Vec3& /*direction*/) {}
    virtual void ActiveRay(const Vec3& /*origin*/, const Vec3& /*direction*/) {}
    virtual void ActiveLocalRay(const Vec3& /*origin*/, const Vec3& /*direction*/) {}
};

}  // namespace vantor::game
