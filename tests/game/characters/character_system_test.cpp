// Who controls a character, how its transform reaches the other peers, and attacks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "character_fixtures.h"
#include "engine/log.h"
#include "game/characters/authority.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;
using net::testing::TestSession;

// A kind that records what its animation slots were asked to play.
class TestAnimatedKind : public CharacterSystem {
    // The component type has to be registered under this name because the t/fighter template
    // refers to it by the string "TestAnimatedKind".
    VANTOR_COMPONENT(TestAnimatedKind, CharacterSystem)
public:
    std::vector<int32_t> attacks;
    // Starts at a value no test accepts, so the walk test fails if PlayMoveAnimation is never
    // called instead of passing on a default.
    float lastMove = -1;
    void PlayAttackAnimation(bool attacking, int32_t attacktype) override {
        // Only calls that start an attack are kept. A call with attacking false adds nothing, so
        // the expected lists hold just the attack types, in the order they started.
        if (attacking) attacks.push_back(attacktype);
    }
    void PlayMoveAnimation(float magnitude) override { lastMove = magnitude; }
};

// Handed to the session as its setup, so the templates exist before anything spawns. The hero gets
// recording ray actions and an inventory whose DefaultHand is t/hands. The fighter swaps
// CharacterSystem for the recording subclass and carries neither ray actions nor an inventory.
void DefineHeroTemplates(World& w) {
    w.templates().Define("t/hero", R"({"name": "Hero", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0]}, {"type": "CharacterSystem"}, {"type": "CharacterMotor"},
        {"type": "TestRayActions"}, {"type": "TestMessageLog"}, {"type": "CharacterInventory", "DefaultHand": "t/hands"}]})");
    // Bare hands that fire two rays: the most the server lets a hero's attack carry.
    w.templates().Define("t/hands", R"({"name": "Hands", "components": [{"type": "FPSWeaponEquipment", "BulletNum": 2,
        "Damage": 12, "Distance": 50, "MaxPenetrate": 2}]})");
    w.templates().Define("t/fighter", R"({"name": "Fighter", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0]}, {"type": "TestAnimatedKind"}, {"type": "CharacterMotor"}]})");
    // The players' own motors stand on it.
    AddFlatGround(w);
}

// Every peer's own player character carries its connection id as ID, and every peer's game
// manager knows its own, as the player connection leaves them.
class Characters : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestTypes();
        // Done before the session starts, since a template defined during setup names this type.
        TypeOf<TestAnimatedKind>();
        s.Start();
        // A fatal failure inside the helper would only return from the helper. The macro also ends
        // SetUp, so no test continues with players that lack their ids.
        ASSERT_NO_FATAL_FAILURE(GiveEachPlayerItsConnectionId(s));
        // The players spawn on one spot and push each other apart first: let the followers settle.
        s.TickAll(60);
    }

    // Two clients give three peers in all: an owner, the host, and a bystander that is neither.
    // The tests about other players' characters need that third view.
    TestSession s{.clients = 2, .playerTemplate = "t/hero", .spawnable = {"t/hero", "t/fighter"},
                  .setup = DefineHeroTemplates};

    // Makes p's world the current one only while fn runs. Calls on components of different peers
    // need separate On blocks, because the peers live in one process.
    template <class F>
    void On(TestPeer& p, F&& fn) {
        World::Scope scope(p.world());
        fn();
    }
    static CharacterSystem* Sys(const TestObject& o) { return o.Get<CharacterSystem>(); }
    static TestRayActions* Rays(const TestObject& o) { return o.Get<TestRayActions>(); }
};

TEST_F(Characters, EachDeviceRecognisesOnlyItsOwnCharacterAsMine) {
    for (TestPeer* p : s.peers()) {
        for (TestPeer* q : s.peers()) {
            // Find turns one peer's object into the copy of the same networked object in p's
            // world. Three peers looking at three players give nine pairs, and IsMine may be true
            // in just three of them.
            TestObject copy = p->Find(q->Player());
            EXPECT_EQ(Sys(copy)->IsMine, p == q) << p->world().name() << " looking at " << q->world().name();
        }
    }
}

