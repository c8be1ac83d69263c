// The shipped menu and levels give the player a character, save it and keep it through death.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/game_manager.h"
#include "game/core/vantor.h"
#include "game/persistence/player_save.h"
#include "game/register.h"
#include "game/session/game_network.h"
#include "engine/ui/render/render.h"
#include "game/characters/spectre_camera.h"
#include "game/session/player_manager.h"
#include "game/session/player_spawner.h"
#include "net/memory_transport.h"

namespace vantor::game {
namespace {

TEST(ShippedScenes, ASinglePlayerGetsAPresetCharacterThatIsSavedAndComesBackAfterDeath) {
    RegisterGameTypes();
    WorldOptions o;
    o.assetsDir = VANTOR_ASSETS_DIR;
    World world(std::move(o));
    World::Scope s(world);
    world.LoadScene("splash");
    for (int i = 0; i < 500 && !Vantor::gameNetwork; ++i) world.Tick(0.02f);  // the splash forwards
    ASSERT_TRUE(Vantor::gameNetwork);
    auto hub = net::MemoryHub::Create();
    Vantor::gameNetwork->TransportFactory = [hub] { return hub->CreateTransport(); };
    Vantor::gameManager->UserName = "Eve";
    Vantor::gameManager->StartGame("greyfield", VantorGameType::Single);
    PlayerManager* players = nullptr;
    for (int i = 0; i < 200 && !(players && players->PlayingCharacter); ++i) {
        world.Tick(0.02f);
        players = Vantor::playerManager.get();
    }
    ASSERT_TRUE(players && players->PlayingCharacter);
    Ref<CharacterSystem> eve(players->PlayingCharacter.get());
    EXPECT_EQ(eve->UserName.get(), "Eve");
    EXPECT_EQ(eve->object().name(), "Scout");
    ASSERT_TRUE(Vantor::playerSave);
    ASSERT_EQ(Vantor::playerSave->LoadAllCharacters().size(), 1u);
    EXPECT_EQ(Vantor::playerSave->LoadAllCharacters()[0].CharacterKey, eve->CharacterKey.get());
    // At one of Greyfield's spawn points, standing on the ground there.
    const Vec3 at = eve->transform().position();
    float nearest = 1e9f;
    for (PlayerSpawner* p : world.FindObjectsOfType<PlayerSpawner>()) {
        const Vec3 d = p->transform().position() - at;
        nearest = std::min(nearest, glm::length(Vec3(d.x, 0, d.z)));
    }
    EXPECT_LT(nearest, 0.5f);

    for (int i = 0; i < 300; ++i) world.Tick(0.02f);
    const std::string key =
        SaveKey(Vantor::gameManager->UserID, "greyfield", eve->CharacterKey.get(), "Eve");
    EXPECT_EQ(Vantor::playerSave->ReadData(key).Health, 100);
    EXPECT_NE(Vantor::playerSave->ReadData(key).ItemData, "");

    // The level's spectator camera looks on only while the player is dead.
    auto spectatorOn = [&] {
        for (SpectreCamera* c : world.FindObjectsOfType<SpectreCamera>(true))
            if (auto* cam = c->object().GetComponent<Camera>()) return cam->enabled();
        return false;
    };
    EXPECT_FALSE(spectatorOn());
    // The shipped levels bring a dead player back by themselves after 3 s; it is the same character.
    eve->ApplyDamage(1000, {0, 0, 1}, "", "");
    world.Tick(0.02f);
    ASSERT_TRUE(eve);
    EXPECT_FALSE(eve->IsAlive);
    world.Tick(0.02f);
    EXPECT_TRUE(spectatorOn());
    for (int i = 0; i < 100; ++i) world.Tick(0.02f);
    EXPECT_FALSE(eve->IsAlive);
    for (int i = 0; i < 150; ++i) world.Tick(0.02f);
    ASSERT_TRUE(eve);
    EXPECT_TRUE(eve->IsAlive);
    Vantor::gameManager->QuitGame();
    world.Tick(0.02f);
    world.Quit();
}

}  // namespace
}  // namespace vantor::game
