// Hit points, death and respawn on a host with clients over the in-memory transport.
#include <gtest/gtest.h>

#include "character_fixtures.h"
#include "engine/log.h"
#include "game/session/network_sync_object.h"
#include "net/testing/test_session.h"
#include "physics/rigidbody.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;
using net::testing::TestSession;

// The templates differ in what death leaves behind. "t/thing" stays in the scene after dying, so
// tests can inspect and revive it, while "t/doomed" keeps the default and is removed. "t/body"
// repeats the names Model and Arm so its parts can be paired with the living ones, and adds Extra
// and Spare, which have no namesake. It has no NetworkIdentity, so a body is an object of its own
// world, not a networked one.
void DefineLifeTemplates(World& w) {
    auto& t = w.templates();
    t.Define("t/thing", R"({"name": "Thing", "components": [{"type": "NetworkIdentity"},
        {"type": "TestCountingThing", "DestroyOnDead": false, "DeadReplacement": "t/body", "DeadReplaceLifeTime": 1.0},
        {"type": "TestMessageLog"}, {"type": "TestAudioRecorder"}],
        "children": [{"name": "Model", "position": [0, 1, 0], "rotation": [0, 30, 0],
                      "children": [{"name": "Arm", "position": [0.5, 0.5, 0]}]}]})");
    t.Define("t/doomed", R"({"name": "Doomed", "components": [{"type": "NetworkIdentity"},
        {"type": "TestCountingThing"}]})");
    // Gravity is off so that the velocity read after a death comes from the push alone. The root
    // has two direct children, Model and Spare, and that count divides the push.
    t.Define("t/body", R"({"name": "Body", "tag": "DeadBody",
        "components": [{"type": "Rigidbody", "useGravity": false}, {"type": "SphereCollider", "radius": 0.3}],
        "children": [{"name": "Model", "children": [{"name": "Arm"}, {"name": "Extra", "position": [0, 5, 0]}]},
                     {"name": "Spare"}]})");
    t.Define("t/walker", R"({"name": "Walker", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0]}, {"type": "TestCountingThing", "DestroyOnDead": false},
        {"type": "CharacterMotor"}], "children": [{"name": "Model"}]})");
}

class Life : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestTypes(); }

    TestSession s{.clients = 2, .spawnable = {"t/thing", "t/doomed", "t/walker"}, .setup = DefineLifeTemplates};

    // The position and the quarter turn keep the pose away from the origin, so a body left at its
    // template's pose cannot pass for a correctly placed one. The five ticks let the spawn reach
    // both clients before a test looks up their copies.
    TestObject& Spawn(const char* tmpl = "t/thing") {
        TestObject& o = s.host().Spawn(tmpl, {1, 0, 2}, AngleAxisDegrees(90, kUp));
        s.TickAll(5);
        return o;
    }
    // The copies of an object on every peer, host first.
    std::vector<TestCountingThing*> Copies(const TestObject& o) {
        // The pointers belong to the copies in each peer's world, so the list must not be used
        // after the object is destroyed there.
        std::vector<TestCountingThing*> out;
        for (TestPeer* p : s.peers()) out.push_back(p->Find(o).Get<TestCountingThing>());
        return out;
    }
    // Counts by tag in one world. Bodies are not networked, so each peer has to be asked
    // separately.
    static size_t Bodies(TestPeer& p) { return p.world().FindObjectsWithTag("DeadBody").size(); }
    // Runs `fn` with the host's world current, as the server's own code runs.
    template <class F>
    void OnHost(F&& fn) {
        World::Scope scope(s.host().world());
        fn();
    }
};

// One pairing of teams. `hurts` is the expected outcome: true means a hit of 10 takes the victim
// from 100 to 90, false means it stays at 100.
struct TeamCase {
    const char* name;
    std::string victim, attacker;
    bool hurts;
};

class LifeTeams : public Life, public ::testing::WithParamInterface<TeamCase> {};