// One combination of claimed id and team. Relayed is true only in the row where both belong to the
// attacking character, so each check is also shown to refuse on its own.
struct AttackerCase {
    const char* name;
    bool ownId, ownTeam;
    bool relayed;
};

class CharacterAttacks : public Characters, public ::testing::WithParamInterface<AttackerCase> {};

// Client 0 asks for the attack, the host decides, and an accepted one is relayed to every peer,
// the attacker included. The owner must therefore record one shot when accepted and none when
// refused, which shows that DoDamage does not fire locally ahead of the server's answer.
TEST_P(CharacterAttacks, TheServerRelaysARayAttackOnlyWithTheCharactersOwnIdAndTeam) {
    const AttackerCase& c = GetParam();
    TestPeer& owner = s.client(0);
    TestObject hero = owner.Player();
    // The team is set on the host, and the ticks that follow carry it to the owner. Without them
    // the "own" case could read a stale team below and be refused as foreign.
    On(s.host(), [&] { s.host().Find(hero).Get<CharacterSystem>()->Team = "red"; });
    s.TickAll(5);
    CharacterSystem* mine = Sys(hero);
    const std::string id = c.ownId ? mine->ID.get() : std::string("99");
    const std::string team = c.ownTeam ? mine->Team.get() : std::string("blue");
    // Opened after the setup ticks, so the captured lines belong to this attack alone. The check
    // further down works both ways: a refusal must log CmddoDamage and an accepted attack must
    // not.
    LogCapture audit(s.host().world());
    const Vec3 eye = mine->transform().position() + Vec3(0, 1.6f, 0);
    // Two rays, damage 12, distance 50 and penetration 2 match the t/hands weapon exactly. The
    // attack sits right at its limits, so a refusal can only come from the id or the team.
    On(owner, [&] { mine->DoDamage(eye, {{0, 0, 1}, {0, 0.1f, 1}}, 12, 50.0f, 2, id, team); });
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        TestRayActions* rays = Rays(p->Find(hero));
        ASSERT_EQ(rays->shots.size(), c.relayed ? 1u : 0u) << c.name << " on " << p->world().name();
        if (c.relayed) {
            EXPECT_EQ(rays->shots[0].direction.size(), 2u);
            EXPECT_EQ(rays->shots[0].damage, 12);
            EXPECT_EQ(rays->shots[0].penetrate, 2);
            EXPECT_EQ(rays->shots[0].id, id);
        }
    }
    EXPECT_EQ(audit.Contains("CmddoDamage"), !c.relayed) << c.name;

    // Unlike the ray attack, this one runs a local test on the caller at once. overlapTests is
    // thus 1 even in the refused cases, while overlaps counts only what the host relayed.
    On(owner, [&] { mine->DoOverlapDamage(eye, {0, 0, 1}, 12, 2.0f, 0.5f, id, team); });
    s.TickAll(5);
    EXPECT_EQ(Rays(hero)->overlapTests, 1);  // the caller's own preview
    for (TestPeer* p : s.peers()) EXPECT_EQ(Rays(p->Find(hero))->overlaps, c.relayed ? 1 : 0) << c.name;
}

