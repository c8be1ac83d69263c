// Placing areas and their keys; trees that are felled by hits and grow back on every peer.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/templates.h"
#include "engine/world.h"
#include "game/building/placed_objects.h"
#include "game/characters/damage_package.h"
#include "game/register.h"
#include "game/world/trees.h"
#include "net/testing/test_session.h"
#include "physics/terrain.h"

namespace vantor::game {
namespace {

// ---- placing areas ----

TEST(PlacingAreas, KeysAreAcceptedWhenAnyMatches) {
    using Keys = std::vector<std::string>;
    struct Case {
        Keys area, item;
        bool accepted;
    } cases[] = {
        {{"wall", "roof"}, {"roof"}, true},   // one of the area's keys
        {{"wall", "roof"}, {"floor"}, false}, // all different
        {{""}, {""}, true},                   // the defaults: everything everywhere
        {{""}, {"wall"}, false},
        {{}, {}, true},
        {{"wall"}, {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyPairsMatch(c.area, c.item), c.accepted);
}

TEST(PlacingAreas, AnAreaLeftEmptyAcceptsTheEmptyKeyAndIsFoundFromAChildCollider) {
    RegisterGameTypes();
    World w;
    World::Scope s(w);
    w.templates().Define("t/area", R"({"name": "Ground", "components": [{"type": "PlacingArea", "KeyPair": []}],
        "children": [{"name": "Slab", "components": [{"type": "BoxCollider"}]}]})");
    SceneObject& ground = w.Instantiate(TemplateRef{"t/area"});
    auto* area = ground.GetComponent<PlacingArea>();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->KeyPair, std::vector<std::string>{""});
    SceneObject& slab = *w.Find("Ground/Slab");
    EXPECT_EQ(PlacingArea::Accepting(slab, {""}), area);
    EXPECT_EQ(PlacingArea::Accepting(slab, {"roof"}), nullptr);
}

// ---- trees ----

// A 100 m terrain with ten trees in a row along x, 1 m apart, from x = 10 (tree i at 10 + i).
void DefineForest(World& w) {
    auto& t = w.templates();
    std::string trees;
    for (int i = 0; i < 10; ++i)
        trees += std::string(i ? "," : "") + R"({"position": [)" + std::to_string((10.0 + i) / 100.0) + R"(, 0, 0.5]})";
    t.DefineScene("forest", R"({"objects": [{"name": "Terrain", "components": [{"type": "NetworkIdentity"},
        {"type": "Terrain", "size": [100, 10, 100], "treeInstances": [)" + trees + R"(]}, {"type": "TreesManager"}]}]})");
}

struct Trees : ::testing::Test {
    net::testing::TestSession s{.clients = 2, .scene = "forest", .setup = DefineForest};
    void SetUp() override { RegisterGameTypes(); }
    static TreesManager* On(net::testing::TestPeer& p) { return p.world().FindObjectOfType<TreesManager>(); }
    static size_t Count(net::testing::TestPeer& p) { return On(p)->terrain->treeInstanceCount(); }
    // A hit at the foot of the tree now standing at x, on the server.
    void Hit(float x, int32_t damage) {
        World::Scope scope(s.host().world());
        DamagePackage dm;
        dm.Position = {x, 0, 50};
        dm.Damage = damage;
        On(s.host())->OnHit(dm);
    }
};

TEST_F(Trees, ATreeFallsAfterOneMarkingHitAndEnoughToTakeItsPoints) {
    s.TickAll(2);
    float x = 10.2f;  // the next tree along each time
    for (int32_t damage : {40, 25, 7, 200, 250}) {
        const size_t before = Count(s.host());
        const int needed = 1 + static_cast<int>(std::ceil(200.0 / damage));
        int hits = 0;
        while (Count(s.host()) == before && hits < 100) {
            Hit(x, damage);
            s.TickAll(1);
            ++hits;
        }
        EXPECT_EQ(hits, needed) << "damage " << damage;
        x += 1.0f;
    }
}

TEST_F(Trees, TwoHitsInOneFrameCountOnceAndATrunkTakesHitsForItsTree) {
    s.TickAll(2);
    // What a ray meets: the trunk standing at the first tree, hit a little off its axis.
    World& w = s.host().world();
    std::vector<TreeHit*> trunks = w.FindObjectsOfType<TreeHit>();
    ASSERT_EQ(trunks.size(), 10u);
    DamagePackage dm;
    dm.Position = trunks[0]->transform().position() + Vec3(0.25f, 1.2f, 0.2f);
    dm.Damage = 200;
    auto hit = [&] {
        World::Scope scope(w);
        w.SendMessage(trunks[0]->object(), "OnHit", dm);
    };
    hit();  // marks
    hit();  // same frame: ignored
    s.TickAll(1);
    EXPECT_EQ(Count(s.host()), 10u);
    hit();
    s.TickAll(2);
    EXPECT_EQ(Count(s.host()), 9u);
    EXPECT_EQ(w.FindObjectsOfType<TreeHit>().size(), 9u);  // its trunk went with it
    EXPECT_EQ(s.client(0).world().FindObjectsOfType<TreeHit>().size(), 9u);
}

TEST_F(Trees, FellingPlaceFiveTwiceRemovesPlacesFiveAndSixOnEveryPeerThenAllGrowBack) {
    s.TickAll(2);
    auto fell = [&](float x) {
        for (int k = 0; k < 2; ++k) {
            Hit(x, 200);
            s.TickAll(1);
        }
    };
    fell(15);  // tree 5 of the full set
    fell(16);  // tree 6 of the full set, now at place 5
    s.TickAll(3);
    EXPECT_EQ(On(s.host())->GetRemovedTrees(), "5,5,");
    for (net::testing::TestPeer* p : s.peers()) {
        const auto& trees = On(*p)->terrain->GetTreeInstances();
        ASSERT_EQ(trees.size(), 8u) << p->world().name();
        EXPECT_NEAR(trees[4].position.x, 0.14f, 1e-5f);
        EXPECT_NEAR(trees[5].position.x, 0.17f, 1e-5f);
        EXPECT_EQ(On(*p)->TreesCutData.get(), "5,5,");
    }
    // A peer that joins now removes the same two.
    net::testing::TestPeer& late = s.AddClient();
    s.TickAll(2);
    EXPECT_EQ(Count(late), 8u);
    // After 600 s every tree stands again everywhere (long frames: nothing else moves here).
    s.dt = 0.5f;
    s.TickAll(static_cast<int>(600.0f / s.dt) - 10);
    EXPECT_EQ(Count(s.host()), 8u);  // not yet
    s.TickAll(15);
    for (net::testing::TestPeer* p : s.peers()) {
        EXPECT_EQ(Count(*p), 10u) << p->world().name();
        EXPECT_EQ(On(*p)->TreesCutData.get(), "");
    }
}

TEST(TreeTexts, RemovedListsReadBackAndApplyInOrder) {
    EXPECT_EQ(RemovedTreesText({5, 17}), "5,17,");
    EXPECT_EQ(RemovedTreesText({}), "");
    EXPECT_EQ(ParseRemovedTrees("5,x,,17,"), (std::vector<int32_t>{5, 17}));
    std::vector<physics::TreeInstance> full(4);
    for (int i = 0; i < 4; ++i) full[i].position.x = static_cast<float>(i);
    const auto left = ApplyRemovedTrees(full, {1, 1, 9, -1});
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].position.x, 0.0f);
    EXPECT_EQ(left[1].position.x, 3.0f);
}

}  // namespace
}  // namespace vantor::game
