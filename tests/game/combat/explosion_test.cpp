// Explosions (falloff, shielding, push, the team rule) and projectiles (fuse, what they leave,
// the same flight on every peer), and the visual movers.
#include <gtest/gtest.h>

#include "combat_fixtures.h"
#include "game/characters/damage_manager.h"
#include "game/combat/bound_fx.h"
#include "game/combat/explosion.h"
#include "game/combat/projectile.h"
#include "game/combat/projectile_move.h"
#include "net/testing/test_session.h"
#include "physics/collider.h"
#include "physics/physics_world.h"
#include "physics/rigidbody.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;
using net::testing::TestSession;

// A world with physics where an explosion goes off at the origin.
struct Blast : ::testing::Test {
    // The scope refers to the world, so it has to be declared after it; members are destroyed in
    // reverse order, which ends the scope first.
    World world{"blast"};
    World::Scope scope{world};

    void SetUp() override {
        RegisterCombatTestTypes();
        physics::PhysicsWorld::Get(world);
    }
    // The recorder sits on the same object as the collider, so Hits can read what the blast
    // delivered there. The empty default tag matches no blocker name used here, so a plain box
    // does not shield others.
    SceneObject& Box(const char* name, const Vec3& at, const Vec3& size, const char* tag = "") {
        SceneObject& o = world.CreateObject(name);
        o.transform().SetPosition(at);
        o.SetTag(tag);
        o.AddComponent<physics::BoxCollider>().size = size;
        o.AddComponent<HitRecorder>();
        return o;
    }
    // Radius, damage and duration keep the component's defaults, and the expected numbers of the
    // tests rest on them. The explosion does its work on the next tick, so fields can still be
    // changed on the returned reference before that.
    Explosion& Boom(std::vector<std::string> blockers = {"Scene"}) {
        SceneObject& o = world.CreateObject("Boom");
        auto& e = o.AddComponent<Explosion>();
        e.BlockerTag = std::move(blockers);
        e.OwnerID = "5";
        e.OwnerTeam = "red";
        return e;
    }
    // The object must carry a HitRecorder, as those made by Box do; there is no null check.
    static const std::vector<DamagePackage>& Hits(SceneObject& o) { return o.GetComponent<HitRecorder>()->hits; }
};

// With the edge at 30 m, a target at 15 m takes 1 - 15/30 = 0.5 of the full damage of 100, which
// is 50. The far box is 0.5 m wide, so even its nearest face, at 30.75 m, lies outside.
TEST_F(Blast, HalfWayToTheEdgeTakesHalfTheDamageAndThePushPointsAway) {
    SceneObject& near = Box("Near", {15, 0, 0}, Vec3(0.5f));
    SceneObject& far = Box("Far", {0, 0, 31}, Vec3(0.5f));
    Boom();
    world.Tick(0.02f);
    ASSERT_EQ(Hits(near).size(), 1u);
    const DamagePackage& p = Hits(near)[0];
    EXPECT_EQ(p.Damage, 50);
    // Direction is not a unit vector: it carries the strength of the push as its length, here 100
    // along +x, away from the blast.
    EXPECT_NEAR(glm::distance(p.Direction, Vec3(100, 0, 0)), 0.0f, 1e-3f);
    // The reported position is the target's centre, not the nearest point of its surface, which
    // would be at x = 14.75.
    EXPECT_EQ(p.Position, Vec3(15, 0, 0));
    EXPECT_EQ(p.ID, "5");
    EXPECT_EQ(p.Team, "");  // the empty team hurts everyone
    EXPECT_TRUE(Hits(far).empty());
}

