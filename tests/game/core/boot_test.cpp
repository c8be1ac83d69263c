// The registry and the boot component that fills it.
#include <gtest/gtest.h>

#include <string>

#include "engine/templates.h"
#include "engine/world.h"
#include "game/core/game_manager.h"
#include "game/core/level_manager.h"
#include "game/core/next_scene.h"
#include "game/core/vantor.h"
#include "game/items/item_manager.h"
#include "game/register.h"
#include "game/session/game_network.h"
#include "game/session/player_manager.h"

namespace vantor::game {
namespace {

// Entries such as Vantor::itemManager are read for the world whose Scope is current, so scope is
// declared after world: it opens once the world exists and closes before the world is destroyed.
struct Boot : ::testing::Test {
    World world;
    World::Scope scope{world};
    void SetUp() override {
        RegisterGameTypes();
        auto& t = world.templates();
        // No network, player manager or HUD object is placed here, which lets a test check that
        // their entries read absent.
        t.DefineScene("first", R"({"objects": [
            {"name": "Boot", "components": [{"type": "VantorManager", "GameKeyVersion": "build_7"}]},
            {"name": "GameManager", "components": [{"type": "GameManager"}]},
            {"name": "Items", "components": [{"type": "ItemManager"}]},
            {"name": "Levels", "components": [{"type": "NetworkIdentity"}, {"type": "LevelManager",
                "LevelPresets": [{"LevelName": "Greyfield", "SceneName": "greyfield"}]}]}]})");
        // GameKeyVersion is left out, so a load of this scene shows the component's own default.
        t.DefineScene("second", R"({"objects": [{"name": "Boot", "components": [{"type": "VantorManager"}]}]})");
        t.DefineScene("bare", R"({"objects": [{"name": "Ground"}]})");
    }
};

// A two-team mode switches respawning and saving off when it wakes; Reset() brings back the
// level's own switches wherever the mode stands in the scene.
TEST_F(Boot, ResetAfterATwoTeamModeRestoresTheLevelsOwnSwitches) {
    // All three switches start on, so a value the mode has turned off can be told from the level's
    // own.
    const std::string players = R"({"name": "Players", "components": [{"type": "PlayerManager", "AutoRespawn": true,
        "AskForRespawn": true, "SavePlayer": true}]})";
    const std::string teams = R"({"name": "Teams", "components": [{"type": "DeathMatchMod"}]})";
    const std::string boot = R"({"name": "Boot", "components": [{"type": "VantorManager"}]})";
    for (const bool modeFirst : {true, false}) {
        SCOPED_TRACE(modeFirst ? "the mode before the player manager" : "the mode after it");
        // Boot stays first in both passes and only the other two swap: boot, teams, players, then
        // boot, players, teams.
        world.templates().DefineScene("teams", R"({"objects": [)" + boot + "," + (modeFirst ? teams : players) + "," +
                                                   (modeFirst ? players : teams) + "]}");
        world.LoadScene("teams");
        world.Tick(0.02f);
        PlayerManager* pm = world.FindObjectOfType<PlayerManager>();
        ASSERT_NE(pm, nullptr);
        // Without these two checks the ones after Reset() would also pass if the mode had never
        // touched the switches. AskForRespawn is checked only after Reset().
        EXPECT_FALSE(pm->AutoRespawn) << "the mode switched it off";
        EXPECT_FALSE(pm->SavePlayer);
        pm->Reset();
        EXPECT_TRUE(pm->AutoRespawn);
        EXPECT_TRUE(pm->AskForRespawn);
        EXPECT_TRUE(pm->SavePlayer);
    }
}

TEST_F(Boot, FillsTheEntriesFromTheScene) {
    world.LoadScene("first");
    EXPECT_EQ(Vantor::gameManager.get(), world.FindObjectOfType<GameManager>());
    EXPECT_EQ(Vantor::itemManager.get(), world.FindObjectOfType<ItemManager>());
    ASSERT_TRUE(Vantor::levelManager);
    EXPECT_EQ(Vantor::levelManager->LevelPresets.at(0).SceneName, "greyfield");
    EXPECT_FALSE(Vantor::gameNetwork);
    EXPECT_FALSE(Vantor::playerManager);
    EXPECT_FALSE(Vantor::Hud);
    EXPECT_EQ(Vantor::GameKeyVersion.get(), "build_7");
}