// The four rows cover every combination of own and foreign id and team. The last argument turns
// each row's name into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Characters, CharacterAttacks,
                         ::testing::Values(AttackerCase{"own", true, true, true},
                                           AttackerCase{"foreign_id", false, true, false},
                                           AttackerCase{"foreign_team", true, false, false},
                                           AttackerCase{"both_foreign", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Characters, TheServerRefusesAnAttackWithTooManyRays) {
    TestObject hero = s.client(0).Player();
    CharacterSystem* mine = Sys(hero);
    // One ray more than the limit, the smallest count that has to be refused. The call sends the
    // character's real ID and Team, so those checks cannot be the cause of the refusal.
    std::vector<Vec3> spray(CharacterSystem::kMaxDamageRays + 1, Vec3(0, 0, 1));
    LogCapture audit(s.host().world());
    On(s.client(0), [&] { mine->DoDamage({0, 1, 0}, spray, 1, 10.0f, 1, mine->ID.get(), mine->Team.get()); });
    s.TickAll(5);
    for (TestPeer* p : s.peers()) EXPECT_TRUE(Rays(p->Find(hero))->shots.empty());
    EXPECT_TRUE(audit.Contains("CmddoDamage"));
}

TEST_F(Characters, AttackAnimationsPlayOnEveryPeerAndAnAttackDirectionOnlyOnTheServer) {
    TestObject& fighter = s.host().Spawn("t/fighter", {6, 0, 6});
    s.TickAll(5);
    auto* onHost = fighter.Get<TestAnimatedKind>();
    // The order matters: the call without an argument repeats the type stored by the call before
    // it. The host therefore plays 3, 3, 7. AttackTo plays its 7 on the server alone, so the
    // clients end with 3, 3.
    On(s.host(), [&] {
        onHost->AttackAnimation(3);
        onHost->AttackAnimation();  // the stored type again
        onHost->AttackTo({0, 0, 1}, 7);
    });
    s.TickAll(5);
    EXPECT_EQ(onHost->attacks, (std::vector<int32_t>{3, 3, 7}));
    for (size_t c = 0; c < s.clientCount(); ++c)
        EXPECT_EQ(s.client(c).Find(fighter).Get<TestAnimatedKind>()->attacks, (std::vector<int32_t>{3, 3}));
}

TEST_F(Characters, FollowersAnimateTheWalkFromTheStepBetweenUpdates) {
    TestObject& fighter = s.host().Spawn("t/fighter", {6, 0, 6});
    s.TickAll(5);
    // Raises the server-controlled fighter to the full update rate. At the idle rate of one update
    // a second, the step between two updates would be near 2 instead of 0.4.
    fighter.Get<TestAnimatedKind>()->isSeeAround = true;
    for (int i = 0; i < 30; ++i) {
        fighter->transform().Translate({0.04f, 0, 0});
        s.TickAll(1);
    }
    // 2 m/s at five updates a second: about 0.4 between two updates.
    EXPECT_NEAR(s.client(0).Find(fighter).Get<TestAnimatedKind>()->lastMove, 0.4f, 0.1f);
}

TEST_F(Characters, TheBuiltInAttackUsesTheCharactersDefaults) {
    // A position away from the origin and a quarter turn show that the attack follows the
    // transform. The ray starts one unit above (3, 0, 4), and forward, +Z, becomes +X after the 90
    // degree yaw.
    TestObject& ai = s.host().Spawn("t/hero", {3, 0, 4}, AngleAxisDegrees(90, kUp));
    s.TickAll(5);
    On(s.host(), [&] { Sys(ai)->DoDamage(); });
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        TestRayActions* rays = Rays(p->Find(ai));
        ASSERT_EQ(rays->shots.size(), 1u) << p->world().name();
        const auto& shot = rays->shots[0];
        EXPECT_NEAR(glm::length(shot.origin - Vec3(3, 1, 4)), 0.0f, 1e-4f);
        ASSERT_EQ(shot.direction.size(), 1u);
        EXPECT_NEAR(glm::length(shot.direction[0] - Vec3(1, 0, 0)), 0.0f, 1e-4f);
        EXPECT_EQ(shot.damage, 2);
        EXPECT_FLOAT_EQ(shot.distance, 1.0f);
        EXPECT_EQ(shot.penetrate, 1);
        EXPECT_EQ(shot.id, "");
        EXPECT_EQ(shot.team, "");
    }
}

// Moves the object's transform a little every frame on its controlling peer, like a motor would.
void Walk(TestSession& s, TestPeer& mover, const TestObject& obj, const Vec3& perFrame, int frames) {
    for (int i = 0; i < frames; ++i) {
        // Writes the transform directly and then runs one 0.02 s tick, so a perFrame of 0.04 is a
        // speed of 2 m/s. The object has to be the controlling peer's own copy, since other copies
        // follow incoming updates.
        obj->transform().Translate(perFrame);
        s.TickAll(1);
    }
    (void)mover;
}

