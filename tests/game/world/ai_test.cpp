// Zombie and animal AI on a host with a client: target choice, attacks, giving up, the target
// lists of the AI manager and the enemy spawner.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/animation/animator.h"
#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_fixtures.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_system.h"
#include "game/core/vantor.h"
#include "game/building/placed_objects.h"
#include "game/session/game_network.h"
#include "game/session/player_spawner.h"
#include "game/world/ai_controller.h"
#include "game/world/ai_manager.h"
#include "game/world/ai_rules.h"
#include "game/world/enemy_spawner.h"
#include "net/testing/test_session.h"
#include "physics/collider.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestSession;

// Records each attack ray with the time and the attacker's AI state when it was cast.
class TestAttackLog : public Component, public CharacterRayActions {
    // Takes the place of a component that deals damage: a shot is noted and answered with true,
    // but the target loses nothing. Targets therefore live through long runs, and timing and state
    // can be checked shot by shot.
    VANTOR_COMPONENT(TestAttackLog, Component)
public:
    struct Shot {
        double time;
        int state;
        std::string id;
    };
    std::vector<Shot> shots;
    bool ShootRay(const Vec3&, const std::vector<Vec3>&, int32_t, float, int32_t, const std::string& id,
                  const std::string&) override {
        // The state is read at the moment of the cast, since the AI may have left it by the end of
        // the tick. -1 marks an attacker without an AIController.
        const auto* ai = object().GetComponent<AIController>();
        shots.push_back({world().clock().time(), ai ? ai->aiState : -1, id});
        return true;
    }
    bool OverlapTest(const Vec3&, const Vec3&, int32_t, float, float, const std::string&, const std::string&) override {
        return false;
    }
    bool Overlap(const Vec3&, const Vec3&, int32_t, float, float, const std::string&, const std::string&) override {
        return false;
    }
};

void DefineAI(World& w) {
    TypeOf<TestAttackLog>();
    auto& t = w.templates();
    // A bare target: it can be found by its tag and killed, but has no collider, so it suits tests
    // of choosing rather than of hitting. DestroyOnDead is false so that its object stays after
    // death.
    t.Define("t/target", R"({"name": "Target", "tag": "Player", "components": [{"type": "NetworkIdentity"},
        {"type": "DamageManager", "HP": 100, "HPmax": 100, "DestroyOnDead": false}]})");
    // A target that real attacks can hit: the HitMark capsule is centred at 1.1 and is 1.6 high,
    // so it spans from 0.3 to 1.9 above the ground.
    t.Define("t/victim", R"({"name": "Victim", "tag": "Player", "components": [{"type": "NetworkIdentity"},
        {"type": "DamageManager", "HP": 100, "HPmax": 100, "DestroyOnDead": false}],
        "children": [{"name": "Body", "position": [0, 1.1, 0], "components": [
            {"type": "CapsuleCollider", "isTrigger": true, "radius": 0.3, "height": 1.6}, {"type": "HitMark"}]}]})");
    // Walks with its own CharacterController and motor instead of a navigation mesh, and rushes,
    // so the sight limit does not hold it back.
    t.Define("t/stepper", R"({"name": "Stepper", "tag": "Enemy", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 0.9, 0], "height": 1.8, "radius": 0.35},
        {"type": "HumanCharacter", "MoveSpeed": 0.5, "PrimaryWeaponDistance": 1.6}, {"type": "CharacterMotor"},
        {"type": "TestAttackLog"}, {"type": "AICharacterController", "RushMode": true},
        {"type": "Animator", "controller": "animation/human.json"}]})");
    t.Define("t/zombie", R"({"name": "Zombie", "tag": "Enemy", "components": [{"type": "NetworkIdentity"},
        {"type": "HumanCharacter", "PrimaryWeaponDistance": 1.6, "Damage": 10, "DamageLength": 1.6},
        {"type": "TestAttackLog"}, {"type": "AICharacterControllerNav"},
        {"type": "Animator", "controller": "animation/human.json"}]})");
}

