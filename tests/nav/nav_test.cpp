// Navigation meshes from level geometry, and agents walking them through the crowd.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>

#include "engine/templates.h"
#include "engine/world.h"
#include "nav/nav_mesh.h"
#include "nav/nav_mesh_agent.h"
#include "nav/nav_mesh_surface.h"
#include "physics/collider.h"
#include "physics/physics_types.h"
#include "physics/terrain.h"

namespace vantor::nav {
namespace {

class Navigation : public ::testing::Test {
protected:
    World world;

    void Box(const char* name, const Vec3& pos, const Vec3& size) {
        SceneObject& o = world.CreateObject(name);
        o.transform().SetPosition(pos);
        o.AddComponent<physics::BoxCollider>().size = size;
    }
    // A 40 x 40 floor (top at y = 0) with a wall across the middle from x = -6 to 6.
    void Level() {
        Box("Floor", {0, -0.5f, 0}, {40, 1, 40});
        Box("Wall", {0, 1, 0}, {12, 2, 1});
    }
    NavMeshAgent& Agent(const Vec3& pos) {
        SceneObject& o = world.CreateObject("Agent");
        o.transform().SetPosition(pos);
        return o.AddComponent<NavMeshAgent>();
    }
    void Run(float seconds) {
        for (int i = 0; i < int(seconds / 0.02f); ++i) world.Tick(0.02f);
    }
};

TEST_F(Navigation, AgentWalksAroundAnObstacleAndStopsWithinItsStoppingDistance) {
    Level();
    NavMeshAgent& agent = Agent({0, 0, -6});
    agent.stoppingDistance = 0.5f;
    agent.speed = 4;
    const Vec3 target(0, 0, 6);
    ASSERT_TRUE(agent.SetDestination(target));
    EXPECT_TRUE(agent.hasPath());

    float widest = 0;
    for (int i = 0; i < 1000 && (agent.hasPath() || i < 5); ++i) {
        world.Tick(0.02f);
        widest = std::max(widest, std::fabs(agent.transform().position().x));
    }
    Vec3 at = agent.transform().position();
    float left = glm::length(Vec3(at.x - target.x, 0, at.z - target.z));
    EXPECT_FALSE(agent.hasPath());
    EXPECT_LE(left, 0.5f + 0.05f);
    EXPECT_GT(left, 0.3f);            // it stopped at its distance, not on the point
    EXPECT_GT(widest, 6.0f);          // around the wall's end, not through it
    EXPECT_NEAR(at.y, 0.0f, 0.2f);
    EXPECT_EQ(agent.velocity(), Vec3(0));
    Run(1);
    EXPECT_LT(glm::length(agent.transform().position() - at), 1e-3f);  // and stays
}

TEST_F(Navigation, AgentsMoveAtTheirSpeedAndFaceTheirWay) {
    Level();
    NavMeshAgent& agent = Agent({-10, 0, -10});
    agent.speed = 2;
    agent.acceleration = 100;
    ASSERT_TRUE(agent.SetDestination({10, 0, -10}));
    Run(2);
    EXPECT_NEAR(glm::length(agent.velocity()), 2.0f, 0.2f);
    EXPECT_NEAR(agent.transform().position().x, -10 + 2 * 2, 0.6f);
    EXPECT_GT(agent.transform().forward().x, 0.9f);
    EXPECT_NEAR(agent.remainingDistance(), 20 - 4, 0.7f);
}

// The crowd steps at most about 30 times a second; an agent moving its object still moves it
// on every frame, by about its speed, whatever the frame rate.
TEST_F(Navigation, AgentsMoveSmoothlyOnEveryFrameAtAnyFrameRate) {
    Level();
    for (const float dt : {0.02f, 1.0f / 60.0f, 0.05f}) {
        NavMeshAgent& agent = Agent({-10, 0, -10});
        agent.speed = 2;
        agent.acceleration = 100;
        ASSERT_TRUE(agent.SetDestination({10, 0, -10}));
        for (int i = 0; i < int(1.0f / dt); ++i) world.Tick(dt);  // up to speed
        for (int i = 0; i < 20; ++i) {
            const Vec3 before = agent.transform().position();
            world.Tick(dt);
            const float step = glm::length(agent.transform().position() - before);
            EXPECT_NEAR(step, 2 * dt, 0.5f * 2 * dt) << "frame " << i << " at dt " << dt;
        }
        world.Destroy(agent.object());
        world.Tick(dt);
    }
}

TEST_F(Navigation, SamplePositionFindsTheNearestPointOnTheMesh) {
    Level();
    NavMeshSystem& nav = NavMeshSystem::Get(world);
    ASSERT_TRUE(nav.Build());
    NavMeshHit hit;
    ASSERT_TRUE(nav.SamplePosition({5, 1.5f, 10}, hit, 3));
    EXPECT_NEAR(hit.position.x, 5, 0.3f);
    EXPECT_NEAR(hit.position.y, 0, 0.2f);
    EXPECT_NEAR(hit.position.z, 10, 0.3f);
    EXPECT_TRUE(hit.hit);
    EXPECT_FALSE(nav.SamplePosition({5, 30, 10}, hit, 3));   // too far above
    EXPECT_FALSE(nav.SamplePosition({100, 0, 0}, hit, 3));   // outside the level
    // Inside the wall: the nearest walkable point is beside it, kept off by the agent radius.
    ASSERT_TRUE(nav.SamplePosition({0, 0, 0}, hit, 3));
    EXPECT_GE(std::fabs(hit.position.z), 0.5f + 0.4f);
}

TEST_F(Navigation, PathsGoAroundObstacles) {
    Level();
    NavMeshSystem& nav = NavMeshSystem::Get(world);
    ASSERT_TRUE(nav.Build());
    std::vector<Vec3> corners;
    ASSERT_TRUE(nav.CalculatePath({0, 0, -6}, {0, 0, 6}, corners));
    ASSERT_GE(corners.size(), 3u);
    bool around = std::any_of(corners.begin(), corners.end(), [](const Vec3& c) { return std::fabs(c.x) > 6; });
    EXPECT_TRUE(around);
    EXPECT_FALSE(nav.CalculatePath({0, 0, -6}, {100, 0, 6}, corners));
}

TEST_F(Navigation, SceneLoadBuildsTheMeshOncePerScene) {
    physics::RegisterPhysicsTypes();
    RegisterNavTypes();
    NavMeshSystem& nav = NavMeshSystem::Get(world);
    // The agent comes before the floor it stands on: the mesh waits for the whole level.
    world.templates().DefineScene("yard", R"({"objects": [
        {"name": "Walker", "position": [-5, 0, -5], "components": [{"type": "NavMeshAgent", "speed": 3}]},
        {"name": "Floor", "position": [0, -0.5, 0], "components": [{"type": "BoxCollider", "size": [20, 1, 20]}]}]})");
    world.templates().DefineScene("empty", R"({"objects": []})");