TEST_F(Characters, AServerControlledCharacterIsNeverInterpolatedOnTheHostAndFollowedOnClients) {
    TestObject& ai = s.host().Spawn("t/hero", {0, 0, 0});
    s.TickAll(5);
    Sys(ai)->isSeeAround = true;
    Vec3 expected(0, 0, 0);
    for (int i = 0; i < 60; ++i) {
        ai->transform().Translate({0.05f, 0, 0});
        expected += Vec3(0.05f, 0, 0);
        s.TickAll(1);
        // Checked after every step and not just at the end, because a pull back that is later made
        // good would be missed. expected sums the same steps independently of the transform.
        ASSERT_NEAR(glm::length(ai->transform().position() - expected), 0.0f, 1e-4f) << "host pulled it back at " << i;
    }
    for (size_t c = 0; c < s.clientCount(); ++c) {
        const Vec3 follower = s.client(c).Find(ai)->transform().position();
        EXPECT_GT(follower.x, 1.5f);  // it follows, trailing a little
        // A follower moves towards received positions and must not run ahead of the host. After 60
        // steps the host is at x = 3, so the copy has to lie between 1.5 and about 3.
        EXPECT_LT(follower.x, expected.x + 1e-3f);
    }
    // With the host standing still, 1.2 s lets the last update arrive and the interpolation
    // finish, which allows the much tighter tolerance of 0.01.
    s.TickAll(60);
    for (size_t c = 0; c < s.clientCount(); ++c)
        EXPECT_NEAR(glm::length(s.client(c).Find(ai)->transform().position() - expected), 0.0f, 0.01f);
}

TEST_F(Characters, AnotherPlayersCharacterFollowsItsOwnerOnTheHostAndOnOtherClients) {
    TestObject hero = s.client(0).Player();
    const Quat turned = AngleAxisDegrees(90, kUp);
    hero->transform().SetRotation(turned);
    // Fifty steps of 0.04 make 2 m along z in one second. The target is read only after the
    // settling ticks, so the owner's final resting place is what the others are compared with.
    Walk(s, s.client(0), hero, {0, 0, 0.04f}, 50);
    s.TickAll(60);
    const Vec3 target = hero->transform().position();
    EXPECT_GT(target.z, 1.5f);
    for (TestPeer* p : {&s.host(), &s.client(1)}) {
        const Transform& t = p->Find(hero)->transform();
        EXPECT_NEAR(glm::length(t.position() - target), 0.0f, 0.01f) << p->world().name();
        EXPECT_LT(AngleDegrees(t.rotation(), turned), 1.0f) << p->world().name();
    }
    // The owner itself never follows.
    EXPECT_FALSE(Sys(hero)->FollowsUpdates());
}

TEST_F(Characters, ASeatedCharacterKeepsItsPositionAndOnlyTurns) {
    TestObject hero = s.client(0).Player();
    TestObject seen = s.client(1).Find(hero);
    SceneObject* seat = nullptr;
    On(s.client(1), [&] {
        // The seat exists only in client 1's world. The owner still walks 2 m and its positions
        // keep arriving there, so the parented copy has to ignore them while it still applies the
        // rotation.
        seat = &s.client(1).world().CreateObject("Seat");
        seat->transform().SetPosition({20, 1, 20});
        seen->transform().SetParent(&seat->transform(), false);
    });
    const Vec3 seatedAt = seen->transform().position();
    hero->transform().SetRotation(AngleAxisDegrees(-90, kUp));
    Walk(s, s.client(0), hero, {0.05f, 0, 0}, 40);
    s.TickAll(30);
    EXPECT_NEAR(glm::length(seen->transform().position() - seatedAt), 0.0f, 1e-4f);
    EXPECT_LT(AngleDegrees(seen->transform().rotation(), AngleAxisDegrees(-90, kUp)), 1.0f);
}

