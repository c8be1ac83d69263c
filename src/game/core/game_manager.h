#pragma once
#include <memory>
#include <string>

#include "engine/component.h"
#include "game/core/game_type.h"

namespace vantor {
struct SceneLoadProgress;
}

namespace vantor::game {

// The local player's identity for the coming session; survives scene loads and starts sessions.
class GameManager : public Component {
    VANTOR_COMPONENT(GameManager, Component)
public:
    std::string UserName;
    std::string Team;
    std::string UserID;
    std::string CharacterKey;
    bool IsRefreshing = false;
    std::string PlayerID;
    std::shared_ptr<const SceneLoadProgress> loadingScene;

    void Awake() override;
    void Start() override;
    void Update() override;

    void StartGame(const std::string& level, VantorGameType gametype);
    void RestartGame();
    void QuitGame();
    void Refresh();
    void StartLoadLevel(const std::string& level);
    // With no character chosen: the device's first one, or a new one of preset 0.
    void ChooseCharacter();

    static void Reflect(Reflector<GameManager>& r) {
        r.field("UserName", &GameManager::UserName);
        r.field("Team", &GameManager::Team);
        r.field("UserID", &GameManager::UserID);
        r.field("CharacterKey", &GameManager::CharacterKey);
        r.field("IsRefreshing", &GameManager::IsRefreshing);
        r.field("PlayerID", &GameManager::PlayerID);
        r.message("RestartGame", &GameManager::RestartGame);
        r.message("QuitGame", &GameManager::QuitGame);
        r.message("Refresh", &GameManager::Refresh);
        r.message("StartLoadLevel", &GameManager::StartLoadLevel);
    }

private:
    bool duplicate_ = false;
};

}  // namespace vantor::game