// The wall at z = 3 crosses the straight line from the blast to the target at z = 6. Only its tag
// and the blocker list vary, and the match is case-sensitive: "scene" shields only when the list
// holds that very spelling.
TEST_F(Blast, ShieldingGeometryHidesWhatIsBehindItAndOtherThingsDoNot) {
    struct Case {
        const char* name;
        const char* wallTag;
        std::vector<std::string> blockers;
        bool reached;
    } cases[] = {
        {"a wall tagged Scene", "Scene", {"Scene"}, false},
        {"a crate", "Crate", {"Scene"}, true},
        {"level geometry when the template names it", "scene", {"Scene", "scene"}, false},
        {"level geometry the default does not name", "scene", {"Scene"}, true},
    };
    // Each case builds its own world, so no wall or target from an earlier case can affect the
    // next.
    for (const Case& c : cases) {
        World w("shield");
        World::Scope s(w);
        physics::PhysicsWorld::Get(w);
        SceneObject& target = w.CreateObject("Target");
        target.transform().SetPosition({0, 0, 6});
        target.AddComponent<physics::BoxCollider>().size = Vec3(0.6f);
        auto& log = target.AddComponent<HitRecorder>();
        SceneObject& wall = w.CreateObject("Wall");
        wall.transform().SetPosition({0, 0, 3});
        wall.SetTag(c.wallTag);
        wall.AddComponent<physics::BoxCollider>().size = {4, 4, 0.3f};
        auto& e = w.CreateObject("Boom").AddComponent<Explosion>();
        e.BlockerTag = c.blockers;
        w.Tick(0.02f);
        EXPECT_EQ(log.hits.size(), c.reached ? 1u : 0u) << c.name;
    }
}

TEST_F(Blast, ABodyInRangeIsPushedAwayAndTheExplosionGoesAfterItsDuration) {
    SceneObject& crate = Box("Crate", {0, 0, 4}, Vec3(0.5f), "Crate");
    auto& body = crate.AddComponent<physics::Rigidbody>();
    // Without gravity the upward speed checked below can only come from the blast.
    body.useGravity = false;
    Explosion& e = Boom();
    e.Duration = 0.5f;
    // The reference is taken while the explosion still exists, because e must not be used once its
    // object is destroyed; the Ref then tests false. Together the ticks make 32 x 0.02 = 0.64 s,
    // past the 0.5 s duration.
    Ref<SceneObject> boom(e.object());
    world.Tick(0.02f);
    world.Tick(0.02f);
    EXPECT_GT(body.velocity().z, 0.0f);
    EXPECT_GT(body.velocity().y, 0.0f);  // thrown upward as well
    for (int i = 0; i < 30; ++i) world.Tick(0.02f);
    EXPECT_FALSE(boom);
}

// The team rule over real hit points: targets around an explosion on the host.
struct TeamCase {
    const char* name;
    bool ignoreTeam;
    // The expected outcome for each relation to the owner "5" of team "red". The loner has neither
    // an id nor a team and is hurt in both cases.
    bool ownerHurt, mateHurt, foeHurt, lonerHurt;
};

class BlastTeams : public ::testing::TestWithParam<TeamCase> {
protected:
    void SetUp() override { RegisterCombatTestTypes(); }
    TestSession s{.clients = 1, .spawnable = {"t/target"}, .setup = DefineTargetTemplates};
};

// All four victims stand 3 m from the blast, well inside its radius of 8, so distance cannot
// explain a difference between them; only id and team can.
TEST_P(BlastTeams, IgnoreTeamSparesTheOwnersWholeTeamAndOtherwiseEveryoneIsHurt) {
    const TeamCase& c = GetParam();
    struct Victim {
        const char* id;
        const char* team;
        Vec3 at;
        TestObject* obj = nullptr;
    } victims[] = {{"5", "red", {3, 0, 0}}, {"6", "red", {-3, 0, 0}}, {"7", "blue", {0, 0, 3}}, {"", "", {0, 0, -3}}};
    for (Victim& v : victims) v.obj = &s.host().Spawn("t/target", v.at);
    s.TickAll(5);
    {
        World::Scope scope(s.host().world());
        // Ids and teams are set on the host's copies before the explosion is created, so they are
        // in place when it picks its victims on a later tick.
        for (Victim& v : victims) {
            auto* dm = v.obj->Get<DamageManager>();
            dm->ID = v.id;
            dm->Team = v.team;
        }
        auto& e = s.host().world().CreateObject("Boom").AddComponent<Explosion>();
        e.Radius = 8;
        e.IgnoreTeam = c.ignoreTeam;
        e.OwnerID = "5";
        e.OwnerTeam = "red";
    }
    s.TickAll(5);
    // The order must match that of the victims array, since both are read with the same index.
    const bool hurt[] = {c.ownerHurt, c.mateHurt, c.foeHurt, c.lonerHurt};
    for (size_t i = 0; i < 4; ++i)
        for (TestPeer* p : s.peers())
            EXPECT_EQ(p->Find(*victims[i].obj).Get<DamageManager>()->HP.get() < 100, hurt[i])
                << c.name << ": " << victims[i].id << "/" << victims[i].team << " on " << p->world().name();
}