TEST_F(Characters, TwoTransformUpdatesInOneFrameLeaveAFinitePose) {
    TestObject hero = s.client(0).Player();
    TestObject seen = s.client(1).Find(hero);
    CharacterSystem* follower = Sys(seen);
    // Both updates are called directly within one frame, so the clock does not advance between
    // them and latencyTime becomes 0. Interpolation that divided by this interval would produce
    // infinities or NaN.
    On(s.client(1), [&] {
        follower->RpcUpdateTransform({1, 0, 1}, AngleAxisDegrees(10, kUp));
        follower->RpcUpdateTransform({2, 0, 2}, AngleAxisDegrees(20, kUp));
    });
    EXPECT_EQ(follower->latencyTime, 0.0);
    // Only client 1 is ticked, so no new update from the host can replace the target. The copy
    // must end at (2, 0, 2), the later of the two updates.
    s.client(1).Tick(0.02f);
    EXPECT_TRUE(IsFinite(seen->transform().position()));
    EXPECT_TRUE(IsFinite(seen->transform().rotation()));
    for (int i = 0; i < 30; ++i) s.client(1).Tick(0.02f);
    EXPECT_NEAR(glm::length(seen->transform().position() - Vec3(2, 0, 2)), 0.0f, 0.01f);
}

TEST_F(Characters, TheServerDropsATransformThatIsNotAPose) {
    TestObject hero = s.client(0).Player();
    CharacterSystem* onHost = Sys(s.host().Find(hero));
    LogCapture audit(s.host().world());
    On(s.client(0), [&] {
        // Command sends the raw values without going through the owner's regular sending. The
        // first pose has a NaN position. The second has a valid position but a zero quaternion,
        // which describes no rotation.
        Sys(hero)->Command(&CharacterSystem::CmdUpdateTransform, Vec3(NAN, 0, 0), Quat(1, 0, 0, 0));
        Sys(hero)->Command(&CharacterSystem::CmdUpdateTransform, Vec3(1, 0, 0), Quat(0, 0, 0, 0));
    });
    s.TickAll(10);
    // A non-finite number may already be refused by the wire reader; a zero rotation reaches the check.
    EXPECT_GE(audit.Count("CmdUpdateTransform"), 1u);
    EXPECT_TRUE(IsFinite(onHost->transform().position()));
    EXPECT_TRUE(IsFinite(onHost->positionLastTrip));
    // The second update's position was valid by itself. It must not be stored either: a bad
    // rotation rejects the update as a whole.
    EXPECT_NE(onHost->positionLastTrip, Vec3(1, 0, 0));
}

// What the host accepts of a client's transform updates once the free placement after the spawn is over.
struct MoveCase {
    const char* name;
    std::function<void(TestSession&, const TestObject& hero)> act;  // runs on the owning client's world
    // Decides two checks: whether the host may have stayed where it was, and whether its log must
    // contain the top speed refusal.
    bool accepted;
    bool beforeOnHost = false;  // act on the host's copy before (seat it, kill and respawn it)
};

class TransformChecks : public Characters, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(TransformChecks, TheHostRefusesUpdatesBeyondTheCharactersReach) {
    const MoveCase& c = GetParam();
    TestObject hero = s.client(0).Player();
    TestObject onHost = s.host().Find(hero);
    s.TickAll(150);  // past the free placement after the spawn
    if (c.beforeOnHost) c.act(s, onHost);
    const Vec3 before = Sys(onHost)->positionSync.get();
    LogCapture audit(s.host().world());
    On(s.client(0), [&] {
        // The same 80 m leap as in the "a teleport" case, which is refused. Here it has to pass,
        // because the act on the host's copy has just allowed a new placement.
        if (c.beforeOnHost) hero->transform().Translate({80, 0, 0});  // to the spawn point or the seat exit
        else c.act(s, hero);
    });
    s.TickAll(100);  // settled on the ground
    const Vec3 seen = Sys(onHost)->positionSync.get(), own = hero->transform().position();
    // Either way the owner and the host agree in the end: the host followed, or put the owner back.
    EXPECT_LT(glm::length(seen - own), 0.5f)
        << c.name << ": host has " << seen.x << "," << seen.y << "," << seen.z << ", owner " << own.x << "," << own.y
        << "," << own.z;
    if (!c.accepted) {
        // Height is left out since the character may still drop onto the ground. Only the
        // horizontal distance tells whether the host took the refused move.
        EXPECT_LT(glm::length(Vec3(seen.x - before.x, 0, seen.z - before.z)), 1.0f) << c.name;
    }
    EXPECT_EQ(audit.Contains("beyond its top speed"), !c.accepted) << c.name;
}

