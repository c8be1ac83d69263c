#pragma once
#include <cstdint>
#include <string>

#include "engine/component.h"
#include "engine/ref.h"
#include "game/characters/character_services.h"
#include "game/session/player_instantiator.h"

namespace vantor::game {

class CharacterSystem;
class PanelsManager;

// One per level (registry entry Vantor::playerManager). On the server it creates the
// characters of the connections at the spawn points; on every device it binds the local
// player's own character, loads and saves its state, and brings it back after death.
class PlayerManager : public Component, public SpawnPointSource, public PlayerInstantiator {
    VANTOR_COMPONENT(PlayerManager, Component)
public:
    Ref<CharacterSystem> PlayingCharacter;
    float AutoRespawnDelay = 3.0f;
    bool AutoRespawn = false;
    bool AskForRespawn = true;
    float SaveInterval = 5.0f;
    bool SavePlayer = true;
    bool SaveToServer = false;
    Ref<Component> Spectre;  // SpectreCamera
    double timeTemp = 0.0;
    double timeAlivetmp = 0.0;
    float respawnTimer = 0.0f;
    bool savePlayerTemp = true;
    bool autoRespawntmp = false;
    bool askForRespawntmp = true;

    void Awake() override { RememberLevelValues(); }
    void Start() override;
    // Keeps the level's own switches for Reset(), once, before any game mode changes them (the
    // boot asks before any other object wakes).
    void RememberLevelValues();
    void Update() override;

    SceneObject* InstantiatePlayer(const std::string& playerID, const std::string& userID, const std::string& userName,
                                   const std::string& characterKey, int characterIndex, const std::string& team,
                                   int spawner) override;
    // Spawn points are the PlayerSpawner objects ordered by name; an index out of range picks one at random.
    Vec3 FindASpawnPoint(int32_t spawner) override;
    // `at`, or the nearest place around it that no character stands on.
    Vec3 ClearOfCharacters(const Vec3& at) const;
    void Respawn(int32_t spawner);
    void Respawn(const std::string& team, int32_t spawner);
    void Reset();
    // The local player's character is leaving (the menu's "Disconnect", the window closing, a
    // stop signal): saved now, as saving stood in play, so nothing it gave away since the last
    // save comes back on its next join. Nothing for a dead character: its death is saved already.
    void SaveOnLeave();

    static void Reflect(Reflector<PlayerManager>& r) {
        r.field("AutoRespawnDelay", &PlayerManager::AutoRespawnDelay);
        r.field("AutoRespawn", &PlayerManager::AutoRespawn);
        r.field("AskForRespawn", &PlayerManager::AskForRespawn);
        r.field("SaveInterval", &PlayerManager::SaveInterval);
        r.field("SavePlayer", &PlayerManager::SavePlayer);
        r.field("SaveToServer", &PlayerManager::SaveToServer);
        r.field("Spectre", &PlayerManager::Spectre);
        r.message("Respawn", static_cast<void (PlayerManager::*)(int32_t)>(&PlayerManager::Respawn));
        r.message("Reset", &PlayerManager::Reset);
    }

private:
    PanelsManager* Hud() const;
    void BindCharacter();
    void FollowWithSpectre();

    // SavePlayer as play last had it (leaving resets the switches before the session stops).
    bool savingInPlay_ = true;
    bool remembered_ = false;
};

}  // namespace vantor::game