    world.LoadScene("yard");
    EXPECT_TRUE(nav.hasNavMesh());
    EXPECT_TRUE(nav.IsCached("yard"));
    uint64_t builds = nav.buildCount();
    EXPECT_EQ(builds, 1u);  // built once, from the whole level
    auto* agent = world.FindObjectOfType<NavMeshAgent>();
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->isOnNavMesh());
    ASSERT_TRUE(agent->SetDestination({5, 0, 5}));
    Run(1);
    EXPECT_GT(agent->transform().position().x, -4.0f);

    world.LoadScene("empty");
    EXPECT_FALSE(nav.hasNavMesh());
    world.LoadScene("yard");
    EXPECT_TRUE(nav.hasNavMesh());
    EXPECT_EQ(nav.buildCount(), builds + 1);  // only the empty scene was new
}

TEST_F(Navigation, AnObjectMovingItselfIsSteeredByTheAgent) {
    Level();
    NavMeshAgent& agent = Agent({0, 0, -6});
    agent.updatePosition = false;
    agent.updateRotation = false;
    const Vec3 target(0, 0, 6);
    ASSERT_TRUE(agent.SetDestination(target));
    for (int i = 0; i < 800 && agent.hasPath(); ++i) {
        // The object follows the agent's wish a little slower, as a character motor might.
        agent.transform().Translate(agent.desiredVelocity() * 0.9f * 0.02f);
        world.Tick(0.02f);
    }
    Vec3 at = agent.transform().position();
    EXPECT_LT(glm::length(Vec3(at.x - target.x, 0, at.z - target.z)), 0.5f);
    EXPECT_LT(glm::length(agent.nextPosition() - at), 0.3f);
}