// Friendly fire is blocked just when both team names are equal and not empty: "red" on "red" does
// nothing, but two empty names count as strangers and the hit lands. The hitter's ID, the
// direction and the pain sound are recorded in either case, so the team check must not skip them.
TEST_P(LifeTeams, OnlyAMemberOfTheSameNonEmptyTeamDoesNoDamageButTheHitIsStillRecorded) {
    const TeamCase& c = GetParam();
    TestObject& thing = Spawn();
    auto* host = thing.Get<TestCountingThing>();
    auto* audio = thing.Get<TestAudioRecorder>();
    OnHost([&] {
        host->Team = c.victim;
        host->Audiosource = audio;
        // With a single clip in the list, whichever way a clip is picked, the sound played is
        // known.
        host->SoundPain = {AssetRef{"sounds/pain1.wav"}};
        host->ApplyDamage(10, {0, 0, 2}, "17", c.attacker);
    });
    // Read before any tick, so the damage has to be applied within the ApplyDamage call. The
    // copies on the clients are checked after the ticks below.
    EXPECT_EQ(host->HP.get(), c.hurts ? 90 : 100) << c.name;
    EXPECT_EQ(host->LastHitByID.get(), "17");
    EXPECT_EQ(host->directionHit, Vec3(0, 0, 2));
    EXPECT_EQ(audio->played, std::vector<std::string>{"sounds/pain1.wav"});
    s.TickAll(5);
    for (auto* copy : Copies(thing)) {
        EXPECT_EQ(copy->HP.get(), c.hurts ? 90 : 100) << c.name;
        EXPECT_EQ(copy->LastHitByID.get(), "17") << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, LifeTeams,
                         ::testing::Values(TeamCase{"same_team", "red", "red", false},
                                           TeamCase{"other_team", "red", "blue", true},
                                           TeamCase{"both_without_team", "", "", true},
                                           TeamCase{"attacker_without_team", "red", "", true},
                                           TeamCase{"victim_without_team", "", "red", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hit points belong to the server. A client that applies a hit itself keeps the direction for its
// own use, but its hit points stay at 100, as do those of the host and the other client.
TEST_F(Life, AHitAppliedOnAClientChangesNoHitPoints) {
    TestObject& thing = Spawn();
    auto* client = s.client(0).Find(thing).Get<TestCountingThing>();
    {
        World::Scope scope(s.client(0).world());
        client->ApplyDamage(50, {1, 0, 0}, "4", "");
    }
    EXPECT_EQ(client->directionHit, Vec3(1, 0, 0));  // local presentation only
    s.TickAll(5);
    for (auto* copy : Copies(thing)) EXPECT_EQ(copy->HP.get(), 100);
}

TEST_F(Life, AHugeHitGoesBelowZeroAndLaterHitsChangeNothing) {
    TestObject& thing = Spawn();
    auto* host = thing.Get<TestCountingThing>();
    OnHost([&] { host->ApplyDamage(10000, {0, 0, 1}, "", ""); });
    // Hit points are not clamped at zero: 100 - 10000 = -9900. The next hit of 5 finds the thing
    // dead and must leave -9900 rather than -9905.
    EXPECT_EQ(host->HP.get(), -9900);
    OnHost([&] { host->ApplyDamage(5, {0, 0, 1}, "", ""); });
    EXPECT_EQ(host->HP.get(), -9900);
    s.TickAll(5);
    for (auto* copy : Copies(thing)) {
        EXPECT_EQ(copy->HP.get(), -9900);
        EXPECT_FALSE(copy->IsAlive);
    }
}

TEST_F(Life, DirectDamageMessageHitsLikeApplyDamage) {
    TestObject& thing = Spawn();
    auto* host = thing.Get<TestCountingThing>();
    DamagePackage pack;
    pack.Damage = 30;
    // The length of 3 shows that the direction is stored as given, not normalized. The push on a
    // dead body is worked out from that length.
    pack.Direction = {0, 3, 0};
    pack.ID = "9";
    // The message carries the damage, direction and ID in one package and is sent by name, so
    // renaming the handler would break this route while direct calls to ApplyDamage still
    // compiled.
    OnHost([&] { s.host().world().SendMessage(*thing.get(), "DirectDamage", pack); });
    EXPECT_EQ(host->HP.get(), 70);
    EXPECT_EQ(host->LastHitByID.get(), "9");
    EXPECT_EQ(host->directionHit, Vec3(0, 3, 0));
}

TEST_F(Life, EachDeathIsAnnouncedOnceOnEveryPeerWithItsKiller) {
    TestObject& thing = Spawn();
    auto* host = thing.Get<TestCountingThing>();
    OnHost([&] {
        host->ID = "3";
        // Exactly 100 damage brings the hit points to 0, and 0 already counts as dead. The
        // expected announcement "11|3|Kill" holds the ID given with the hit first, then the
        // victim's own ID.
        host->ApplyDamage(100, {0, 0, 4}, "11", "");
    });
    s.TickAll(10);
    for (auto* copy : Copies(thing)) {
        EXPECT_FALSE(copy->IsAlive);
        EXPECT_EQ(copy->dead, 1);
        EXPECT_EQ(copy->kills, std::vector<std::string>{"11|3|Kill"});
    }
    for (TestPeer* p : s.peers()) EXPECT_EQ(Bodies(*p), 1u);

    // A second change to a value at or below zero, made while the thing is already dead. The new
    // number must still reach the clients, but it may not start another death. Only 20 ticks of
    // 0.02 s, 0.4 s in all, pass before the last count, so the first body is still within its 1 s
    // life and an extra one would show up as 2.
    OnHost([&] { host->HP = -5; });
    s.TickAll(10);
    for (auto* copy : Copies(thing)) {
        EXPECT_EQ(copy->HP.get(), -5);
        EXPECT_EQ(copy->dead, 1);
    }
    for (TestPeer* p : s.peers()) EXPECT_EQ(Bodies(*p), 1u);
}

TEST_F(Life, ADeadThingRevivesOnlyWhenItsHitPointsReachTheMaximum) {
    TestObject& thing = Spawn();
    auto* host = thing.Get<TestCountingThing>();
    OnHost([&] { host->HP = 0; });
    s.TickAll(5);
    // One below the maximum, 99 of 100, is well above zero and still not enough. Between death and
    // full health the thing stays dead and its model hidden on every peer.
    OnHost([&] { host->HP = host->HPmax.get() - 1; });
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        TestObject copy = p->Find(thing);
        EXPECT_FALSE(copy.Get<TestCountingThing>()->IsAlive);
        EXPECT_FALSE(copy->transform().Find("Model")->object().activeSelf());
    }
    // Reaching the maximum is what revives the thing. No respawn call is involved, so each peer
    // must restore its model from the change in hit points.
    OnHost([&] { host->HP = host->HPmax.get(); });
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        TestObject copy = p->Find(thing);
        EXPECT_TRUE(copy.Get<TestCountingThing>()->IsAlive);
        EXPECT_TRUE(copy->transform().Find("Model")->object().activeSelf());
    }
}

// Assigning a value above the maximum is allowed for a moment; the excess is cut during the next
// tick, not by the assignment. Here 150 hit points and 500 armor both end at 100.
TEST_F(Life, HitPointsAboveTheMaximumFallBackWithinOneFrame) {
    TestObject& thing = Spawn();
    auto* host = thing.Get<TestCountingThing>();
    OnHost([&] {
        host->HP = 150;
        host->Armor = 500;
    });
    s.host().Tick(0.02f);
    EXPECT_EQ(host->HP.get(), 100);
    EXPECT_EQ(host->Armor.get(), 100);

    auto* client = s.client(0).Find(thing).Get<TestCountingThing>();
    // Written straight into the client's copy. Only this client is ticked afterwards, so the host
    // does not run again before the value is read back.
    client->HP.raw() = 180;  // as if changed locally
    s.client(0).Tick(0.02f);
    EXPECT_EQ(client->HP.get(), 100);
}

// Being dead is a state that a new client receives with the object, while dying is an event it has
// missed. The copy therefore starts dead with its model hidden, but the death counter, the kill
// list and the number of bodies all stay at zero.
TEST_F(Life, ALateJoinerHidesADeadThingWithoutBodyOrAnnouncement) {
    TestObject& thing = Spawn();
    OnHost([&] { thing.Get<TestCountingThing>()->ApplyDamage(200, {0, 0, 1}, "", ""); });
    s.TickAll(5);
    TestPeer& late = s.AddClient();
    s.TickAll(5);
    TestObject copy = late.Find(thing);
    ASSERT_TRUE(copy);
    auto* dm = copy.Get<TestCountingThing>();
    EXPECT_FALSE(dm->IsAlive);
    EXPECT_FALSE(copy->transform().Find("Model")->object().activeSelf());
    EXPECT_EQ(dm->dead, 0);
    EXPECT_TRUE(dm->kills.empty());
    EXPECT_EQ(Bodies(late), 0u);
}

TEST_F(Life, TheDeadBodyTakesTheLivingPoseAndEachPartIsPushed) {
    TestObject& thing = Spawn();
    auto* host = thing.Get<TestCountingThing>();
    // No tick follows before the body is looked up, so the host creates and poses it within the
    // call that kills the thing.
    OnHost([&] { host->ApplyDamage(100, {0, 0, 6}, "", ""); });
    auto bodies = s.host().world().FindObjectsWithTag("DeadBody");
    ASSERT_EQ(bodies.size(), 1u);
    Transform& body = bodies[0]->transform();
    const Transform& living = thing->transform();
    EXPECT_NEAR(glm::length(body.position() - living.position()), 0.0f, 1e-5f);
    EXPECT_LT(AngleDegrees(body.rotation(), living.rotation()), 0.01f);
    const Transform* model = body.Find("Model");
    // The body's own Model sits at its root without a turn, while the living one is raised by 1
    // and turned by 30 degrees. Matching world poses, here and for Arm one level deeper, can only
    // come from copying part by part along the same names.
    const Transform* livingModel = living.Find("Model");
    EXPECT_NEAR(glm::length(model->position() - livingModel->position()), 0.0f, 1e-5f);
    EXPECT_LT(AngleDegrees(model->rotation(), livingModel->rotation()), 0.01f);
    EXPECT_NEAR(glm::length(body.Find("Model/Arm")->position() - living.Find("Model/Arm")->position()), 0.0f, 1e-5f);
    // A part with no namesake keeps the template's pose.
    EXPECT_NEAR(glm::length(body.Find("Model/Extra")->localPosition() - Vec3(0, 5, 0)), 0.0f, 1e-5f);

    // The root has two limbs: half of the killing hit's direction each.
    s.TickAll(1);
    // The killing hit's direction was (0, 0, 6), and shared between the two children Model and
    // Spare it gives (0, 0, 3). A direction of another length or another number of children
    // changes the expected velocity.
    auto* rb = bodies[0]->GetComponent<physics::Rigidbody>();
    EXPECT_NEAR(glm::length(rb->velocity() - Vec3(0, 0, 3)), 0.0f, 0.05f);

    s.TickAll(60);  // past the 1 s life time
    EXPECT_EQ(Bodies(s.host()), 0u);
}

TEST_F(Life, DieByLifeTimeShortensTheBodyToThreeSeconds) {
    TestObject& thing = Spawn();
    auto* host = thing.Get<TestCountingThing>();
    OnHost([&] {
        host->DeadReplaceLifeTime = 60.0f;
        host->dieByLifeTime = true;
        host->HP = 0;
    });
    EXPECT_EQ(host->DeadReplaceLifeTime, 3.0f);
    s.TickAll(140);
    EXPECT_EQ(Bodies(s.host()), 1u);
    s.TickAll(20);
    EXPECT_EQ(Bodies(s.host()), 0u);
}

TEST_F(Life, AThingThatDiesIsRemovedFromEveryPeerFiveSecondsLater) {
    TestObject& thing = Spawn("t/doomed");
    // The network id is taken while the thing exists, because the object itself is gone by the
    // time of the last check. After 240 ticks (4.8 s) it is still found, and after 260 (5.2 s) it
    // is not.
    const uint32_t id = thing.netId();
    OnHost([&] { thing.Get<TestCountingThing>()->HP = 0; });
    s.TickAll(240);
    for (TestPeer* p : s.peers()) EXPECT_TRUE(p->FindNetId(id)) << p->world().name();
    s.TickAll(20);
    for (TestPeer* p : s.peers()) EXPECT_FALSE(p->FindNetId(id)) << p->world().name();
}

TEST_F(Life, DeathSwitchesOffTheControlsAndTheColliderOnEveryPeer) {
    TestObject& walker = Spawn("t/walker");
    // Every peer gets a move of its own first, so the zero expected after death shows that each
    // copy cleared its input and did not merely start out at rest.
    for (TestPeer* p : s.peers()) p->Find(walker).Get<CharacterMotor>()->inputMoveDirection = {1, 0, 0};
    OnHost([&] { walker.Get<TestCountingThing>()->HP = 0; });
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        TestObject copy = p->Find(walker);
        EXPECT_FALSE(copy.Get<CharacterMotor>()->enabled());
        EXPECT_EQ(copy.Get<CharacterMotor>()->inputMoveDirection, Vec3(0, 0, 0));
        EXPECT_FALSE(copy.Get<physics::CharacterController>()->enabled());
        EXPECT_FALSE(copy->transform().Find("Model")->object().activeSelf());
    }
    // Full hit points bring back what death switched off. The motor and the controller must both
    // be enabled again on each peer, or a revived walker could not move or collide there.
    OnHost([&] { walker.Get<TestCountingThing>()->HP = 100; });
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        TestObject copy = p->Find(walker);
        EXPECT_TRUE(copy.Get<CharacterMotor>()->enabled());
        EXPECT_TRUE(copy.Get<physics::CharacterController>()->enabled());
    }
}

