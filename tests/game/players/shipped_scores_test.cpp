// The shipped scores canvas in a level: the scoreboard starts closed and Tab opens and closes it.
#include <gtest/gtest.h>

#include <memory>

#include "engine/input/input.h"
#include "engine/ui/client_types.h"
#include "engine/world.h"
#include "game/players/score_screens.h"
#include "game/register.h"

namespace vantor::game {
namespace {

// One scripted key source drives the whole run: each stage taps or pushes something, ticks the
// world, then reads whether the loader's object is active in its hierarchy.
TEST(ShippedScores, TheScoreboardStartsClosedAndTabTogglesIt) {
    RegisterGameTypes();
    WorldOptions o;
    o.assetsDir = VANTOR_ASSETS_DIR;
    World world(std::move(o));
    World::Scope s(world);
    auto keys = std::make_shared<ScriptedInputSource>();
    AddClientSystems(world, keys);
    ASSERT_TRUE(Input::UseShippedBindings(world));
    world.LoadScene("yard");
    world.Tick(0.02f);
    // The true argument lets the search find a loader whose object is inactive, as it is while the
    // board is closed.
    auto* loader = world.FindObjectOfType<GUIScoreBarLoader>(true);
    ASSERT_NE(loader, nullptr);
    EXPECT_FALSE(loader->object().activeInHierarchy());
    auto* feed = world.FindObjectOfType<GUIKillBadgeManager>();
    ASSERT_NE(feed, nullptr);
    feed->PushKillText("Ann", "Bob", "Kill");
    world.Tick(0.02f);
    EXPECT_FALSE(loader->object().activeInHierarchy()) << "a feed line leaves the board closed";
    // Two frames follow each tap, so a toggle that lands one frame after the key is read still
    // passes.
    keys->TapKey(KeyCode::Tab);
    world.Tick(0.02f);
    world.Tick(0.02f);
    EXPECT_TRUE(loader->object().activeInHierarchy());
    keys->TapKey(KeyCode::Tab);
    world.Tick(0.02f);
    world.Tick(0.02f);
    EXPECT_FALSE(loader->object().activeInHierarchy());
}

}  // namespace
}  // namespace vantor::game