TEST_F(Characters, ARefusedOwnerIsPutBackAndItsNextMovesAreAccepted) {
    TestObject hero = s.client(0).Player();
    TestObject onHost = s.host().Find(hero);
    s.TickAll(150);  // past the free placement after the spawn
    const Vec3 start = Sys(onHost)->positionSync.get();
    LogCapture audit(s.host().world());
    // Both ends are captured: the host logs the refusal, and the owner logs that it was put back.
    // Together they show that the correction reached the client.
    LogCapture owner(s.client(0).world());
    On(s.client(0), [&] { hero->transform().Translate({42, 0, 0}); });  // 42 m in one update
    s.TickAll(30);
    EXPECT_LT(glm::length(hero->transform().position() - start), 1.0f) << "the owner is put back";
    EXPECT_TRUE(owner.Contains("the server put"));
    const size_t refusedLines = audit.Count("beyond its top speed");
    EXPECT_GE(refusedLines, 1u);
    EXPECT_LE(refusedLines, 3u) << "a stream of refusals writes a few lines, then a summary";
    EXPECT_GE(Authority(s.host().world()).refused["CmdUpdateTransform"], 1u);
    // Honest moves from there are followed, and refused no more.
    audit.Clear();
    // The log was cleared first, so the last check covers just this walk: 40 steps of 0.05 are 2 m
    // at 2.5 m/s. It starts from the corrected position, so a host still measuring from the
    // refused one would fail here.
    Walk(s, s.client(0), hero, {0.05f, 0, 0}, 40);
    s.TickAll(60);
    const Vec3 seen = Sys(onHost)->positionSync.get(), own = hero->transform().position();
    EXPECT_GT(glm::length(own - start), 1.0f) << "the owner walked";
    EXPECT_LT(glm::length(seen - own), 0.5f) << "the host followed";
    EXPECT_FALSE(audit.Contains("CmdUpdateTransform"));
}