// Stands in for the player manager's spawn points.
class TestSpawnPoints : public Component, public SpawnPointSource {
    VANTOR_COMPONENT(TestSpawnPoints, Component)
public:
    // The spawner numbers in the order they were asked for, which shows both which one was
    // requested and how many times.
    std::vector<int32_t> asked;
    Vec3 FindASpawnPoint(int32_t spawner) override {
        asked.push_back(spawner);
        return {10, 0, 10};
    }
};

// Uses "t/thing" as the player template, so that every client owns a thing. The tests call Start()
// themselves before asking a peer for its player.
class Respawn : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestTypes();
        TypeOf<TestSpawnPoints>();
    }
    TestSession s{.clients = 2, .playerTemplate = "t/thing", .setup = DefineLifeTemplates};
};

// The owner's call goes to the server, which refills the hit points and sets the team, and the
// result then reaches every peer. Each copy counts one respawn and gets one message. The place is
// chosen on the owner's side: the spawn points exist in its world alone and are asked exactly
// once.
TEST_F(Respawn, TheOwnerAsksTheServerWhichRevivesItEverywhere) {
    s.Start();
    TestPeer& owner = s.client(0);
    TestObject player = owner.Player();
    ASSERT_TRUE(player);
    TestSpawnPoints* spawns = nullptr;
    {
        World::Scope scope(owner.world());
        spawns = &owner.world().CreateObject("PlayerManager").AddComponent<TestSpawnPoints>();
        Vantor::playerManager.SetComponent(spawns);
    }
    auto* onHost = s.host().Find(player).Get<TestCountingThing>();
    {
        World::Scope scope(s.host().world());
        onHost->Team = "red";
        onHost->ApplyDamage(500, {0, 0, 1}, "", "");
    }
    s.TickAll(10);
    for (TestPeer* p : s.peers()) EXPECT_FALSE(p->Find(player).Get<TestCountingThing>()->IsAlive);

    // Capturing starts after the death, so the expected log line must come from the respawn.
    LogCapture cap(owner.world());
    {
        World::Scope scope(owner.world());
        player.Get<TestCountingThing>()->ReSpawn("red", -1);
    }
    s.TickAll(10);
    for (TestPeer* p : s.peers()) {
        TestObject copy = p->Find(player);
        auto* dm = copy.Get<TestCountingThing>();
        EXPECT_TRUE(dm->IsAlive) << p->world().name();
        EXPECT_EQ(dm->HP.get(), 100);
        EXPECT_EQ(dm->Team.get(), "red");
        EXPECT_EQ(dm->respawned, 1) << p->world().name();
        EXPECT_EQ(copy.Get<TestMessageLog>()->respawn, 1) << p->world().name();
    }
    EXPECT_TRUE(cap.Contains("RPC respawn"));
    EXPECT_EQ(spawns->asked, std::vector<int32_t>{-1});
    EXPECT_EQ(player->transform().position(), Vec3(10, 0, 10));

    // The short form keeps the team.
    {
        World::Scope scope(s.host().world());
        // The thing has to die again first, because a living one is refused. The counter keeps
        // running across both rounds, hence the 2 expected below.
        onHost->ApplyDamage(500, {0, 0, 1}, "", "");
    }
    s.TickAll(10);
    {
        World::Scope scope(owner.world());
        player.Get<TestCountingThing>()->ReSpawn(2);
    }
    s.TickAll(10);
    EXPECT_EQ(onHost->Team.get(), "red");
    EXPECT_EQ(onHost->respawned, 2);
    EXPECT_TRUE(onHost->IsAlive);
}