class AI : public ::testing::Test {
protected:
    // The session member is built before SetUp runs but is started only in Manager(), so the types
    // are registered by the time objects are spawned.
    void SetUp() override { RegisterTestTypes(); }

    // The session component must be a GameNetwork, because Manager() casts the session to that
    // type without a check.
    TestSession s{.clients = 1,
                  .spawnable = {"t/target", "t/zombie", "t/victim", "characters/walker", "t/stepper"},
                  .setup = DefineAI,
                  .makeSession = [](SceneObject& o) -> NetworkSession& { return o.AddComponent<GameNetwork>(); }};

    World& host() { return s.host().world(); }
    template <class F>
    void OnHost(F&& fn) {
        World::Scope scope(host());
        fn();
    }
    // The host's AI manager (and game network) in the registry, as the level's boot leaves them.
    AIManager& Manager() {
        // This also starts the session, so a test calls it once, before it spawns anything. The
        // registry entries are written inside the host's scope and point at objects of that world.
        World::Scope scope(host());
        s.Start();
        auto& m = host().CreateObject("AIManager").AddComponent<AIManager>();
        Vantor::aiManager = &m;
        Vantor::gameNetwork = static_cast<GameNetwork*>(&s.host().session());
        return m;
    }
    TestObject& Target(const Vec3& at) { return s.host().Spawn("t/target", at); }
    AIController* Zombie(const Vec3& at = {0, 0, 0}) {
        TestObject& z = s.host().Spawn("t/zombie", at);
        s.TickAll(1);
        return z.Get<AIController>();
    }
    // A frame is 0.02 s, so 0.5 s are 25 ticks. Rounding matters: a quotient that comes out a hair
    // below 25 would lose a frame if it were cut.
    void Seconds(double seconds) { s.TickAll(static_cast<int>(std::lround(seconds / 0.02))); }
    // A 60 x 60 floor with its top at y = 0.
    static void Ground(World& w) {
        World::Scope scope(w);
        SceneObject& ground = w.CreateObject("Ground");
        ground.transform().SetPosition({0, -0.5f, 0});
        ground.AddComponent<physics::BoxCollider>().size = {60, 1, 60};
    }
};

TEST_F(AI, AttacksAtMostEveryHalfSecondOnlyInStateZeroUnlessBrutal) {
    Manager();
    Target({1, 0, 0});
    // The two pairs stand 50 apart, beyond the 20 within which an AI that does not rush picks a
    // target, so each zombie keeps to its own.
    AIController* calm = Zombie({0, 0, 0});
    AIController* brutal = Zombie({0, 0, 50});
    Target({1, 0, 50});
    OnHost([&] { brutal->BrutalMode = true; });
    // At one attack per 0.5 s, 120 s hold at most about 240, so the 150 asked of the brutal zombie
    // below leaves room for slower stretches.
    Seconds(120);
    auto* calmLog = calm->object().GetComponent<TestAttackLog>();
    auto* brutalLog = brutal->object().GetComponent<TestAttackLog>();
    // An empty log would let the loop below pass without checking anything.
    ASSERT_FALSE(calmLog->shots.empty());
    for (size_t i = 0; i < calmLog->shots.size(); ++i) {
        EXPECT_EQ(calmLog->shots[i].state, 0);
        EXPECT_EQ(calmLog->shots[i].id, "") << "damage by the AI is credited to nobody";
        if (i > 0) {
            // The 1e-6 takes up rounding in the clock, so a gap of exactly 0.5 s passes.
            EXPECT_GT(calmLog->shots[i].time - calmLog->shots[i - 1].time, 0.5 - 1e-6);
        }
    }
    bool otherStates = false;
    for (size_t i = 1; i < brutalLog->shots.size(); ++i) {
        EXPECT_GT(brutalLog->shots[i].time - brutalLog->shots[i - 1].time, 0.5 - 1e-6);
        otherStates = otherStates || brutalLog->shots[i].state != 0;
    }
    EXPECT_TRUE(otherStates);
    EXPECT_GT(brutalLog->shots.size(), 150u) << "brutal: about one attack every 0.5 s";
    EXPECT_LT(calmLog->shots.size(), brutalLog->shots.size());
    // The attack ray replays on the client; the client's copy thinks nothing itself.
    auto* seen = s.client(0).Find(calm->object()).Get<AIController>();
    // The client's copy has shots in its log but no target: the host decides and the attack is
    // sent over. A copy that also chose for itself would add attacks of its own.
    EXPECT_FALSE(s.client(0).Find(calm->object()).Get<TestAttackLog>()->shots.empty());
    EXPECT_EQ(seen->ObjectTarget.get(), nullptr);
}

