// The shipped scenes and templates load and carry what the game boots from.
#include <gtest/gtest.h>

#include "engine/world.h"
#include "engine/log.h"
#include "game/core/game_manager.h"
#include "game/core/level_manager.h"
#include "game/core/main_menu_manager.h"
#include "game/core/vantor.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/items/link_active.h"
#include "game/register.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "game/session/player_spawner.h"
#include "net/memory_transport.h"

namespace vantor::game {
namespace {

// Checks the shipped scenes by loading them in a real world and reading the managers they leave
// behind in the Vantor globals. Types are registered before the world exists, since scene files
// name their components by type. The fixture holds no World::Scope, so each test opens its own
// before it touches the globals.
struct SceneSetup : ::testing::Test {
    std::unique_ptr<World> world;
    void SetUp() override {
        RegisterGameTypes();
        WorldOptions o;
        o.assetsDir = VANTOR_ASSETS_DIR;
        world = std::make_unique<World>(std::move(o));
    }
};

TEST_F(SceneSetup, TheSplashForwardsToTheMenuWhichBootsTheSessionManagers) {
    World::Scope s(*world);
    world->LoadScene("splash");
    // The splash shows the title for a moment before it forwards.
    for (int i = 0; i < 500 && world->activeScene() == "splash"; ++i) world->Tick(0.02f);
    // The loop above gives up after 500 ticks of 0.02, ten simulated seconds, so a splash that
    // never forwards fails here rather than hanging the run.
    ASSERT_EQ(world->activeScene(), "mainmenu");
    EXPECT_TRUE(Vantor::gameManager);
    ASSERT_TRUE(Vantor::gameNetwork);
    EXPECT_EQ(Vantor::gameNetwork->NetworkSyncObject.path, "session/session_object");
    ASSERT_TRUE(Vantor::levelManager);
    // The size is asserted before the indexing below, so a short list ends the test instead of
    // reading past the end.
    ASSERT_EQ(Vantor::levelManager->LevelPresets.size(), 2u);
    EXPECT_EQ(Vantor::levelManager->LevelPresets[0].SceneName, "greyfield");
    EXPECT_EQ(Vantor::levelManager->LevelPresets[1].LevelName, "Ash Bay");
}

TEST_F(SceneSetup, BothLevelsCarryTheWholeCatalogueInItsOrder) {
    // Indexed by catalogue position, in step with the stacks table below: entry 7 is the Assault
    // Rifle and stacks[7] is false. A new item needs a row in both tables and a new count of 22.
    const char* names[] = {"Canned Food", "Water Bottle", "Medkit", "Wood", "Stone", "Rifle Rounds",
                           "Shotgun Shells", "Assault Rifle", "Pump Shotgun", "Pistol", "Machete", "Axe",
                           "Grenade", "Wooden Wall", "Storage Box", "Campfire", "Raw Meat", "Cooked Meat",
                           "Fuel Can", "Helmet", "Backpack", "Field Guide"};
    const bool stacks[] = {true, true, true, true, true, true, true, false, false, false, false,
                           false, true, true, true, true, true, true, true, false, false, true};
    // Both levels load into the same world one after the other, so the second pass also shows that
    // a level change leaves a complete item manager.
    for (const char* level : {"greyfield", "ashbay"}) {
        World::Scope s(*world);
        world->LoadScene(level);
        world->Tick(0.02f);
        ASSERT_TRUE(Vantor::itemManager) << level;
        ItemManager& items = *Vantor::itemManager.get();
        ASSERT_EQ(items.size(), 22) << level;
        for (int i = 0; i < 22; ++i) {
            ItemData* e = items.GetItem(i);
            ASSERT_NE(e, nullptr) << i;
            EXPECT_EQ(e->ItemName, names[i]);
            EXPECT_EQ(e->Stack, stacks[i]) << names[i];
            // The ID follows from the position, so entry 7 must be KD7; reordering the catalogue
            // changes the IDs.
            EXPECT_EQ(e->ItemID, "KD" + std::to_string(i));
        }
        EXPECT_NE(dynamic_cast<LinkActive*>(items.GetItem(21)), nullptr);
        EXPECT_FALSE(items.GetItem(7)->ItemEquip.empty());
        EXPECT_FALSE(world->FindObjectsOfType<PlayerSpawner>().empty()) << level;
    }
    // The loop ended on ashbay, so that is the scene still loaded here.
    EXPECT_EQ(world->FindObjectsOfType<PlayerSpawner>().size(), 4u);  // Ash Bay
}

TEST_F(SceneSetup, SinglePlayerFromTheMenuHostsGreyfieldWithOneSessionObject) {
    World::Scope s(*world);
    LogCapture cap(*world);
    world->LoadScene("splash");
    // The splash shows the title for a moment before it forwards.
    for (int i = 0; i < 500 && world->activeScene() == "splash"; ++i) world->Tick(0.02f);
    auto hub = net::MemoryHub::Create();
    // Set before the session starts, so that hosting takes its transport from the in-memory hub.
    Vantor::gameNetwork->TransportFactory = [hub] { return hub->CreateTransport(); };
    Vantor::gameManager->UserName = "Eve";
    auto* menu = world->FindObjectOfType<MainMenuManager>();
    ASSERT_NE(menu, nullptr);
    // This only picks the kind of game and opens the character list; the session starts with
    // EnterWorld below.
    menu->StartSinglePlayer();
    EXPECT_TRUE(menu->IsPanelOpened("LoadCharacter"));
    menu->EnterWorld();  // loads the level at once outside a frame
    for (int i = 0; i < 5; ++i) world->Tick(0.02f);
    EXPECT_EQ(world->activeScene(), "greyfield");
    EXPECT_TRUE(Vantor::gameNetwork->isHost());
    // Single player narrows the limit to one connection, and quitting must bring back 8, as the
    // last line checks.
    EXPECT_EQ(Vantor::gameNetwork->maxConnections, 1);
    EXPECT_EQ(world->FindObjectsOfType<NetworkSyncObject>().size(), 1u);
    EXPECT_TRUE(cap.Contains("Single Player Game"));
    EXPECT_TRUE(cap.Contains("Server is Initialized!"));
    EXPECT_EQ(world->preferences().GetString("user_name"), "Eve");
    ASSERT_TRUE(Vantor::itemManager);
    EXPECT_TRUE(Vantor::gameNetwork->IsSpawnable("items/assault_rifle"));
    Vantor::gameManager->QuitGame();
    world->Tick(0.02f);
    EXPECT_EQ(world->activeScene(), "mainmenu");
    EXPECT_EQ(Vantor::gameNetwork->maxConnections, 8);
}

TEST_F(SceneSetup, GreyfieldHasEightSpawnPoints) {
    World::Scope s(*world);
    world->LoadScene("greyfield");
    // Counted straight after the load without a tick. The level manager is expected too, although
    // the menu scene was never loaded here.
    EXPECT_EQ(world->FindObjectsOfType<PlayerSpawner>().size(), 8u);
    EXPECT_TRUE(Vantor::levelManager);
}

}  // namespace
}  // namespace vantor::game