// The case names become part of the test names, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Explosions, BlastTeams,
                         ::testing::Values(TeamCase{"ignoring_the_team", true, false, false, true, true},
                                           TeamCase{"hurting_everyone", false, true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

void DefineGrenade(World& w) {
    auto& t = w.templates();
    // With gravity off the grenade keeps the speed it is thrown with, so the place where it ends
    // follows directly from speed and fuse.
    t.Define("t/grenade", R"({"name": "Grenade", "components": [{"type": "NetworkIdentity"},
        {"type": "Rigidbody", "useGravity": false}, {"type": "SphereCollider", "radius": 0.1},
        {"type": "Projectile", "Duration": 1, "Spawn": "t/boom"}]})");
    t.Define("t/boom", R"({"name": "Boom", "tag": "Boom", "components": [
        {"type": "Explosion", "Radius": 1, "Damage": 10, "Duration": 0.5}]})");
}

class Grenades : public ::testing::Test {
protected:
    void SetUp() override { RegisterCombatTestTypes(); }
    // Only the grenade is listed as spawnable. Its explosion is not, as each peer creates its own
    // when its copy of the grenade goes.
    TestSession s{.clients = 2, .spawnable = {"t/grenade"}, .setup = DefineGrenade};
    static std::vector<SceneObject*> Booms(TestPeer& p) { return p.world().FindObjectsWithTag("Boom"); }
};

TEST_F(Grenades, TheFuseRemovesItEverywhereAndEachPeerLeavesOneExplosionForTheThrower) {
    TestObject& grenade = s.host().Spawn("t/grenade", {0, 1, 0});
    {
        World::Scope scope(s.host().world());
        auto* p = grenade.Get<Projectile>();
        // The owner is set on the host's copy alone, yet every peer's explosion is checked for it
        // further down, so the values have to travel with the grenade.
        p->SetOwnerID("5");
        p->SetOwnerTeam("red");
        grenade.Get<physics::Rigidbody>()->SetVelocity({2, 0, 0});  // the throw, after the spawn
    }
    s.TickAll(40);  // 0.8 s
    for (TestPeer* p : s.peers()) {
        EXPECT_TRUE(p->Find(grenade)) << p->world().name();
        EXPECT_TRUE(Booms(*p).empty()) << p->world().name();
    }
    // Now 1.2 s have passed: the fuse of 1 s has burnt, while the explosion, which lasts 0.5 s,
    // still exists and can be examined.
    s.TickAll(20);
    // When the host has no explosion the position falls back to the origin, so the next check
    // fails instead of an empty list being indexed. The expected x is 2 m/s for 1 s, or 2 m.
    const Vec3 end = Booms(s.host()).empty() ? Vec3(0.0f) : Booms(s.host())[0]->transform().position();
    EXPECT_NEAR(end.x, 2.0f, 0.25f);
    for (TestPeer* p : s.peers()) {
        EXPECT_FALSE(p->Find(grenade)) << p->world().name();
        auto booms = Booms(*p);
        ASSERT_EQ(booms.size(), 1u) << p->world().name();
        auto* e = booms[0]->GetComponent<Explosion>();
        EXPECT_EQ(e->OwnerID.get(), "5");
        EXPECT_EQ(e->OwnerTeam.get(), "red");
        // Each copy followed the server's flight, so the explosion is where the server's was.
        EXPECT_NEAR(glm::distance(booms[0]->transform().position(), end), 0.0f, 0.05f) << p->world().name();
    }
    // This brings the total to 1.8 s, beyond the 1.5 s at which fuse and explosion have both run
    // out.
    s.TickAll(30);
    for (TestPeer* p : s.peers()) EXPECT_TRUE(Booms(*p).empty()) << p->world().name();
}