// The shipped walker on a navigation mesh: it walks to a player, hurts it through its hit zone,
// and the client's copy follows with its walk showing.
TEST_F(AI, AWalkerChasesAndHurtsAPlayerOnTheMeshAndClientsSeeItWalk) {
    Manager();
    // The floor is a plain object that the session does not spawn, so each world needs its own.
    Ground(host());
    Ground(s.client(0).world());
    TestObject& victim = s.host().Spawn("t/victim", {12, 0, 0});
    TestObject& walker = s.host().Spawn("characters/walker", {0, 0, 0});
    auto* hp = victim.Get<DamageManager>();
    bool walkSeen = false;
    ASSERT_TRUE(s.TickUntil(
        [&] {
            TestObject seen = s.client(0).Find(walker);
            // Kept once seen, because the copy may have changed from walking to attacking by the
            // tick in which the HP drops. The copy is looked up anew each time, as it may not have
            // arrived in the first ticks.
            if (auto* a = seen ? seen.Get<Animator>() : nullptr) walkSeen = walkSeen || a->IsInState("Walk");
            return hp->HP.get() < 100;
        },
        1500))
        << "walker at " << walker->transform().position().x;
    EXPECT_LT(glm::distance(walker->transform().position(), victim->transform().position()), 2.0f);
    EXPECT_TRUE(walkSeen) << "the client's copy plays its walk";
    EXPECT_EQ(hp->LastHitByID.get(), "");
    TestObject seen = s.client(0).Find(walker);
    EXPECT_LT(glm::distance(seen->transform().position(), walker->transform().position()), 1.0f);
}

// A far target that keeps moving is followed loosely (its path planned again only once it moved
// by a share of the way), yet the walker still catches it and keeps at it once there.
TEST_F(AI, AWalkerCatchesAFarTargetThatKeepsMoving) {
    Manager();
    Ground(host());
    // This is 24 from the walker and so outside its sight of 20; RushMode below is what lets it
    // take the target.
    TestObject& victim = s.host().Spawn("t/victim", {18, 0, 0});
    TestObject& walker = s.host().Spawn("characters/walker", {-6, 0, 0});
    OnHost([&] { walker.Get<AIController>()->RushMode = true; });
    auto* hp = victim.Get<DamageManager>();
    int frame = 0;
    ASSERT_TRUE(s.TickUntil(
        [&] {
            // Round and round at 1 m/s, 4 m about (18, 0, 4).
            const float a = 0.25f * 0.02f * static_cast<float>(++frame);
            // At angle 0 this gives (18, 0, 0), the spawn position, so the victim starts its round
            // without a jump. The 2500 frames allowed reach 12.5 radians, about two rounds.
            victim->transform().SetPosition({18 + 4 * std::sin(a), 0, 4 - 4 * std::cos(a)});
            return hp->HP.get() < 100;
        },
        2500))
        << "walker at " << walker->transform().position().x << ", " << walker->transform().position().z;
    EXPECT_LT(glm::distance(walker->transform().position(), victim->transform().position()), 2.5f);
}

