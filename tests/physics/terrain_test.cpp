// The terrain: its height field collides where its heights say, and its tree list.
#include <cmath>

#include "engine/templates.h"
#include "physics/physics_internal.h"
#include "physics/terrain.h"
#include "physics_fixture.h"

namespace vantor::physics::testing {
namespace {

class Terrains : public PhysicsTest {
protected:
    // Builds a terrain spanning -50 to 50 in x and z. With 33 samples there are 32 cells of 3.125
    // m, so sample 16 lies at x = 0. Heights are fractions of size.y.
    Terrain& MakeTerrain() {
        SceneObject& o = Object("Terrain", {-50, 0, -50});
        auto& t = o.AddComponent<Terrain>();
        t.size = {100, 20, 100};
        // Flat at height 0 on the -x half, rising linearly to full height at +x.
        int res = 33;
        // Rows run along z and columns along x, so the sample at (x, z) sits at index z * res + x.
        std::vector<float> h(res * res);
        for (int z = 0; z < res; ++z)
            for (int x = 0; x < res; ++x) h[z * res + x] = x < 16 ? 0.0f : (x - 16) / 16.0f;
        t.SetHeights(res, h);
        // The tests cast rays without stepping, so the pose set above has to reach the physics
        // world here.
        physics.SyncTransforms();
        return t;
    }
};

TEST_F(Terrains, RaysHitTheHeightField) {
    Terrain& t = MakeTerrain();
    struct {
        // Note the order: x, z, then the expected height. For x = 25 the sample is (25 + 50) /
        // 3.125 = 24, its fraction (24 - 16) / 16 = 0.5, and 0.5 * 20 gives 10.
        float x, z, y;
    } cases[] = {{-30, 10, 0}, {0, 0, 0}, {25, -10, 10}, {50 - 1e-3f, 30, 20}};
    for (auto& c : cases) {
        RaycastHit hit;
        ASSERT_TRUE(physics.Raycast({c.x, 100, c.z}, {0, -1, 0}, hit, 200)) << c.x;
        EXPECT_EQ(hit.collider, &t);
        EXPECT_NEAR(hit.point.y, c.y, 0.05f) << c.x;
        // The terrain's own y is 0, so local and world heights coincide in this check.
        EXPECT_NEAR(t.SampleHeight({c.x, 0, c.z}), c.y, 0.05f) << c.x;
    }
    // Outside its extent there is nothing.
    EXPECT_FALSE(physics.Raycast({60, 100, 0}, {0, -1, 0}, 200));
}

// Character moves look straight down at the height field through its cells; that answer is
// the one a ray down would give, on bumps, cell edges and diagonals, and none off the grid.
TEST_F(Terrains, TheCellBelowAnswersAsARayDownWould) {
    // The grid covers x -37 to 43 and z -21 to 39. Fractions of 0.1 to 0.9 over 15 m, raised by 3,
    // keep the surface between 4.5 and 16.5, below the rays' start at 40.
    SceneObject& o = Object("Bumps", {-37, 3, -21});
    auto& t = o.AddComponent<Terrain>();
    t.size = {80, 15, 60};
    const int res = 33;
    std::vector<float> h(res * res);
    for (int z = 0; z < res; ++z)
        for (int x = 0; x < res; ++x) h[z * res + x] = 0.5f + 0.4f * std::sin(x * 0.7f) * std::cos(z * 0.45f);
    t.SetHeights(res, h);
    physics.SyncTransforms();
    // This reference is used again after the rotation below, so the collision object must stay the
    // same one across SyncTransforms.
    const btCollisionObject& co = *t.state()->object;
    const float cellX = 80.0f / (res - 1), cellZ = 60.0f / (res - 1);
    for (int i = 0; i <= 40; ++i) {
        // Plain points, a cell's corner, an edge, and either side of its diagonal.
        const float u = static_cast<float>(i) * 0.77f;
        // The last two samples have cell fractions summing to 0.98 and 1.02, so they straddle the
        // diagonal where x + z = 1. At i = 3, u is 2.31 and the corner sample is cell (2, 1), at x
        // = -32, z = -19.125. The largest u is 30.8, which stays on the grid.
        const Vec3 samples[] = {{-37 + u * cellX, 0, -21 + (u * 0.61f) * cellZ},
                                {-37 + std::floor(u) * cellX, 0, -21 + std::floor(u * 0.5f) * cellZ},
                                {-37 + (std::floor(u) + 0.5f) * cellX, 0, -21 + std::floor(u * 0.5f) * cellZ},
                                {-37 + (std::floor(u) + 0.29f) * cellX, 0, -21 + (std::floor(u * 0.5f) + 0.69f) * cellZ},
                                {-37 + (std::floor(u) + 0.31f) * cellX, 0, -21 + (std::floor(u * 0.5f) + 0.71f) * cellZ}};
        for (const Vec3& at : samples) {
            RaycastHit ray;
            ASSERT_TRUE(physics.Raycast({at.x, 40, at.z}, {0, -1, 0}, ray, 100)) << at.x << " " << at.z;
            btVector3 point, normal;
            ASSERT_TRUE(detail::HeightfieldBelow(co, ToBt(Vec3(at.x, 40, at.z)), point, normal)) << at.x << " " << at.z;
            EXPECT_NEAR(point.y(), ray.point.y, 1e-3f) << at.x << " " << at.z;
            // Allows less than one degree between unit normals. On corners and edges several faces
            // meet, so both queries must settle on the same face or one of nearly equal slope.
            EXPECT_GT(glm::dot(FromBt(normal), ray.normal), 0.9999f) << at.x << " " << at.z;
        }
    }
    btVector3 point, normal;
    EXPECT_FALSE(detail::HeightfieldBelow(co, btVector3(-38, 40, 0), point, normal)) << "off the grid";
    EXPECT_FALSE(detail::HeightfieldBelow(co, btVector3(0, 40, 40), point, normal)) << "off the grid";
    // The point queried next still lies over the grid after this turn, so the refusal comes from
    // the tilt and not from the place.
    o.transform().SetRotation(AngleAxisDegrees(10, {0, 0, 1}));
    physics.SyncTransforms();
    EXPECT_FALSE(detail::HeightfieldBelow(co, btVector3(0, 40, 0), point, normal)) << "tilted: the ray's job";
}

TEST_F(Terrains, BodiesLandOnIt) {
    MakeTerrain();
    SceneObject& o = Object("Ball", {25, 15, 0});
    o.AddComponent<SphereCollider>().radius = 0.5f;
    o.AddComponent<Rigidbody>().freezeRotation = true;
    Step(30);
    EXPECT_GT(o.transform().position().y, 10.0f);
}

TEST_F(Terrains, TreeListIsReadAndReplacedWhole) {
    Terrain& t = MakeTerrain();
    EXPECT_EQ(t.treeInstanceCount(), 0u);
    std::vector<TreeInstance> trees(3);
    // Positions are fractions of the terrain's size: 0.25 and 0.75 become -50 + 25 = -25 and -50 +
    // 75 = 25.
    trees[0].position = {0.5f, 0, 0.5f};
    trees[1].position = {0.25f, 0, 0.75f};
    trees[1].prototypeIndex = 1;
    trees[2].position = {1, 0, 0};
    t.SetTreeInstances(trees);
    ASSERT_EQ(t.GetTreeInstances().size(), 3u);
    EXPECT_EQ(t.GetTreeInstances()[1].prototypeIndex, 1);
    EXPECT_EQ(t.TreeWorldPosition(t.GetTreeInstances()[0]), Vec3(0, 0, 0));
    EXPECT_EQ(t.TreeWorldPosition(t.GetTreeInstances()[1]), Vec3(-25, 0, 25));

    // A copy: erasing from it leaves the terrain's list alone until it is handed back.
    auto fewer = t.GetTreeInstances();
    fewer.erase(fewer.begin() + 1);
    t.SetTreeInstances(fewer);
    ASSERT_EQ(t.treeInstanceCount(), 2u);
    // The former third tree has moved up to index 1, so indices are not stable across a
    // replacement.
    EXPECT_EQ(t.GetTreeInstances()[1].position, Vec3(1, 0, 0));
}

TEST_F(Terrains, LoadsFromAScene) {
    // Comes before loading because the scene names its component only by the string "Terrain".
    RegisterPhysicsTypes();
    world.templates().DefineScene("hills", R"({"objects": [{"name": "Ground", "position": [0, 0, 0],
        "components": [{"type": "Terrain", "size": [10, 4, 10], "heightmapResolution": 2,
                        "heights": [0.5, 0.5, 0.5, 0.5],
                        "treeInstances": [{"position": [0.5, 0, 0.5], "prototypeIndex": 2}]}]}]})");
    world.LoadScene("hills");
    auto* t = world.FindObjectOfType<Terrain>();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->treeInstanceCount(), 1u);
    EXPECT_EQ(t->GetTreeInstances()[0].prototypeIndex, 2);
    RaycastHit hit;
    ASSERT_TRUE(physics.Raycast({5, 10, 5}, {0, -1, 0}, hit, 20));
    // All four samples are 0.5 of a 4 m height, so the single cell is flat at 2.
    EXPECT_NEAR(hit.point.y, 2.0f, 0.01f);
}

}  // namespace
}  // namespace vantor::physics::testing