TEST_F(Navigation, WarpMovesAtOnceAndKeepsTheDestination) {
    Level();
    NavMeshAgent& agent = Agent({-10, 0, -10});
    ASSERT_TRUE(agent.SetDestination({10, 0, -10}));
    ASSERT_TRUE(agent.Warp({8, 0, -10}));
    EXPECT_NEAR(agent.transform().position().x, 8, 0.1f);
    Run(3);
    EXPECT_NEAR(agent.transform().position().x, 10, 0.2f);
    EXPECT_FALSE(agent.Warp({100, 0, 100}));  // nowhere near the mesh
}

TEST_F(Navigation, StoppedOrDisabledAgentsDoNotMove) {
    Level();
    NavMeshAgent& agent = Agent({-10, 0, -10});
    ASSERT_TRUE(agent.SetDestination({10, 0, -10}));
    agent.SetStopped(true);
    Run(1);
    EXPECT_NEAR(agent.transform().position().x, -10, 0.05f);
    agent.SetStopped(false);
    Run(1);
    EXPECT_GT(agent.transform().position().x, -9.5f);

    NavMeshSystem& nav = NavMeshSystem::Get(world);
    EXPECT_EQ(nav.agentCount(), 1u);
    agent.SetEnabled(false);
    EXPECT_EQ(nav.agentCount(), 0u);
    float x = agent.transform().position().x;
    Run(1);
    EXPECT_EQ(agent.transform().position().x, x);
}

TEST_F(Navigation, AgentsCrossingKeepOutOfEachOthersWay) {
    Box("Floor", {0, -0.5f, 0}, {40, 1, 40});
    NavMeshAgent& a = Agent({-8, 0, 0});
    NavMeshAgent& b = Agent({8, 0, 0.2f});
    ASSERT_TRUE(a.SetDestination({8, 0, 0}));
    ASSERT_TRUE(b.SetDestination({-8, 0, 0}));
    float closest = 1e9f;
    for (int i = 0; i < 400; ++i) {
        world.Tick(0.02f);
        Vec3 d = a.transform().position() - b.transform().position();
        closest = std::min(closest, glm::length(Vec3(d.x, 0, d.z)));
    }
    EXPECT_GT(closest, 0.8f);  // two radii of 0.5, a little give allowed
    EXPECT_NEAR(a.transform().position().x, 8, 0.3f);
    EXPECT_NEAR(b.transform().position().x, -8, 0.3f);
}

TEST_F(Navigation, AgentsChasingAMovingTargetFollowIt) {
    Level();
    NavMeshAgent& agent = Agent({-10, 0, -10});
    agent.speed = 5;
    Vec3 target(-10, 0, 10);
    for (int i = 0; i < 500; ++i) {
        target.x = -10 + i * 0.04f;  // 2 m/s along x, set every frame as the AI does
        agent.SetDestination(target);
        world.Tick(0.02f);
    }
    Vec3 at = agent.transform().position();
    EXPECT_LT(glm::length(Vec3(at.x - target.x, 0, at.z - target.z)), 1.0f);
}

TEST_F(Navigation, TerrainIsWalkable) {
    SceneObject& ground = world.CreateObject("Ground");
    ground.transform().SetPosition({-30, 0, -30});
    auto& t = ground.AddComponent<physics::Terrain>();
    t.size = {60, 6, 60};
    const int res = 61;
    std::vector<float> h(res * res);
    for (int z = 0; z < res; ++z)
        for (int x = 0; x < res; ++x) h[z * res + x] = 0.5f + 0.3f * std::sin(x * 0.2f) * std::cos(z * 0.2f);
    t.SetHeights(res, h);
    NavMeshAgent& agent = Agent({-20, t.SampleHeight({-20, 0, -20}), -20});
    ASSERT_TRUE(agent.SetDestination({20, t.SampleHeight({20, 0, 20}), 20}));
    EXPECT_TRUE(agent.isOnNavMesh());
    Run(20);
    Vec3 at = agent.transform().position();
    EXPECT_LT(glm::length(Vec3(at.x - 20, 0, at.z - 20)), 0.5f);
    EXPECT_NEAR(at.y, t.SampleHeight(at), 0.35f);
}