// The variant without a mesh steers its character itself, and hops when something stands in front.
TEST_F(AI, TheSelfSteeringVariantWalksItsCharacterToTheTargetAndJumpsOverObstacles) {
    Manager();
    OnHost([&] {
        SceneObject& ground = host().CreateObject("Ground");
        ground.transform().SetPosition({0, -0.5f, 0});
        ground.AddComponent<physics::BoxCollider>().size = {60, 1, 60};
    });
    TestObject& target = Target({0, 0, 10});
    TestObject& z = s.host().Spawn("t/stepper", {0, 0, 0});
    ASSERT_TRUE(s.TickUntil([&] { return glm::distance(z->transform().position(), target->transform().position()) < 2.0f; },
                            1000))
        << "at " << z->transform().position().z;
    // Without this check, a motor that asks for a jump all the time would pass the wall part
    // below.
    EXPECT_FALSE(z.Get<CharacterMotor>()->inputJump) << "nothing in the way on the open ground";

    OnHost([&] {
        SceneObject& wall = host().CreateObject("Wall");
        // The wall is 1 high and raised by half of that, so it stands on the floor 0.8 ahead of
        // the character. It takes the character's rotation to lie square across its way.
        const Vec3 p = z->transform().position() + z->transform().forward() * 0.8f + Vec3(0, 0.5f, 0);
        wall.transform().SetPositionAndRotation(p, z->transform().rotation());
        wall.AddComponent<physics::BoxCollider>().size = {3, 1, 0.1f};
    });
    bool jumped = false;
    for (int i = 0; i < 100 && !jumped; ++i) {
        s.TickAll(1);
        // The jump input may last only a frame, so it is read after each tick rather than once at
        // the end.
        jumped = z.Get<CharacterMotor>()->inputJump;
    }
    EXPECT_TRUE(jumped);
}

TEST(NavAgents, FollowTheirOwnerAndGoWithIt) {
    RegisterTestTypes();
    World w("agents");
    World::Scope scope(w);
    SceneObject& owner = w.CreateObject("Owner");
    SceneObject& obj = w.CreateObject("Agent");
    auto& agent = obj.AddComponent<NavAgent>();
    agent.Owner.Reset(&owner);
    w.Tick(0.02f);
    owner.transform().SetPosition({0.5f, 0, 0});
    w.Tick(0.02f);
    EXPECT_EQ(obj.transform().position(), Vec3(0, 0, 0)) << "within its limit it stays";
    // 3 is past the limit, and the agent is put on the owner's position within one frame instead
    // of travelling there.
    owner.transform().SetPosition({3, 0, 0});
    w.Tick(0.02f);
    EXPECT_EQ(obj.transform().position(), Vec3(3, 0, 0));
    owner.transform().SetLocalScale(Vec3(1e-6f));
    w.Tick(0.02f);
    w.Tick(0.02f);
    EXPECT_EQ(w.Find("Agent"), nullptr) << "a shrunk-away owner takes it along";
}

struct ReachCase {
    const char* name;
    float distance;
    bool rush;
    bool chosen;
};

class AIReach : public AI, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(AIReach, TakesTargetsWithinSightUnlessRushing) {
    const ReachCase& c = GetParam();
    Manager();
    TestObject& target = Target({c.distance, 0, 0});
    AIController* ai = Zombie();
    OnHost([&] { ai->RushMode = c.rush; });
    Seconds(1);
    // Comparing two truth values lets the same line prove that a far target is left alone and a
    // near one taken.
    EXPECT_EQ(ai->ObjectTarget.get() == target.get(), c.chosen) << c.name;
}