// A hit of 40 leaves 60 hit points, so the thing is hurt but alive. A request that got through
// would show in three places: hit points back at 100, the team "blue" and a respawn count of 1.
TEST_F(Respawn, TheServerRefusesToRespawnALivingThing) {
    s.Start();
    TestPeer& owner = s.client(0);
    TestObject player = owner.Player();
    auto* onHost = s.host().Find(player).Get<TestCountingThing>();
    {
        World::Scope scope(s.host().world());
        onHost->ApplyDamage(40, {0, 0, 1}, "", "");
    }
    s.TickAll(5);
    // The log is watched in the host's world because the refusal happens there, not on the owner
    // that asked.
    LogCapture audit(s.host().world());
    {
        World::Scope scope(owner.world());
        player.Get<TestCountingThing>()->ReSpawn("blue", 0);
    }
    s.TickAll(10);
    EXPECT_TRUE(audit.Contains("CmdRespawn"));
    for (TestPeer* p : s.peers()) {
        auto* dm = p->Find(player).Get<TestCountingThing>();
        EXPECT_EQ(dm->HP.get(), 60);
        EXPECT_EQ(dm->Team.get(), "");
        EXPECT_EQ(dm->respawned, 0);
    }
}

TEST_F(Life, TheServerRemovesADestroyedPlayersEntryFromThePlayersList) {
    TestRoster* roster = nullptr;
    OnHost([&] {
        SceneObject& session = s.host().world().CreateObject("SessionObject");
        roster = &session.AddComponent<TestRoster>();
        session.AddComponent<NetworkSyncObject>().playersManager = roster;
    });
    TestObject& player = Spawn();
    TestObject& ai = Spawn();
    OnHost([&] {
        // Only the first thing is given an ID. Both are destroyed, yet the roster may be told
        // about "5" alone, so a thing without an ID must not cause a removal.
        player.Get<TestCountingThing>()->ID = "5";
        net::NetworkDestroy(*player.get());
        net::NetworkDestroy(*ai.get());
    });
    s.TickAll(5);
    EXPECT_EQ(roster->removed, std::vector<std::string>{"5"});
    for (TestPeer* p : s.peers()) EXPECT_FALSE(p->Find(player));
}

TEST(LifeQuit, QuittingSetsTheFlagAndLeavesNoBodiesOrDestroyCallbacks) {
    RegisterTestTypes();
    World w("quit");
    World::Scope scope(w);
    DefineLifeTemplates(w);
    SceneObject& obj = w.Instantiate(TemplateRef{"t/thing"});
    auto* dm = obj.GetComponent<TestCountingThing>();
    // After quitting, the component is still called directly. Both calls must do nothing, since a
    // world that is shutting down should gain no new bodies and fire no destroy callbacks.
    w.Quit();
    EXPECT_TRUE(dm->isQuitting);
    dm->SpawnDeadBody();
    EXPECT_TRUE(w.FindObjectsWithTag("DeadBody").empty());
    dm->OnNetworkDestroy();
    EXPECT_EQ(dm->destroyed, 0);
}

}  // namespace
}  // namespace vantor::game::testing