TEST_F(Navigation, NoGeometryMeansNoMeshAndAgentsStayPut) {
    NavMeshAgent& agent = Agent({0, 0, 0});
    EXPECT_FALSE(agent.SetDestination({5, 0, 5}));
    EXPECT_FALSE(NavMeshSystem::Get(world).hasNavMesh());
    EXPECT_FALSE(agent.isOnNavMesh());
    Run(0.5f);
    EXPECT_EQ(agent.transform().position(), Vec3(0, 0, 0));
    EXPECT_FALSE(NavMeshSystem::Get(world).BuildFromTriangles({0, 0, 0, 1, 0, 0}, {0, 1, 5}));
}

// A world that builds no mesh of its own (a joined client, whose agents follow the server's)
// does not make one for agents that only stand there; one asking for a path gets it.
TEST_F(Navigation, AWorldThatBuildsNoMeshMakesOneOnlyWhenAnAgentAsksForAPath) {
    NavMeshSystem::Get(world).settings().buildOnSceneLoad = false;
    Level();
    NavMeshAgent& agent = Agent({0, 0, -6});
    Run(0.5f);
    EXPECT_FALSE(NavMeshSystem::Get(world).hasNavMesh());
    EXPECT_FALSE(agent.isOnNavMesh());
    EXPECT_EQ(agent.transform().position(), Vec3(0, 0, -6));
    EXPECT_TRUE(agent.SetDestination({0, 0, 6}));
    EXPECT_TRUE(NavMeshSystem::Get(world).hasNavMesh());
    Run(0.5f);
    EXPECT_GT(glm::length(agent.transform().position() - Vec3(0, 0, -6)), 0.5f);  // walking
}

// A room with a doorway in its front wall, on a terrain, as a scene: the surface builds the
// mesh when the scene loads, with its own agent radius; a doorway is open only when it is wider
// than the agent.
struct Doorway {
    float width;
    float agentRadius;
    bool open;
};

class Doorways : public Navigation, public ::testing::WithParamInterface<Doorway> {};

TEST_P(Doorways, OpenOnlyWhenWiderThanTheAgent) {
    physics::RegisterPhysicsTypes();
    RegisterNavTypes();
    const Doorway d = GetParam();
    std::string heights;
    for (int i = 0; i < 21 * 21; ++i) heights += i ? ",0.5" : "0.5";
    const float side = (8 - d.width) / 2;
    auto wall = [](float x, float z, float sx, float sz) {
        return "{\"name\": \"Wall\", \"position\": [" + std::to_string(x) + ", 1.5, " + std::to_string(z) +
               "], \"scale\": [" + std::to_string(sx) + ", 3, " + std::to_string(sz) +
               "], \"components\": [{\"type\": \"BoxCollider\"}]}";
    };
    std::string scene = R"({"objects": [
        {"name": "Level", "components": [{"type": "NavMeshSurface", "agentRadius": )" +
                        std::to_string(d.agentRadius) + R"(}]},
        {"name": "Terrain", "position": [-20, -2, -20], "components": [{"type": "Terrain", "size": [40, 4, 40],
         "heightmapResolution": 21, "heights": [)" + heights + "]}]}, " +
                        wall(0, 3, 8, 0.3f) + ", " + wall(-4, 0, 0.3f, 6) + ", " + wall(4, 0, 0.3f, 6) + ", " +
                        wall(-4 + side / 2, -3, side, 0.3f) + ", " + wall(4 - side / 2, -3, side, 0.3f) + "]}";
    world.templates().DefineScene("room", scene);
    world.LoadScene("room");
    NavMeshSystem& nav = NavMeshSystem::Get(world);
    EXPECT_TRUE(nav.building());  // the surface builds in the background
    nav.EnsureBuilt();
    EXPECT_FALSE(nav.building());
    ASSERT_TRUE(nav.hasNavMesh());
    EXPECT_TRUE(nav.IsCached("room"));
    EXPECT_FLOAT_EQ(nav.settings().agentRadius, d.agentRadius);
    std::vector<Vec3> path;
    bool found = nav.CalculatePath({0, 0, -12}, {0, 0, 0}, path);
    bool inside = found && !path.empty() && glm::length(path.back() - Vec3(0, 0, 0)) < 0.3f;
    EXPECT_EQ(inside, d.open) << "door " << d.width << " m, agent radius " << d.agentRadius;
}

TEST_F(Navigation, AnAgentWaitsForABackgroundBuildWhileFramesGoOn) {
    physics::RegisterPhysicsTypes();
    RegisterNavTypes();
    world.templates().DefineScene("yard", R"({"objects": [
        {"name": "Level", "components": [{"type": "NavMeshSurface"}]},
        {"name": "Walker", "position": [-5, 0, -5], "components": [{"type": "NavMeshAgent", "speed": 3}]},
        {"name": "Floor", "position": [0, -0.5, 0], "components": [{"type": "BoxCollider", "size": [20, 1, 20]}]}]})");
    world.LoadScene("yard");
    NavMeshSystem& nav = NavMeshSystem::Get(world);
    auto* agent = world.FindObjectOfType<NavMeshAgent>();
    ASSERT_NE(agent, nullptr);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (nav.building() && std::chrono::steady_clock::now() < until) {
        EXPECT_FALSE(agent->isOnNavMesh());
        world.Tick(0.001f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(nav.building());
    EXPECT_TRUE(nav.IsCached("yard"));
    EXPECT_TRUE(agent->isOnNavMesh());  // placed as soon as the mesh arrived
    ASSERT_TRUE(agent->SetDestination({5, 0, 5}));
    Run(1);
    EXPECT_GT(agent->transform().position().x, -4.0f);
    world.LoadScene("yard");
    EXPECT_FALSE(nav.building());  // cached: nothing to build
    // Asking for a way while a build runs waits for it instead of building again.
    uint64_t builds = nav.buildCount();
    nav.Invalidate("yard");
    world.LoadScene("yard");
    auto* again = world.FindObjectOfType<NavMeshAgent>();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->SetDestination({5, 0, 5}));
    EXPECT_EQ(nav.buildCount(), builds + 1);
}