// The values fix the limit: exactly 20 still counts as within sight, while 25 is taken only when
// rushing.
INSTANTIATE_TEST_SUITE_P(AI, AIReach,
                         ::testing::Values(ReachCase{"near", 15, false, true}, ReachCase{"far", 25, false, false},
                                           ReachCase{"far_rushing", 25, true, true},
                                           ReachCase{"at_the_limit", 20, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AI, GivesUpATargetThatRunsBeyondTwentyAndOneThatDies) {
    Manager();
    TestObject& target = Target({10, 0, 0});
    AIController* ai = Zombie();
    Seconds(1);
    ASSERT_EQ(ai->ObjectTarget.get(), target.get());
    // The zombie may have moved toward the target in the first second, so 25 leaves a margin over
    // the limit of 20.
    OnHost([&] { target->transform().SetPosition({25, 0, 0}); });
    Seconds(1);
    EXPECT_EQ(ai->ObjectTarget.get(), nullptr);

    OnHost([&] { target->transform().SetPosition({5, 0, 0}); });
    Seconds(1);
    // The target is taken again once it is back in range, so the death below is tested on an AI
    // that holds a target.
    ASSERT_EQ(ai->ObjectTarget.get(), target.get());
    // The dead target's object remains, since its template has DestroyOnDead false. The AI has to
    // let go because of the death, not because the reference went empty.
    OnHost([&] { target.Get<DamageManager>()->ApplyDamage(1000, {0, 0, 0}, "", ""); });
    Seconds(1);
    EXPECT_EQ(ai->ObjectTarget.get(), nullptr);
}

TEST_F(AI, AtEqualDistanceTheLaterInTheListWins) {
    AIManager& m = Manager();
    Target({5, 0, 0});
    Target({-5, 0, 0});
    Target({0, 0, 5});
    AIController* ai = Zombie();
    Seconds(1);
    const TargetCollector* list = m.TargetList.at("Player").get();
    ASSERT_EQ(list->Targets.size(), 3u);
    // All three stand exactly 5 away, so order alone decides. The winner is read from the end of
    // the list, not named, because the collector and not the test orders the entries.
    EXPECT_EQ(ai->ObjectTarget.get(), list->Targets.back().get());
}

// The dead player may come before or after the living one. Later entries win ties, so a mistake
// could show in one order and not in the other.
struct DeadCase {
    const char* name;
    bool deadFirst;
};

class AIDead : public AI, public ::testing::WithParamInterface<DeadCase> {};

TEST_P(AIDead, ADeadPlayerIsNeverChosen) {
    Manager();
    auto dead = [&] {
        // At 2 it is much nearer than the living one at 10, so distance alone would favour it.
        TestObject& t = Target({2, 0, 0});
        OnHost([&] { t.Get<DamageManager>()->ApplyDamage(1000, {0, 0, 0}, "", ""); });
    };
    if (GetParam().deadFirst) dead();
    TestObject& living = Target({10, 0, 0});
    if (!GetParam().deadFirst) dead();
    AIController* ai = Zombie();
    for (int i = 0; i < 50; ++i) {
        s.TickAll(1);
        // No target is allowed while the AI has not chosen yet, but a dead one is not, not even
        // for a single tick.
        if (ai->ObjectTarget) {
            EXPECT_EQ(ai->ObjectTarget.get(), living.get());
        }
    }
    EXPECT_EQ(ai->ObjectTarget.get(), living.get());
}

INSTANTIATE_TEST_SUITE_P(AI, AIDead, ::testing::Values(DeadCase{"dead_first", true}, DeadCase{"dead_last", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AI, TheFirstPlayerNearbyQueryIsFalseAndListsRefreshOnlyWhenAskedFor) {
    AIManager& m = Manager();
    Target({1, 0, 0});
    s.TickAll(1);
    OnHost([&] {
        // The first query answers false although a target stands 1 away; the second, in the same
        // frame, finds it. A caller must therefore not take the first answer as final.
        EXPECT_FALSE(m.IsPlayerAround({0, 0, 0}, 10));
        EXPECT_TRUE(m.IsPlayerAround({0, 0, 0}, 10));
        EXPECT_FALSE(m.IsPlayerAround({0, 0, 30}, 10));
    });
    Target({0, 0, 30});
    Seconds(0.5);  // asked for before: refreshed once, then left alone
    OnHost([&] {
        EXPECT_EQ(m.TargetList.at("Player")->Targets.size(), 2u);
        // The flag is down again after the refresh, and the list stays as it is until the next
        // query.
        EXPECT_FALSE(m.TargetList.at("Player")->IsActive);
    });
    Target({0, 0, 31});
    Seconds(0.5);
    // No AI is spawned in this test, so the queries above are the only requests for the list, and
    // the third target is not picked up.
    EXPECT_EQ(m.TargetList.at("Player")->Targets.size(), 2u) << "nobody asked since the last refresh";
}

class Spawner : public AI {
protected:
    // The spawner hangs above a wide floor and sets what it makes on the ground below. Its x scale
    // gives both the width of the area and the distance at which it notices a player. The fields
    // are filled before the next tick, so it runs with them from the start.
    EnemySpawner& Make(const Vec3& at, const Vec3& scale, int maxObject, float timeSpawn, bool playerEnter) {
        World::Scope scope(host());
        SceneObject& ground = host().CreateObject("Ground");
        ground.transform().SetPosition({0, -0.5f, 0});
        ground.AddComponent<physics::BoxCollider>().size = {400, 1, 400};
        SceneObject& obj = host().CreateObject("Spawner");
        obj.transform().SetPosition(at);
        obj.transform().SetLocalScale(scale);
        auto& sp = obj.AddComponent<EnemySpawner>();
        sp.Objectman = {TemplateRef{"t/zombie"}};
        sp.MaxObject = maxObject;
        sp.TimeSpawn = timeSpawn;
        sp.PlayerEnter = playerEnter;
        return sp;
    }
    static int Alive(const EnemySpawner& sp) {
        int n = 0;
        // Entries can outlive their objects: a destroyed one reads as null and is not counted.
        for (const auto& o : sp.spawnList) n += o.get() != nullptr;
        return n;
    }
};

TEST_F(Spawner, NeverExceedsMaxObjectAndRefillsAfterADeath) {
    Manager();
    EnemySpawner& sp = Make({0, 5, 0}, {20, 1, 20}, 3, 0.5f, false);
    for (int i = 0; i < 150; ++i) {
        s.TickAll(1);
        // Checked after each tick, because one too many that soon vanished would not show in the
        // final count.
        ASSERT_LE(Alive(sp), 3);
    }
    ASSERT_EQ(Alive(sp), 3);
    EXPECT_EQ(s.client(0).world().FindObjectsWithTag("Enemy").size(), 3u) << "spawned on the client too";
    // The last spawn is long past: a death frees a place that is filled at once.
    const size_t made = sp.spawnList.size();
    OnHost([&] { host().Destroy(*sp.spawnList.front()); });
    // 3 ticks are 0.06 s, well under the interval of 0.5 s, so the place is filled without waiting
    // for a new interval.
    s.TickAll(3);
    EXPECT_EQ(Alive(sp), 3);
    EXPECT_EQ(sp.spawnList.size(), made) << "the gone one left the list, the new one joined it";
    Seconds(2);
    EXPECT_EQ(Alive(sp), 3);
}

TEST_F(Spawner, WithXScaleOneSpawnsRightBelowItself) {
    Manager();
    // A scale of 1 leaves only the offset 0, so x and z match the spawner's exactly, while y goes
    // from 5 down to the floor.
    EnemySpawner& sp = Make({3, 5, -2}, {1, 1, 1}, 5, 0.1f, false);
    Seconds(1);
    ASSERT_GE(sp.spawnList.size(), 3u);
    for (const auto& o : sp.spawnList) {
        const Vec3 p = o->transform().position();
        EXPECT_FLOAT_EQ(p.x, 3.0f);
        EXPECT_FLOAT_EQ(p.z, -2.0f);
        EXPECT_NEAR(p.y, 0.0f, 0.01f) << "on the ground below";
    }
}

TEST_F(Spawner, WaitsForAPlayerWithinItsXScale) {
    Manager();
    EnemySpawner& sp = Make({0, 5, 0}, {10, 1, 10}, 5, 0.1f, true);
    TestObject& player = Target({0, 0, 30});
    Seconds(1);
    EXPECT_TRUE(sp.spawnList.empty());
    OnHost([&] { player->transform().SetPosition({0, 0, 4}); });
    Seconds(1);
    EXPECT_FALSE(sp.spawnList.empty());
    for (const auto& o : sp.spawnList) {
        const Vec3 p = o->transform().position();
        // The area reaches half the scale to each side, so 10 gives at most 5.
        EXPECT_LE(std::abs(p.x), 5.0f);
        EXPECT_LE(std::abs(p.z), 5.0f);
    }
}

// A player at a spawn point sees no AI come into being: not near it, not in its sight.
TEST_F(Spawner, NoAIAppearsNearOrInSightOfAPlayerSpawnPoint) {
    struct Case {
        const char* name;
        Vec3 area;      // the spawner's centre; its area is 10 x 10
        bool wall;      // a wall between the spawn point and the area
        bool spawns;
    };
    const Case cases[] = {
        {"on the spawn point", {0, 5, 0}, false, false},
        {"within the safe radius", {0, 5, 20}, true, false},
        {"in plain sight", {0, 5, 45}, false, false},
        {"behind a wall", {0, 5, 45}, true, true},
        {"beyond sight", {0, 5, 120}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a world of its own, so a spawner or wall from one cannot affect the next.
        // The fixture's session is not started here, as Manager() is not called, and the registry
        // is filled by hand below.
        TestSession fresh{.clients = 0, .spawnable = {"t/zombie"}, .setup = DefineAI,
                          .makeSession = [](SceneObject& o) -> NetworkSession& { return o.AddComponent<GameNetwork>(); }};
        World& w = fresh.host().world();
        EnemySpawner* sp = nullptr;
        {
            World::Scope scope(w);
            fresh.Start();
            Vantor::gameNetwork = static_cast<GameNetwork*>(&fresh.host().session());
            SceneObject& ground = w.CreateObject("Ground");
            ground.transform().SetPosition({0, -0.5f, 0});
            ground.AddComponent<physics::BoxCollider>().size = {400, 1, 400};
            w.CreateObject("PlayerSpawn0").AddComponent<PlayerSpawner>();
            if (c.wall) {
                SceneObject& wall = w.CreateObject("Wall");
                // The wall is 4 high, stands on the floor and hides the areas at 20 and 45. The
                // one at 20 is refused all the same, which shows that distance counts even without
                // sight.
                wall.transform().SetPosition({0, 2, 10});
                wall.AddComponent<physics::BoxCollider>().size = {60, 4, 1};
            }
            SceneObject& obj = w.CreateObject("Spawner");
            obj.transform().SetPosition(c.area);
            obj.transform().SetLocalScale({10, 1, 10});
            sp = &obj.AddComponent<EnemySpawner>();
            sp->Objectman = {TemplateRef{"t/zombie"}};
            sp->TimeSpawn = 0.1f;
            // The spawner does not wait for a player, so waiting cannot be the cause of an empty
            // list.
            sp->PlayerEnter = false;
        }
        fresh.TickAll(50);
        EXPECT_EQ(!sp->spawnList.empty(), c.spawns);
    }
}

// Without a spawn at the start, an object spawner's first comes on the first frame after
// timeSpawn has passed since the level began, not a whole interval after the spawner started.
TEST_F(Spawner, AnObjectSpawnerWithoutAStartSpawnWaitsOnlyUntilItsTimeHasPassed) {
    Manager();
    Seconds(3);  // the level has run a while before the spawner starts
    ObjectsSpawner* sp = nullptr;
    OnHost([&] {
        SceneObject& ground = host().CreateObject("Ground");
        ground.transform().SetPosition({0, -0.5f, 0});
        ground.AddComponent<physics::BoxCollider>().size = {100, 1, 100};
        SceneObject& o = host().CreateObject("Crates");
        o.transform().SetPosition({0, 2, 0});
        sp = &o.AddComponent<ObjectsSpawner>();
        sp->SpawnOnStart = false;
        sp->timeSpawn = 5;
        sp->Obj = {TemplateRef{"t/target"}};
    });
    s.TickAll(2);
    EXPECT_TRUE(sp->itemList.empty()) << "not at the start";
    while (host().clock().time() < 5.0) s.TickAll(1);
    // The loop ends as soon as the clock reaches 5; two more ticks let the spawner act on it.
    s.TickAll(2);
    EXPECT_EQ(sp->itemList.size(), 1u) << "at 5 s of level time, not at 8";
}

TEST(SpawnRules, APlaceIsRefusedNearOrInSightOfAnySpawnPoint) {
    // The callback answers whether something blocks the view between two points: with never the
    // place is in plain view, with always it is hidden.
    auto never = [](const Vec3&, const Vec3&) { return false; };
    auto always = [](const Vec3&, const Vec3&) { return true; };
    const std::vector<Vec3> points = {{0, 0, 0}, {100, 0, 0}};
    EXPECT_FALSE(spawn_rules::MayAppear({10, 0, 0}, points, 25, 60, always)) << "within the safe radius";
    // The place is 50 from both points, past the safe radius of 25 but within the sight range of
    // 60, so only the callback decides.
    EXPECT_FALSE(spawn_rules::MayAppear({50, 0, 0}, points, 25, 60, never)) << "seen from both";
    EXPECT_TRUE(spawn_rules::MayAppear({50, 0, 0}, points, 25, 60, always)) << "hidden from both";
    // About 206 from both points, far past 60, so an open view no longer matters.
    EXPECT_TRUE(spawn_rules::MayAppear({50, 0, 200}, points, 25, 60, never)) << "beyond sight";
    EXPECT_TRUE(spawn_rules::MayAppear({0, 0, 10}, {}, 25, 60, never)) << "a level without spawn points";
    // The straight distance is about 31.6, past the radius of 25, but along the ground it is only
    // 10, and that is what counts.
    EXPECT_FALSE(spawn_rules::MayAppear({0, 30, 10}, points, 25, 60, always)) << "height does not count";
}

TEST(AIRules, SpawnOffsetsStayWithinHalfTheScale) {
    Random random(7);
    struct Case {
        float scale;
        int low, high;  // high excluded
    } cases[] = {{1, 0, 1}, {0.5f, 0, 1}, {3, -1, 1}, {60, -30, 30}};
    for (const Case& c : cases) {
        for (int i = 0; i < 200; ++i) {
            // Offsets are whole numbers from minus half the scale to just under half: 60 gives -30
            // to 29, and 3 is halved to 1 and gives -1 or 0. A scale of 1 or less gives 0.
            const int x = ai_rules::SpawnOffset(random, c.scale);
            EXPECT_GE(x, c.low) << c.scale;
            EXPECT_LT(x, c.high) << c.scale;
        }
    }
}

TEST(AIRules, TurningDropsPitchAndRollAndFacesAtOnceWithAFullFactor) {
    // The direction points steeply upward, but its height is dropped before turning, so a full
    // factor ends facing (1, 0, 0).
    const Quat q = ai_rules::TurnToward(QuatIdentity(), {1, 5, 0}, 1.0f);
    const Vec3 forward = q * Vec3(0, 0, 1);
    EXPECT_NEAR(forward.x, 1.0f, 1e-4f);
    EXPECT_NEAR(forward.y, 0.0f, 1e-4f);
    EXPECT_TRUE(ai_rules::TakesOver(5, 5, 20, 2, false)) << "ties go to the later one";
    // 21 is past the limit of 20 and loses although it is nearer than the 100 held so far; the
    // last argument, rushing, lifts the limit.
    EXPECT_FALSE(ai_rules::TakesOver(21, 100, 20, 2, false));
    EXPECT_TRUE(ai_rules::TakesOver(21, 100, 20, 2, true));
}

}  // namespace
}  // namespace vantor::game::testing
