/*
 * Keeps one game manager alive across scene loads and turns menu choices into calls on the
 * GameNetwork. Start reads the stored user name, StartGame settles the player's identity before it
 * joins or hosts and then writes the name back, and QuitGame undoes the session. Refresh raises
 * IsRefreshing, which Update lowers once the match list holds an entry.
 */
#include "game/core/game_manager.h"

#include "engine/log.h"
#include "engine/world.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/persistence/save_store.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"

namespace vantor::game {

void GameManager::Awake() {
    // Coming back to the menu brings the menu's own copy: the one that survived stays in charge.
    for (GameManager* other : world().FindObjectsOfType<GameManager>(true)) {
        // Copies already marked as duplicates are skipped. Without that, two managers waking
        // together would each yield to the other and none would remain.
        if (other != this && !other->duplicate_ && other->objectPtr() != objectPtr()) {
            duplicate_ = true;
            // Deactivated at once as well as destroyed, and the return keeps this copy from being
            // carried over to later scenes.
            object().SetActive(false);
            world().Destroy(object());
            return;
        }
    }
    world().DontDestroyOnLoad(object());
}

void GameManager::Start() { UserName = world().preferences().GetString("user_name", ""); }

void GameManager::Update() {
    if (!IsRefreshing) return;
    World::Scope scope(world());
    GameNetwork* net = Vantor::gameNetwork.get();
    if (net && net->MatchListResponse && !net->MatchListResponse->empty()) IsRefreshing = false;
}

void GameManager::ChooseCharacter() {
    SaveStore store(world().preferences());
    // The id is settled before the early return, so a character chosen beforehand still gets a
    // player id.
    if (UserID.empty()) UserID = store.PlayerId();
    if (!CharacterKey.empty()) return;
    CharacterSaveData c = store.FirstOrNewCharacter(UserName.empty() ? "Player" : UserName);
    if (c.CharacterKey.empty()) return;
    // The save decides the name: an existing character's PlayerName replaces whatever the user had
    // entered.
    UserName = c.PlayerName;
    CharacterKey = c.CharacterKey;
}

void GameManager::StartGame(const std::string& level, VantorGameType gametype) {
    World::Scope scope(world());
    const auto kind = static_cast<int>(gametype);
    // The bounds rely on the enum order: the kinds from Connect to Single need a character, and
    // other values skip the choice and fall to the default case.
    if (kind >= static_cast<int>(VantorGameType::Connect) && kind <= static_cast<int>(VantorGameType::Single))
        ChooseCharacter();
    GameNetwork* net = Vantor::gameNetwork.get();
    switch (gametype) {
        case VantorGameType::Connect:
            Debug::Log("Connect Game");
            if (net) net->JoinGame();
            break;
        case VantorGameType::HostOnline:
            Debug::Log("Host Game");
            if (net) net->HostGame(level, true);
            break;
        case VantorGameType::HostLan:
            Debug::Log("Host Game");
            if (net) net->HostGame(level, false);
            break;
        case VantorGameType::Single:
            Debug::Log("Single Player Game");
            if (net) net->HostGameSolo(level);
            break;
        default:
            break;
    }
    // Saved last because ChooseCharacter may have changed the name; Start reads the same key on
    // the next run.
    world().preferences().SetString("user_name", UserName);
}

void GameManager::RestartGame() {
    World::Scope scope(world());
    CallMessage(Vantor::playerManager.component(), "Reset");
}

void GameManager::QuitGame() {
    World::Scope scope(world());
    if (NetworkSyncObject* sync = Vantor::NetworkObject()) CallMessage(sync->chatLog.get(), "Clear");
    CallMessage(Vantor::playerManager.component(), "Reset");
    // Disconnecting comes last, after the chat log and the player manager have had their messages.
    if (GameNetwork* net = Vantor::gameNetwork.get()) net->Disconnect();
}

void GameManager::Refresh() {
    World::Scope scope(world());
    if (GameNetwork* net = Vantor::gameNetwork.get()) net->FindInternetMatch();
    IsRefreshing = true;
}

void GameManager::StartLoadLevel(const std::string& level) { loadingScene = world().LoadSceneAsync(level); }

}  // namespace vantor::game
