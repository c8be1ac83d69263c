// The generated levels as the server loads them: ground under every spawn point, a navigation
// mesh from the real geometry, and a walker that finds its way from a spawn point into a house.
#include <gtest/gtest.h>

#include <string>

#include "engine/templates.h"
#include "engine/world.h"
#include "game/characters/character_motor.h"
#include "game/register.h"
#include "game/session/player_spawner.h"
#include "nav/nav_mesh.h"
#include "nav/nav_mesh_agent.h"

namespace vantor::game {
namespace {

struct LevelCase {
    const char* scene;
    size_t spawns;
};

// Shared by the parameterised test and a plain one. The plain one has no parameter, so nothing in
// the set-up may call GetParam.
class LevelScenes : public ::testing::TestWithParam<LevelCase> {
protected:
    std::unique_ptr<World> world;
    void SetUp() override {
        RegisterGameTypes();
        WorldOptions o;
        o.assetsDir = VANTOR_ASSETS_DIR;
        world = std::make_unique<World>(std::move(o));
    }
    void Run(float seconds) {
        // The division is cut to whole ticks: 2 seconds give 100 of them, and a remainder shorter
        // than a tick is dropped.
        for (int i = 0; i < int(seconds / 0.02f); ++i) world->Tick(0.02f);
    }
};

TEST_P(LevelScenes, CharactersStandOnTheGroundAtEverySpawnPointAndTheMeshReachesThem) {
    const LevelCase c = GetParam();
    World::Scope s(*world);
    world->LoadScene(c.scene);
    nav::NavMeshSystem& nav = nav::NavMeshSystem::Get(*world);
    // Must come before the queries below: they need a finished mesh, which may still be in the
    // making when the scene has loaded.
    nav.EnsureBuilt();  // made in the background
    ASSERT_TRUE(nav.hasNavMesh()) << c.scene;
    EXPECT_TRUE(nav.IsCached(c.scene));
    ASSERT_NE(world->Find("MenuCamera"), nullptr);
    auto spawners = world->FindObjectsOfType<PlayerSpawner>();
    ASSERT_EQ(spawners.size(), c.spawns);
    std::vector<std::pair<SceneObject*, Vec3>> characters;
    for (PlayerSpawner* sp : spawners) {
        Vec3 at = sp->transform().position();
        nav::NavMeshHit hit;
        // Allows one unit between the spawn point and the mesh, enough for the mesh to differ a
        // little from the real ground.
        EXPECT_TRUE(nav.SamplePosition(at, hit, 1.0f)) << sp->object().name();
        SceneObject& ch = world->Instantiate(TemplateRef{"characters/scout"}, at, QuatIdentity());
        ASSERT_NE(ch.GetComponent<CharacterMotor>(), nullptr);
        ch.GetComponent<CharacterMotor>()->IsServerControl = true;  // gravity acts as on the server
        // The starting place is kept beside the character, since the later check compares heights
        // against it.
        characters.emplace_back(&ch, at);
    }
    // Two seconds under gravity carry a character without ground far beyond the 0.3 allowed below.
    Run(2);
    for (auto& [ch, at] : characters) {
        Vec3 now = ch->transform().position();
        EXPECT_NEAR(now.y, at.y, 0.3f) << c.scene << " " << at.x << "," << at.z;  // neither fell nor popped up
        EXPECT_TRUE(ch->GetComponent<CharacterMotor>()->IsGrounded());
    }
}

// The scene name becomes part of the test name, where the test library accepts only letters,
// digits and underscores; a scene with a dash would need converting.
INSTANTIATE_TEST_SUITE_P(Levels, LevelScenes,
                         ::testing::Values(LevelCase{"greyfield", 8}, LevelCase{"ashbay", 4}),
                         [](const auto& info) { return std::string(info.param.scene); });

TEST_F(LevelScenes, AWalkerGoesFromASpawnPointThroughADoorIntoAVillageHouse) {
    World::Scope s(*world);
    world->LoadScene("greyfield");
    nav::NavMeshSystem::Get(*world).EnsureBuilt();
    SceneObject* spawn = world->Find("PlayerSpawn0");
    SceneObject* house = world->Find("Level/Village/House0");
    ASSERT_NE(spawn, nullptr);
    ASSERT_NE(house, nullptr);
    // The item spawner serves as a point known to lie inside the house, and the door as the place
    // the path has to pass.
    Transform* inside = house->transform().Find("ItemSpawner");
    Transform* doorway = house->transform().Find("Door");
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(doorway, nullptr);
    const Vec3 goal = inside->position();
    const Vec3 door = doorway->position();

    SceneObject& walker = world->CreateObject("Walker");
    // Placed before the agent is added, so that the agent begins on the mesh at the spawn point;
    // without that it could take no destination.
    walker.transform().SetPosition(spawn->transform().position());
    auto& agent = walker.AddComponent<nav::NavMeshAgent>();
    agent.speed = 6;
    agent.acceleration = 20;
    agent.radius = 0.4f;
    ASSERT_TRUE(agent.isOnNavMesh());
    ASSERT_TRUE(agent.SetDestination(goal));
    // Larger than any distance in the level, so the first tick replaces it.
    float nearestDoor = 1e9f;
    // Up to 3000 ticks, or 60 seconds, which at speed 6 covers at most 360 units. The loop ends
    // early once the path is used up.
    for (int i = 0; i < 3000 && agent.hasPath(); ++i) {
        world->Tick(0.02f);
        Vec3 p = walker.transform().position();
        // Height is left out, because the door's origin need not lie at the height of the walker's
        // feet.
        nearestDoor = std::min(nearestDoor, glm::length(Vec3(p.x - door.x, 0, p.z - door.z)));
    }
    Vec3 at = walker.transform().position();
    // Tells an arrival from a loop that ran out of ticks with the walker still under way.
    EXPECT_FALSE(agent.hasPath());
    EXPECT_LT(glm::length(Vec3(at.x - goal.x, 0, at.z - goal.z)), 0.6f);
    EXPECT_LT(nearestDoor, 0.8f);  // in through the doorway, not through a wall
    // Inside the walls: the house's own frame puts the walker within its floor.
    Vec3 local = house->transform().InverseTransformPoint(at);
    // Measured in the house's own axes, the limits hold however the house is turned in the
    // village.
    EXPECT_LT(std::fabs(local.x), 3.7f);
    EXPECT_LT(std::fabs(local.z), 2.7f);
}

}  // namespace
}  // namespace vantor::game
