// Which objects a character's rays reach: the pure rule, then real colliders.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_package.h"
#include "game/combat/fps_ray_active.h"
#include "game/combat/ray_rules.h"
#include "game/register.h"
#include "physics/collider.h"
#include "physics/physics_world.h"

namespace vantor::game {
namespace {

// Candidates carry an index, a distance and a flag for one that stops the ray; the result lists
// indices, nearest first. The stopping object is itself delivered: with a limit of 5, a wall at 1
// is the sole result and the object at 3 gets nothing.
TEST(RayRules, NearestFirstAtMostHitmaxAndNothingPastADestroyer) {
    using rays::Candidate;
    struct Case {
        const char* name;
        std::vector<Candidate> hits;
        int32_t hitmax;
        std::vector<size_t> delivered;
    } cases[] = {
        {"nearest of three, whatever the query's order", {{0, 9.f}, {1, 2.f}, {2, 5.f}}, 1, {1}},
        {"two crates, the wall, not the man behind", {{0, 8.f}, {1, 2.f, false}, {2, 4.f, false}, {3, 6.f, true}},
         3, {1, 2, 3}},
        {"a wall first shields everything", {{0, 3.f}, {1, 1.f, true}}, 5, {1}},
        {"no hits", {}, 3, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(rays::Deliveries(c.hits, c.hitmax), c.delivered) << c.name;
}

TEST(RayRules, TheConeHoldsItsEdgeAndNothingBeyond) {
    const Vec3 forward{0, 0, 1};
    auto at = [](float degrees) {
        const float r = glm::radians(degrees);
        return Vec3(std::sin(r), 0, std::cos(r)) * 2.0f;
    };
    Vec3 d;
    EXPECT_TRUE(rays::InCone({0, 0, 0}, forward, at(60), 0.5f, d));
    EXPECT_FALSE(rays::InCone({0, 0, 0}, forward, at(61), 0.5f, d));
    EXPECT_NEAR(glm::length(d), 1.0f, 1e-5f);
}

// Counts what reaches an object.
class HitLog : public Component {
    VANTOR_COMPONENT(HitLog, Component)
public:
    int hits = 0, info = 0, pickups = 0;
    int32_t damage = 0;
    void OnHit(const DamagePackage& p) {
        ++hits;
        damage = p.Damage;
    }
    void GetInfo() { ++info; }
    void Pickup(Component*) { ++pickups; }
    // Messages are sent by name, so these strings must match the ones the rays send; the counters
    // stay at zero for a message that isn't listed.
    static void Reflect(Reflector<HitLog>& r) {
        r.message("OnHit", &HitLog::OnHit);
        r.message("GetInfo", &HitLog::GetInfo);
        r.message("Pickup", &HitLog::Pickup);
    }
};

// Gives each test its own world with a shooter at the origin, ready to cast rays along +z. Tests
// place things, settle the world, cast, and read the logs.
struct Rays : ::testing::Test {
    World world;
    // Declared after the world so that it is built later and released earlier; it keeps that world
    // current for the whole test.
    World::Scope scope{world};
    FPSRayActive* shooter = nullptr;

    void SetUp() override {
        RegisterGameTypes();
        TypeOf<HitLog>();
        physics::PhysicsWorld::Get(world);
        SceneObject& me = world.CreateObject("Shooter");
        me.AddComponent<physics::CapsuleCollider>();
        SceneObject& gun = world.CreateObject("Gun", &me);
        // The gun's box spans z 0.35 to 0.85, right on a ray from the origin, so a ray that didn't
        // skip the shooter's own children would hit it first.
        gun.transform().SetLocalPosition({0, 0, 0.6f});
        gun.AddComponent<physics::BoxCollider>().size = {0.2f, 0.2f, 0.5f};
        gun.AddComponent<HitLog>();
        shooter = &me.AddComponent<FPSRayActive>();
    }
    SceneObject& Thing(const char* name, const Vec3& at, const char* tag = "", SceneObject* parent = nullptr,
                       float size = 1.0f) {
        SceneObject& o = world.CreateObject(name, parent);
        // The world position is set after parenting, so `at` means the same for a child as for a
        // root object.
        o.transform().SetPosition(at);
        o.SetTag(tag);
        o.AddComponent<physics::BoxCollider>().size = Vec3(size);
        o.AddComponent<HitLog>();
        return o;
    }
    static HitLog& Log(SceneObject& o) { return *o.GetComponent<HitLog>(); }
    // One tick between placing colliders and casting rays; every test here calls it in that order.
    void Settle() { world.Tick(0.02f); }
};

// The body's face at z 9 comes before the arm's at 9.65, yet the single hit allowed goes to the
// arm. So the tagged body neither takes the hit, nor uses it up, nor stops the ray.
TEST_F(Rays, AShotThroughABodyReachesOnlyItsHitZoneAndNeverTheShooter) {
    SceneObject& body = Thing("Body", {0, 0, 10}, "Player", nullptr, 2.0f);
    SceneObject& arm = Thing("Arm", {0, 0, 9.8f}, "", &body, 0.3f);
    Settle();
    EXPECT_TRUE(shooter->ShootRay({0, 0, 0}, {{0, 0, 1}}, 25, 50.0f, 1, "1", ""));
    EXPECT_EQ(Log(body).hits, 0);
    EXPECT_EQ(Log(arm).hits, 1);
    EXPECT_EQ(Log(arm).damage, 25);
    EXPECT_EQ(Log(*world.Find("Shooter/Gun")).hits, 0);
}

// The limit of 1 applies to each pellet. Shared across the shot, it would leave one hit instead of
// eight.
TEST_F(Rays, EightPelletsEachCountTheirOwnHits) {
    SceneObject& crate = Thing("Crate", {0, 0, 5}, "", nullptr, 3.0f);
    Settle();
    std::vector<Vec3> pellets(8, Vec3(0, 0, 1));
    EXPECT_TRUE(shooter->ShootRay({0, 0, 0}, pellets, 7, 40.0f, 1, "1", ""));
    EXPECT_EQ(Log(crate).hits, 8);
}

// Rays start at z 1 and so end at z 4. The item and the box lie within that and both are reached,
// the nearer not hiding the other; the far box begins at 4.25, 3.25 units away.
TEST_F(Rays, InteractionAndLookReachEverythingWithinThreeUnits) {
    SceneObject& item = Thing("Item", {0, 0, 1.5f}, "", nullptr, 0.3f);
    SceneObject& box = Thing("Box", {0, 0, 2.5f}, "", nullptr, 0.5f);
    SceneObject& far = Thing("Far", {0, 0, 4.5f}, "", nullptr, 0.5f);
    Settle();
    shooter->object().AddComponent<CharacterSystem>();
    shooter->ActiveRay({0, 0, 1.0f}, {0, 0, 1});
    shooter->CheckingRay({0, 0, 1.0f}, {0, 0, 1});
    EXPECT_EQ(Log(item).pickups, 1);
    EXPECT_EQ(Log(box).pickups, 1);
    EXPECT_EQ(Log(far).pickups, 0);
    EXPECT_EQ(Log(item).info, 1);
    EXPECT_EQ(Log(box).info, 1);
}

}  // namespace
}  // namespace vantor::game