TEST_F(Boot, EveryBootOverwritesAndAbsentManagersReadAbsent) {
    world.LoadScene("first");
    world.LoadScene("second");
    EXPECT_FALSE(Vantor::itemManager);
    EXPECT_FALSE(Vantor::levelManager);
    EXPECT_TRUE(Vantor::gameManager);  // kept alive across the load
    // The value from the first scene, build_7, must not linger: the second boot writes its default
    // over it.
    EXPECT_EQ(Vantor::GameKeyVersion.get(), "first_build");
}

TEST_F(Boot, ASceneWithoutBootKeepsTheEntriesOfWhatSurvived) {
    world.LoadScene("first");
    world.LoadScene("bare");
    EXPECT_FALSE(Vantor::itemManager);  // destroyed with its scene
    EXPECT_TRUE(Vantor::gameManager);
    // With no VantorManager in the bare scene nothing rewrites the version, unlike in the test
    // above.
    EXPECT_EQ(Vantor::GameKeyVersion.get(), "build_7");
}

TEST_F(Boot, ADestroyedManagerReadsAbsentAtOnce) {
    world.LoadScene("first");
    // No tick or scene load follows, so the entry has to notice the destruction by itself, both as
    // a condition and through get().
    world.DestroyImmediate(world.FindObjectOfType<ItemManager>()->object());
    EXPECT_FALSE(Vantor::itemManager);
    EXPECT_EQ(Vantor::itemManager.get(), nullptr);
}

TEST_F(Boot, EachWorldHasItsOwnRegistry) {
    world.LoadScene("first");
    World other;
    {
        // The inner scope makes the other world current. It must close before the last two checks,
        // which read the first world's entries again.
        World::Scope s(other);
        other.templates().DefineScene("second", R"({"objects": [{"name": "B", "components": [{"type": "VantorManager", "GameKeyVersion": "x"}]}]})");
        other.LoadScene("second");
        // The first world does have a GameManager at this point, so an entry shared between worlds
        // would fail here.
        EXPECT_FALSE(Vantor::gameManager);
        EXPECT_EQ(Vantor::GameKeyVersion.get(), "x");
    }
    EXPECT_TRUE(Vantor::gameManager);
    EXPECT_EQ(Vantor::GameKeyVersion.get(), "build_7");
}

TEST_F(Boot, TheGameManagerReturningWithTheMenuStaysOne) {
    world.LoadScene("first");
    world.Tick(0.02f);
    GameManager* kept = Vantor::gameManager.get();
    // The name marks this instance: a fresh GameManager from the reloaded scene would not carry
    // it.
    kept->UserName = "Ann";
    world.LoadScene("first");
    // The count is taken after a frame, so the test does not require the duplicate to be gone as
    // soon as the load returns.
    world.Tick(0.02f);
    EXPECT_EQ(world.FindObjectsOfType<GameManager>().size(), 1u);
    EXPECT_EQ(Vantor::gameManager.get(), kept);
    EXPECT_EQ(kept->UserName, "Ann");
}

TEST(NextSceneForwarding, LoadsTheNamedSceneOnItsFirstFrame) {
    World world;
    World::Scope scope(world);
    RegisterGameTypes();
    // The component is given no target, so the test relies on its default, mainmenu, which has to
    // be defined as a scene below.
    world.templates().DefineScene("splash", R"({"objects": [{"name": "Splash", "components": [{"type": "NextScene"}]}]})");
    world.templates().DefineScene("mainmenu", R"({"objects": [{"name": "Menu"}]})");
    world.LoadScene("splash");
    // Loading alone must not forward; the switch happens within the single tick that follows.
    EXPECT_EQ(world.activeScene(), "splash");
    world.Tick(0.02f);
    EXPECT_EQ(world.activeScene(), "mainmenu");
    EXPECT_NE(world.Find("Menu"), nullptr);
}

}  // namespace
}  // namespace vantor::game