INSTANTIATE_TEST_SUITE_P(Navigation, Doorways,
                         ::testing::Values(Doorway{2.0f, 0.4f, true}, Doorway{2.0f, 0.5f, true},
                                           Doorway{0.6f, 0.4f, false}, Doorway{1.2f, 0.7f, false}));

}  // namespace
}  // namespace vantor::nav

namespace vantor::nav {
namespace {

// A wall put down while the level runs, and taken away again: the mesh changes under it alone.
TEST_F(Navigation, AWallPlacedAcrossThePathMakesAgentsGoRoundAndItsRemovalOpensTheWayAgain) {
    Box("Floor", {0, -0.5f, 0}, {40, 1, 40});
    NavMeshSystem& nav = NavMeshSystem::Get(world);
    ASSERT_TRUE(nav.Build());
    const uint64_t builds = nav.buildCount();
    NavMeshAgent& agent = Agent({0, 0, -8});
    agent.speed = 4;
    ASSERT_TRUE(agent.SetDestination({0, 0, 8}));
    world.Tick(0.02f);
    std::vector<Vec3> corners;
    ASSERT_TRUE(nav.CalculatePath({0, 0, -6}, {0, 0, 6}, corners));
    EXPECT_EQ(corners.size(), 2u);  // straight across

    SceneObject& wall = world.CreateObject("Placed");
    wall.transform().SetPosition({0, 1, 0});
    wall.AddComponent<physics::BoxCollider>().size = {12, 2, 0.4f};
    wall.AddComponent<NavMeshObstacle>();
    world.Tick(0.02f);
    world.Tick(0.02f);
    EXPECT_EQ(nav.buildCount(), builds);  // tiles made again, not the whole mesh
    ASSERT_TRUE(nav.CalculatePath({0, 0, -6}, {0, 0, 6}, corners));
    EXPECT_TRUE(std::any_of(corners.begin(), corners.end(), [](const Vec3& c) { return std::fabs(c.x) > 6; }));
    // The walker that was already under way goes round too.
    float widest = 0;
    for (int i = 0; i < 600 && agent.hasPath(); ++i) {
        world.Tick(0.02f);
        widest = std::max(widest, std::fabs(agent.transform().position().x));
    }
    EXPECT_GT(widest, 6.0f);
    EXPECT_GT(agent.transform().position().z, 7.0f);

    world.Destroy(wall);
    world.Tick(0.02f);
    world.Tick(0.02f);
    ASSERT_TRUE(nav.CalculatePath({0, 0, -6}, {0, 0, 6}, corners));
    EXPECT_EQ(corners.size(), 2u);
}

}  // namespace
}  // namespace vantor::nav