TEST_F(Characters, AnOwnerThatIgnoresTheCorrectionGetsASummaryNotALineEachMove) {
    TestObject hero = s.client(0).Player();
    TestObject onHost = s.host().Find(hero);
    s.TickAll(150);
    const Vec3 start = Sys(onHost)->positionSync.get();
    LogCapture audit(s.host().world());
    // A client that keeps sending a far position whatever the server says: 10 s of 50 updates a second.
    for (int i = 0; i < 500; ++i) {
        On(s.client(0), [&] {
            // Sent directly on each tick, which bypasses both the owner's five updates a second
            // and its corrected transform. The target is always 300 m from the start, so no later
            // message gets any closer to being acceptable.
            Sys(hero)->Command(&CharacterSystem::CmdUpdateTransform, start + Vec3(300, 0, 0), Quat(1, 0, 0, 0));
        });
        s.TickAll(1);
    }
    s.TickAll(10);
    EXPECT_LT(glm::length(Sys(onHost)->positionSync.get() - start), 1.0f) << "nothing moved";
    // The counter takes in refusals that get no log line of their own. 400 of the 500 sent leaves
    // room for messages still under way or handled differently at the start.
    EXPECT_GE(Authority(s.host().world()).refused["CmdUpdateTransform"], 400u);
    // The first few lines, then one summary per 5 s.
    EXPECT_LE(audit.Count("CmdUpdateTransform"), 6u);
    EXPECT_GE(audit.Count("more CmdUpdateTransform moves beyond the top speed"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, TransformChecks,
    ::testing::Values(
        MoveCase{"a sprint", [](TestSession& s, const TestObject& h) { Walk(s, s.client(0), h, {0.1f, 0, 0}, 40); }, true},
        MoveCase{"a jump and a fall", [](TestSession&, const TestObject& h) { h->transform().Translate({0, 8, 0}); }, true},
        MoveCase{"a teleport", [](TestSession&, const TestObject& h) { h->transform().Translate({80, 0, 0}); }, false},
        MoveCase{"a leap upwards", [](TestSession&, const TestObject& h) { h->transform().Translate({0, 60, 0}); }, false},
        MoveCase{"a respawn",
                 [](TestSession& s, const TestObject& onHost) {
                     {
                         World::Scope scope(s.host().world());
                         // Killed on the host, with ticks before the next step so that the owner's
                         // copy learns of the death before it asks to respawn.
                         onHost.Get<CharacterSystem>()->HP = 0;
                     }
                     s.TickAll(20);
                     TestObject own = s.client(0).Player();
                     {
                         World::Scope scope(s.client(0).world());
                         // Called on the owner's copy in the client's world. The ticks after it
                         // carry the request to the host before the test makes its 80 m move.
                         own.Get<CharacterSystem>()->ReSpawn(-1);
                     }
                     s.TickAll(10);
                 },
                 true, true},
        MoveCase{"a loaded save",
                 [](TestSession& s, const TestObject& onHost) {
                     World::Scope scope(s.host().world());
                     // Grants the free placement directly on the host, with no death or seat
                     // involved. It must come from the host's side, as the host is the one
                     // checking the moves.
                     onHost.Get<CharacterSystem>()->AllowFreePlacement();
                 },
                 true, true},
        MoveCase{"a seat",
                 [](TestSession& s, const TestObject& onHost) {
                     World::Scope scope(s.host().world());
                     SceneObject& seat = s.host().world().CreateObject("Seat");
                     // Only the host's copy is seated, and true keeps its world pose. The two
                     // ticks let the host run with the character as a child before the owner leaps
                     // away.
                     onHost->transform().SetParent(&seat.transform(), true);
                     s.TickAll(2);
                 },
                 true, true}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "a jump and a fall" becomes
        // "a_jump_and_a_fall".
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST_F(Characters, TheHostsOwnMovesAreNotChecked) {
    s.TickAll(150);
    LogCapture audit(s.host().world());
    TestObject& ai = s.host().Spawn("t/hero", {0, 0, 0});
    s.TickAll(5);
    Sys(ai)->isSeeAround = true;
    TestObject own = s.host().Player();
    // The first wait covers the host's player, but this character spawned later and needs its own
    // 3 s. Otherwise its jump could pass merely as a free placement.
    s.TickAll(150);
    ai->transform().SetPosition({120, 0, 0});
    own->transform().SetPosition({0, 0, 140});
    s.TickAll(30);
    EXPECT_NEAR(s.client(0).Find(ai)->transform().position().x, 120.0f, 0.5f);
    EXPECT_NEAR(s.client(0).Find(own)->transform().position().z, 140.0f, 0.5f);
    EXPECT_FALSE(audit.Contains("CmdUpdateTransform"));
}

// Counts all messages ever sent on channel 1, not transforms in particular. Callers take
// differences between two readings, and a missing connection reads as 0.
uint64_t TransformsSent(NetworkConnection* c) { return c ? c->stats().channel[1].messagesSent : 0; }

TEST_F(Characters, TheOwnerSendsFiveUpdatesASecondAndNoneWhileDead) {
    TestObject hero = s.client(0).Player();
    NetworkConnection* conn = s.client(0).session().clientConnection();
    uint64_t start = TransformsSent(conn);
    s.TickAll(100);  // 2 s
    const uint64_t alive = TransformsSent(conn) - start;
    // Two seconds at five updates a second should give 10. The range of 8 to 11 allows for where
    // the interval falls when counting begins.
    EXPECT_GE(alive, 8u);
    EXPECT_LE(alive, 11u);

    On(s.host(), [&] { s.host().Find(hero).Get<CharacterSystem>()->HP = 0; });
    s.TickAll(5);
    // The death has to reach the owner before counting starts. Otherwise, updates sent while it
    // still believed itself alive would be included.
    ASSERT_FALSE(Sys(hero)->IsAlive);
    start = TransformsSent(conn);
    s.TickAll(100);
    EXPECT_EQ(TransformsSent(conn) - start, 0u);
    const double last = Sys(hero)->timeTmpsending;
    EXPECT_GT(last, s.client(0).world().clock().time() - 0.25);  // the timing still advances
}

TEST_F(Characters, AnIdleServerControlledCharacterSendsOncePerSecond) {
    TestObject& ai = s.host().Spawn("t/hero", {0, 0, 0});
    s.TickAll(5);
    CharacterSystem* seen = Sys(s.client(0).Find(ai));
    auto arrivals = [&](int frames) {
        int n = 0;
        double last = seen->timeLastTrip;
        for (int i = 0; i < frames; ++i) {
            s.TickAll(1);
            // An arrival is seen as a change of timeLastTrip between ticks, so two updates within
            // one tick would count once. At 50 ticks a second and five updates at most, they are
            // normally ten ticks apart.
            if (seen->timeLastTrip != last) ++n;
            last = seen->timeLastTrip;
        }
        return n;
    };
    EXPECT_NEAR(arrivals(150), 3, 1);  // 3 s while it perceives nobody
    Sys(ai)->isSeeAround = true;
    EXPECT_NEAR(arrivals(150), 14, 2);  // then at the full rate of 5
}

// Needs no session: one local world with a character and its motor, so the tests read the input
// that the movement calls write without any network or physics steps in between.
class Walking : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestTypes();
        World::Scope scope(w);
        SceneObject& obj = w.CreateObject("Walker");
        sys = &obj.AddComponent<CharacterSystem>();
        motor = &obj.AddComponent<CharacterMotor>();
        // The motor is linked by hand before the first tick. Both pointers are borrowed from the
        // object in w and stay valid only as long as that world does.
        sys->Motor = motor;
        w.Tick(0.02f);
    }
    World w{"walking"};
    CharacterSystem* sys = nullptr;
    CharacterMotor* motor = nullptr;
};

TEST_F(Walking, HalfAUnitAwayMovesAtHalfSpeedAndTurnsTowardsTheTarget) {
    World::Scope scope(w);
    sys->MoveToPosition({0.5f, 0, 0});
    // Within one unit the distance itself scales the speed, so 0.5 away gives half of MoveSpeed.
    // Farther away the factor stops at 1: the target at 10 units below gives MoveSpeedMax, not ten
    // times that.
    EXPECT_NEAR(glm::length(motor->inputMoveDirection - Vec3(0.5f * sys->MoveSpeed, 0, 0)), 0.0f, 1e-5f);
    // Asks only for some turn, because a single call need not complete the 90 degrees towards +X.
    EXPECT_GT(AngleDegrees(sys->transform().rotation(), QuatIdentity()), 0.1f);
    sys->Sprint = true;
    sys->MoveToPosition({0, 0, 10});  // far: full speed
    EXPECT_NEAR(glm::length(motor->inputMoveDirection), sys->MoveSpeedMax, 1e-4f);
}

TEST_F(Walking, AtItsOwnPositionItNeitherMovesNorTurns) {
    World::Scope scope(w);
    const Quat before = sys->transform().rotation();
    // A leftover input makes the zero check meaningful: the call has to overwrite it, not just
    // leave it alone. A zero offset also has no direction to face, so the rotation must stay
    // exactly as it was.
    motor->inputMoveDirection = {1, 0, 0};
    sys->MoveToPosition(sys->transform().position());
    EXPECT_EQ(motor->inputMoveDirection, Vec3(0, 0, 0));
    EXPECT_EQ(sys->transform().rotation(), before);
}

TEST_F(Walking, MoveToScalesByTheSpeedAndTheAttackSlowdown) {
    World::Scope scope(w);
    sys->spdMovAtkMult = 0.5f;
    sys->MoveTo({0, 0, 1});
    EXPECT_NEAR(motor->inputMoveDirection.z, 0.7f * 0.5f, 1e-5f);
    motor->SetEnabled(false);
    sys->MoveTo({1, 0, 0});  // a disabled motor takes no input
    // The value is still 0.7 * 0.5 from the earlier call. Had the disabled motor accepted the move
    // along x, z would now be 0.
    EXPECT_NEAR(motor->inputMoveDirection.z, 0.35f, 1e-5f);
}

}  // namespace
}  // namespace vantor::game::testing
