/*
 * Runs the local player's life cycle in a level and creates characters at spawn points. Update
 * first looks for the character owned by this device, binds it and loads its state; from then on
 * it saves at intervals, times the respawn and opens the after-death panel. InstantiatePlayer is a
 * separate path: it picks a spawn point, steps aside from characters standing there and writes the
 * identity onto the new object. The level's switches are remembered before play may change them
 * and put back by Reset, while savingInPlay_ survives that reset for SaveOnLeave.
 */
#include "game/session/player_manager.h"

#include <cmath>

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_manager.h"
#include "game/characters/character_system.h"
#include "game/core/game_manager.h"
#include "game/core/mouse_lock.h"
#include "game/core/panels.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/persistence/save_store.h"
#include "game/persistence/save_text.h"
#include "game/session/player_spawner.h"

namespace vantor::game {

namespace {
// Opening, closing and the fallback search in Hud all go by this panel name, so it has to match
// the panel in the level.
constexpr const char* kAfterDead = "Afterdead";
}  // namespace

// The first call wins. Awake and Start both come here, and without the guard a later call could
// store switches already changed by a game mode as the level's own.
void PlayerManager::RememberLevelValues() {
    if (remembered_) return;
    remembered_ = true;
    savePlayerTemp = SavePlayer;
    savingInPlay_ = SavePlayer;
    autoRespawntmp = AutoRespawn;
    askForRespawntmp = AskForRespawn;
}

void PlayerManager::Start() {
    RememberLevelValues();
    // The level's preset list is a new copy: the chosen character's preset comes from its record.
    World::Scope scope(world());
    GameManager* gm = Vantor::gameManager.get();
    CharacterManager* cm = Vantor::characterManager.get();
    if (!gm || !cm || gm->CharacterKey.empty()) return;
    // A record that comes back with an empty key counts as not found, and the level's presets stay
    // as they are.
    CharacterSaveData chosen = SaveStore(world().preferences()).LoadCharacter(gm->CharacterKey);
    if (!chosen.CharacterKey.empty()) cm->SetupCharacter(chosen);
}

void PlayerManager::Update() {
    World::Scope scope(world());
    // Copied every frame, before any return, so SaveOnLeave still knows the setting after Reset
    // has changed SavePlayer.
    savingInPlay_ = SavePlayer;
    if (!PlayingCharacter) {
        BindCharacter();
        // BindCharacter may just have found the character, in which case the spectre follows it
        // from this same frame.
        FollowWithSpectre();
        return;
    }
    CharacterSystem* character = PlayingCharacter.get();
    const double now = world().clock().time();
    PanelsManager* hud = Hud();
    if (Vantor::playerSave && character->IsAlive) {
        if (now >= timeTemp + SaveInterval) {
            // The interval restarts even when SavePlayer is off. Bound at 100 s with an interval
            // of 5, the first save falls in the first frame at or after 105 s.
            timeTemp = now;
            if (SavePlayer) character->SaveCharacterData(SaveToServer);
        }
        if (hud && hud->IsPanelOpened(kAfterDead)) hud->ClosePanelByName(kAfterDead);
        // Stays at the last living frame once the character dies, which makes it the start of the
        // respawn countdown below.
        timeAlivetmp = now;
    }
    if (!character->IsAlive && AutoRespawn) {
        // Seconds left: last alive at 40 s with a delay of 3, it reads 2 at 41 s, and the respawn
        // goes out in the first frame past 43 s.
        respawnTimer = static_cast<float>(timeAlivetmp + AutoRespawnDelay - now);
        if (now > timeAlivetmp + AutoRespawnDelay) {
            // No spawn point has index -1; FindASpawnPoint answers such an index with a random
            // point.
            Respawn(-1);
            // The character lives again once the server answers; ask again only after another delay.
            timeAlivetmp = now;
            if (hud) hud->ClosePanelByName(kAfterDead);
            Debug::Log("Chaacter respawned (" + NumberText(static_cast<float>(world().clock().timeSinceLevelLoad())) + ")");
        }
    }
    if (!character->IsAlive && AskForRespawn) {
        MouseLock::SetMouseLocked(false);
        if (hud && !hud->IsPanelOpened(kAfterDead)) hud->OpenPanelByName(kAfterDead);
    }
    FollowWithSpectre();
}

void PlayerManager::BindCharacter() {
    for (CharacterSystem* c : world().FindObjectsOfType<CharacterSystem>()) {
        if (!c->IsMine) continue;
        PlayingCharacter = c;
        timeTemp = world().clock().time();  // the first save comes one interval after the load
        // Loading is requested at the moment of binding, before Update can reach its first
        // periodic save.
        c->LoadCharacterData(SaveToServer);
    }
}

void PlayerManager::FollowWithSpectre() {
    if (!Spectre) {
        // The camera class is known by name only, so its type is looked up first and noted as
        // missing if absent. The calls below go by message name for the same reason.
        if (!FindType("SpectreCamera")) NoteMissing("SpectreCamera");
        else Spectre = FindFirstByTypeName(world(), "SpectreCamera", true);
    }
    CharacterSystem* character = PlayingCharacter.get();
    if (!Spectre || !character) return;
    if (character->IsAlive) {
        CallMessage(Spectre.get(), "Active", false);
        // Sent only while alive, so the last position the spectre receives is the one from the
        // final living frame.
        CallMessage(Spectre.get(), "LookingAt", character->transform().position());
        character->spectreThis = true;
    } else {
        CallMessage(Spectre.get(), "Active", true);
    }
}

PanelsManager* PlayerManager::Hud() const {
    if (auto* hud = dynamic_cast<PanelsManager*>(Vantor::Hud.component())) return hud;
    // Until the level has its HUD canvas: any panel set that has the after-death panel.
    for (PanelsManager* panels : world().FindObjectsOfType<PanelsManager>())
        if (panels->FindPanel(kAfterDead)) return panels;
    // Callers must test for null: a level may have no such panel set.
    return nullptr;
}

// Returns nullptr for a missing character manager, an index outside the presets, an empty prefab
// or a failed creation. An object without a CharacterSystem is still returned, just without the
// identity fields.
SceneObject* PlayerManager::InstantiatePlayer(const std::string& playerID, const std::string& userID,
                                              const std::string& userName, const std::string& characterKey,
                                              int characterIndex, const std::string& team, int spawner) {
    World::Scope scope(world());
    CharacterManager* cm = Vantor::characterManager.get();
    if (!cm || characterIndex < 0 || static_cast<size_t>(characterIndex) >= cm->CharacterPresets.size()) return nullptr;
    const TemplateRef& prefab = cm->CharacterPresets[static_cast<size_t>(characterIndex)].CharacterPrefab;
    if (prefab.empty()) return nullptr;
    SceneObject* obj = nullptr;
    try {
        obj = &world().Instantiate(prefab, ClearOfCharacters(FindASpawnPoint(spawner)), QuatIdentity());
    } catch (const std::exception& e) {
        world().log().error("character '{}' could not be made: {}", prefab.path, e.what());
        return nullptr;
    }
    if (auto* character = obj->GetComponent<CharacterSystem>()) {
        character->ID = playerID;
        character->Team = team;
        character->CharacterKey = characterKey;
        character->UserName = userName;
        character->UserID = userID;
    }
    MouseLock::SetMouseLocked(true);
    return obj;
}

// Two capsules made in one place push each other about: a new character steps aside, on a ring
// around the spawn point, from any character already standing there.
Vec3 PlayerManager::ClearOfCharacters(const Vec3& at) const {
    constexpr float kClear = 1.0f;
    auto free = [&](const Vec3& p) {
        for (CharacterSystem* c : world().FindObjectsOfType<CharacterSystem>())
            if (glm::distance(c->transform().position(), p) < kClear) return false;
        return true;
    };
    if (free(at)) return at;
    for (int ring = 1; ring <= 3; ++ring)
        for (int k = 0; k < 8; ++k) {
            // Eight directions, 45 degrees apart, on rings of 1.2, 2.4 and 3.6 units. The first
            // ring already lies beyond kClear, so a single character exactly on the spawn point
            // never blocks it.
            const float a = glm::radians(45.0f * static_cast<float>(k));
            const Vec3 p = at + Vec3(std::cos(a), 0.0f, std::sin(a)) * (1.2f * static_cast<float>(ring));
            if (free(p)) return p;
        }
    // With all 24 places taken the spawn point itself is used, so the caller gets a position in
    // any case.
    return at;
}

Vec3 PlayerManager::FindASpawnPoint(int32_t spawner) {
    std::vector<PlayerSpawner*> points = world().FindObjectsOfType<PlayerSpawner>();
    if (points.empty()) return Vec3(0, 0, 0);
    // By name, so that spawn point 0 and 1 are the same markers on every peer and every run.
    std::stable_sort(points.begin(), points.end(),
                     [](PlayerSpawner* a, PlayerSpawner* b) { return a->object().name() < b->object().name(); });
    const int count = static_cast<int>(points.size());
    // With three points, 0 to 2 are taken as given, while -1 or 3 draws a random one. The empty
    // list has returned earlier, so count is at least 1.
    if (spawner < 0 || spawner >= count) spawner = world().random().Range(0, count);
    return points[static_cast<size_t>(spawner)]->transform().position();
}

void PlayerManager::Respawn(int32_t spawner) {
    // A living character is left alone, so a repeated request does nothing once the respawn has
    // happened.
    if (CharacterSystem* c = PlayingCharacter.get(); c && !c->IsAlive) c->ReSpawn(spawner);
}

void PlayerManager::Respawn(const std::string& team, int32_t spawner) {
    if (CharacterSystem* c = PlayingCharacter.get(); c && !c->IsAlive) c->ReSpawn(team, spawner);
}

void PlayerManager::SaveOnLeave() {
    World::Scope scope(world());
    CharacterSystem* character = PlayingCharacter.get();
    if (!character || character->destroyed() || !character->IsAlive || !Vantor::playerSave) return;
    // Reads the copy from the last Update, not SavePlayer, which Reset may already have restored
    // to the level's value.
    if (!savingInPlay_) return;
    character->SaveCharacterData(SaveToServer);
    world().log().info("saved \"{}\" on leaving", character->UserName.get());
}

// savingInPlay_ is left out on purpose of the restore: SaveOnLeave may still need it afterwards.
void PlayerManager::Reset() {
    SavePlayer = savePlayerTemp;
    AutoRespawn = autoRespawntmp;
    AskForRespawn = askForRespawntmp;
}

}  // namespace vantor::game