TEST(Projectiles, AProjectileOffTheNetworkBurnsItsFuseAndLeavesItsSpawnHere) {
    RegisterCombatTestTypes();
    World w("alone");
    World::Scope scope(w);
    // Called by hand, since no session does it here: the projectile needs the template "t/boom" to
    // be defined.
    DefineGrenade(w);
    SceneObject& g = w.CreateObject("Grenade");
    g.transform().SetPosition({4, 0, 0});
    auto& p = g.AddComponent<Projectile>();
    p.Duration = 0.5f;
    p.Spawn = TemplateRef{"t/boom"};
    Ref<SceneObject> alive(g);
    // 20 ticks are 0.4 s, short of the 0.5 s fuse; the 10 that follow make 0.6 s, past it but
    // early enough to find the explosion still there.
    for (int i = 0; i < 20; ++i) w.Tick(0.02f);
    EXPECT_TRUE(alive);
    for (int i = 0; i < 10; ++i) w.Tick(0.02f);
    EXPECT_FALSE(alive);
    auto booms = w.FindObjectsWithTag("Boom");
    ASSERT_EQ(booms.size(), 1u);
    // Exact equality is possible because the object has no rigidbody and so nothing moves it
    // before the fuse ends.
    EXPECT_EQ(booms[0]->transform().position(), Vec3(4, 0, 0));
}

TEST(Projectiles, AVisualMoverGoesStraightAheadAndIsGoneAfterTwoSeconds) {
    RegisterCombatTestTypes();
    World w("mover");
    World::Scope scope(w);
    SceneObject& o = w.CreateObject("Spark");
    o.transform().SetRotation(AngleAxisDegrees(90, kUp));  // facing +x
    o.AddComponent<ProjectileMove>().Speed = 10;
    Ref<SceneObject> alive(o);
    for (int i = 0; i < 50; ++i) w.Tick(0.02f);
    // 50 ticks are 1 s, and at a speed of 10 that is 10 m. The tolerance of 0.25 leaves room for
    // one tick more or less, which is 0.2 m.
    EXPECT_NEAR(o.transform().position().x, 10.0f, 0.25f);
    EXPECT_NEAR(o.transform().position().z, 0.0f, 1e-3f);
    // The total is now 105 ticks, or 2.1 s. From here on only the Ref may be asked, as o refers to
    // a destroyed object.
    for (int i = 0; i < 55; ++i) w.Tick(0.02f);
    EXPECT_FALSE(alive);
}

TEST(Projectiles, ABounceSoundsOneOfItsClips) {
    RegisterCombatTestTypes();
    World w("bounce");
    World::Scope scope(w);
    physics::PhysicsWorld::Get(w);
    SceneObject& ground = w.CreateObject("Ground");
    // The box is 1 m high and centred at -0.5, so its top lies at y = 0 and the ball falls about
    // 0.4 m before it touches.
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<physics::BoxCollider>().size = {20, 1, 20};
    SceneObject& g = w.CreateObject("Grenade");
    g.transform().SetPosition({0, 0.5f, 0});
    g.AddComponent<physics::SphereCollider>().radius = 0.1f;
    g.AddComponent<physics::Rigidbody>();
    auto& audio = g.AddComponent<AudioLog>();
    auto& fx = g.AddComponent<BoundFX>();
    fx.Audiosource.Reset(&audio);
    // With a single clip in the list the choice among the sounds has one possible result, so the
    // test can name the path it expects.
    fx.Sounds = {AssetRef{"sounds/hit.wav"}};
    for (int i = 0; i < 50; ++i) w.Tick(0.02f);
    // The ball may touch the ground more than once in this second, so the test asks for at least
    // one sound and not for an exact number.
    ASSERT_FALSE(audio.played.empty());
    EXPECT_EQ(audio.played[0], "sounds/hit.wav");
}

}  // namespace
}  // namespace vantor::game::testing
