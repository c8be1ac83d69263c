// The kinds of character on a host with a client: their per-frame step, deadly falls, what
// their deaths report to the score keeper, the animal's attack stand-still, step sounds, the
// dead body's freeze and the limb poses of the primitive bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "character_fixtures.h"
#include "engine/animation/animator.h"
#include "game/characters/character_kinds.h"
#include "game/characters/character_look.h"
#include "game/characters/score_reports.h"
#include "game/session/network_sync_object.h"
#include "net/testing/test_session.h"
#include "physics/rigidbody.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestSession;

// Stands in for the session's score keeper: records every report.
class TestScoreKeeper : public Component, public ScoreReports {
    // The macro takes the class and its component base; ScoreReports is a plain interface beside
    // it, which is how the character code can report here without knowing this type.
    VANTOR_COMPONENT(TestScoreKeeper, Component)
public:
    // One line of text for each report, in the order of arrival, so a test can compare the whole
    // sequence at once. An id with no characters leaves its place blank: "score  1 0" has two
    // spaces in a row, and "dead 1 " ends in one. Expected strings must keep those spaces.
    std::vector<std::string> calls;
    void UpdatePlayerScore(const std::string& id, int32_t kills, int32_t deaths) override {
        calls.push_back("score " + id + " " + std::to_string(kills) + " " + std::to_string(deaths));
    }
    // The count comes before the id here and in AddScore, the reverse of UpdatePlayerScore; the
    // recorded text keeps the argument order of each call.
    void AddDead(int32_t count, const std::string& id) override {
        calls.push_back("dead " + std::to_string(count) + " " + id);
    }
    void AddScore(int32_t count, const std::string& id) override {
        calls.push_back("addscore " + std::to_string(count) + " " + id);
    }
    void AddKillText(const std::string& killer, const std::string& victim, const std::string& killtype) override {
        calls.push_back("killtext " + killer + " " + victim + " " + killtype);
    }
};

// A fragment, not a whole JSON object: it starts at the "children" key and is pasted in just
// before a template's closing brace. The limb tests look joints up by these nested names, such as
// "Model/Legs/LeftLeg", so renaming a node here breaks their paths.
constexpr const char* kBody = R"("children": [{"name": "Model", "children": [
    {"name": "Body", "children": [{"name": "LeftArm"}, {"name": "RightArm"}]},
    {"name": "Legs", "children": [{"name": "LeftLeg"}, {"name": "RightLeg"}]}]}])";

// Fills a world with the templates that the fixture lists as spawnable. The names here and in that
// list have to match.
void DefineKinds(World& w) {
    // RegisterTestTypes() knows only the shared recorders, so the type local to this file is
    // registered here.
    TypeOf<TestScoreKeeper>();
    auto& t = w.templates();
    // Builds one character template by joining strings. `kind` becomes the type of the component
    // that holds the hit points, and `extra` lands right behind the last component, so it must
    // either be empty or begin with a comma.
    auto character = [&](const char* name, const std::string& kind, const std::string& extra) {
        // The fall speed limit of 40 lies above the 20 units per second at which a fall turns
        // deadly; with a limit of 20 or less no drop could ever kill.
        t.Define(name, R"({"name": "C", "components": [{"type": "NetworkIdentity"},
            {"type": "CharacterController", "center": [0, 0.9, 0], "height": 1.8, "radius": 0.35},
            {"type": ")" + kind + R"(", "HP": 100, "HPmax": 100}, {"type": "CharacterMotor", "maxFallSpeed": 40},
            {"type": "TestRayActions"})" + extra + "], " + kBody + "}");
    };
    const std::string human = R"(, {"type": "Animator", "controller": "animation/human.json"})";
    character("t/player", "PlayerCharacter", human);
    // The bare variants differ from the full ones only in the missing Animator, which is the one
    // thing KindsStep compares.
    character("t/player_bare", "PlayerCharacter", "");
    character("t/human", "HumanCharacter", human);
    character("t/human_bare", "HumanCharacter", "");
    character("t/animal", "AnimalCharacter",
              R"(, {"type": "Animator", "controller": "animation/animal.json"})");
}

// A host with one client, able to spawn all the character templates. Tests change state on the
// host inside OnHost, then let the session tick and look at the result on the host or the client.
class Kinds : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestTypes(); }

    TestSession s{.clients = 1,
                  .spawnable = {"t/player", "t/player_bare", "t/human", "t/human_bare", "t/animal"},
                  .setup = DefineKinds};

    // Makes the host's world the current one just while `fn` runs. Ticks are done outside of it,
    // because TickAll moves the worlds of both peers on.
    template <class F>
    void OnHost(F&& fn) {
        World::Scope scope(s.host().world());
        fn();
    }
    // The three ticks let the new character get through its first frames before a test touches it.
    // Hit points or ids set by a test therefore come after the start of its components.
    TestObject& Spawn(const char* tmpl, const Vec3& at = {0, 0, 0}) {
        TestObject& o = s.host().Spawn(tmpl, at);
        s.TickAll(3);
        return o;
    }
    // A score keeper on the session's shared object of the host.
    TestScoreKeeper& Keeper() {
        World::Scope scope(s.host().world());
        SceneObject& obj = s.host().world().CreateObject("Sync");
        auto& sync = obj.AddComponent<NetworkSyncObject>();
        auto& keeper = obj.AddComponent<TestScoreKeeper>();
        // The reference is set by hand, and both components sit on one object, so they live
        // equally long. A test that never calls Keeper() gets neither from this fixture.
        sync.scoreManager.Reset(&keeper);
        return keeper;
    }
};

// `steps` tells whether the character's own per-frame step is expected to run for this template.
struct StepCase {
    const char* tmpl;
    bool steps;
};

class KindsStep : public Kinds, public ::testing::WithParamInterface<StepCase> {};

// The step itself can't be seen, so the test uses one of its effects. Hit points are pushed to 150
// over a maximum of 100: 100 afterwards means that the step ran, 150 that it was skipped.
TEST_P(KindsStep, PlayerAndHumanStepOnlyWithAnAnimator) {
    const StepCase& c = GetParam();
    auto* sys = Spawn(c.tmpl).Get<CharacterSystem>();
    // The character step clamps the hit points to their maximum.
    OnHost([&] { sys->HP.raw() = 150; });
    s.TickAll(2);
    EXPECT_EQ(sys->HP.get(), c.steps ? 100 : 150) << c.tmpl;
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindsStep,
                         ::testing::Values(StepCase{"t/player", true}, StepCase{"t/player_bare", false},
                                           StepCase{"t/human", true}, StepCase{"t/human_bare", false},
                                           StepCase{"t/animal", true}),
                         [](const auto& info) {
                             // Skips the leading "t/", since a test name may hold only letters,
                             // digits and underscores: "t/player_bare" becomes "player_bare".
                             std::string n = info.param.tmpl + 2;
                             return n;
                         });

// Down is negative. The limit is strict: exactly -20 is survived and -20.5 is not, while a speed
// upwards does no harm. The check is a static function, so it needs no world.
TEST(DeadlyFall, KillsOnlyBeyondTwentyUnitsPerSecondDown) {
    struct Case {
        float vy;
        bool dies;
    } cases[] = {{-20.5f, true}, {-19.9f, false}, {-20.0f, false}, {5.0f, false}};
    for (const Case& c : cases) EXPECT_EQ(PlayerCharacter::DeadlyFall(c.vy), c.dies) << c.vy;
}

// The motor tests imply a gravity of about 20, so a drop of 3 units lands at about √(2 × 20 × 3) ≈
// 11 units per second, well under the limit of 20. From 60 units the speed would pass 40 and is
// held there by the template's maxFallSpeed, which is still deadly.
TEST_F(Kinds, APlayerKeepsItsBodyAtDeathAndFallingFromHighDiesWhileAShortDropDoesNot) {
    OnHost([&] { AddFlatGround(s.host().world()); });
    auto* high = Spawn("t/player", {0, 60, 0}).Get<PlayerCharacter>();
    auto* low = Spawn("t/player", {10, 3, 0}).Get<PlayerCharacter>();
    EXPECT_FALSE(high->DestroyOnDead);
    // A motor moves only on the peer that controls it. No player id is set up in this test, so the
    // host has to take both characters over or neither would fall.
    OnHost([&] {
        high->Motor->IsServerControl = true;
        low->Motor->IsServerControl = true;
    });
    ASSERT_TRUE(s.TickUntil([&] { return !high->IsAlive; }, 400));
    // A fall has no attacker, so nobody may be named as the one who hit last.
    EXPECT_EQ(high->LastHitByID.get(), "");
    // Gives the short drop ample time to land, so that being alive afterwards means it survived
    // the landing and is not still in the air.
    s.TickAll(100);
    EXPECT_TRUE(low->IsAlive);
    EXPECT_TRUE(high->object().activeSelf()) << "a dead player's character stays for its respawn";
}

// One death: who dies under which id, who is named as the attacker, and the exact reports that
// must follow.
struct DeathCase {
    const char* name;
    const char* tmpl;
    std::string id, attacker;
    std::vector<std::string> reports;
};

class KindsDeath : public Kinds, public ::testing::WithParamInterface<DeathCase> {};

// Comparing the full list catches a missing report, a second one and a wrong order alike. The
// ticks after the blow give a repeated report the chance to show up.
TEST_P(KindsDeath, ReportsTheDeathAndTheKillOnceToTheScoreKeeper) {
    const DeathCase& c = GetParam();
    // The keeper is in place before the character is spawned, so no report can come too early for
    // it.
    TestScoreKeeper& keeper = Keeper();
    auto* sys = Spawn(c.tmpl).Get<CharacterSystem>();
    OnHost([&] {
        // The id goes in before the damage, because the reports carry it. 1000 points against the
        // template's 100 make a single blow deadly.
        sys->ID = c.id;
        sys->ApplyDamage(1000, {0, 0, 1}, c.attacker, "");
    });
    s.TickAll(5);
    EXPECT_EQ(keeper.calls, c.reports) << c.name;
}

// In the first case victim and attacker share the id 5, so a death is counted but no kill. With
// attacker 9 the victim's death comes first, then the kill of 9, and the kill text last. That text
// appears only in the cases where both sides have an id. Animals take another path: they report
// through AddDead and AddScore and never touch a player's deaths.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindsDeath,
    ::testing::Values(
        DeathCase{"starving_player", "t/player", "5", "5", {"score 5 0 1"}},
        DeathCase{"player_killed_by_ai", "t/player", "5", "", {"score 5 0 1", "score  1 0"}},
        DeathCase{"player_killed_by_player", "t/player", "5", "9", {"score 5 0 1", "score 9 1 0", "killtext 9 5 Kill"}},
        DeathCase{"human_killed_by_player", "t/human", "5", "9", {"score 5 0 1", "score 9 1 0", "killtext 9 5 Kill"}},
        DeathCase{"ai_human_killed_by_player", "t/human", "", "9", {"score  0 1", "score 9 1 0"}},
        DeathCase{"animal_killed_by_player", "t/animal", "", "9", {"dead 1 ", "addscore 1 9"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeper() is not called here, so there is nobody to report to. The death must still run to its
// end instead of stopping at the absent receiver.
TEST_F(Kinds, DeathsWithoutAScoreKeeperAreSkipped) {
    auto* sys = Spawn("t/human").Get<CharacterSystem>();
    OnHost([&] { sys->ApplyDamage(1000, {0, 0, 1}, "9", ""); });
    s.TickAll(5);
    EXPECT_FALSE(sys->IsAlive);
}

// Follows one attack through its whole course: movement is blocked at once, stays blocked while
// the AI steers, and comes back after half a second. The bite itself is counted through the
// recorder that stands in for the ray actions.
TEST_F(Kinds, AnAnimalsAttackBitesThroughItsAnimationAndFreezesItForHalfASecond) {
    TestObject& o = Spawn("t/animal");
    auto* animal = o.Get<AnimalCharacter>();
    auto* rays = o.Get<TestRayActions>();
    // Times are measured on the host's own clock from just before the attack, so the loop below
    // doesn't depend on the length of a tick.
    const double start = s.host().world().clock().time();
    OnHost([&] { animal->CmdAttackAnimation(0); });
    s.TickAll(1);
    EXPECT_EQ(animal->spdMovAtkMult, 0.0f);
    // The AI keeps steering, the animal keeps standing.
    while (s.host().world().clock().time() < start + 0.45) {
        // Steering again before each tick shows that a fresh move order doesn't lift the block.
        // The loop stops at 0.45 s to stay clear of the moment of release at 0.5 s.
        OnHost([&] { animal->MoveToPosition({10, 0, 0}); });
        s.TickAll(1);
        EXPECT_EQ(animal->spdMovAtkMult, 0.0f);
    }
    // Carries the clock past the half second, after which the multiplier must be back at 1.
    s.TickAll(10);
    EXPECT_EQ(animal->spdMovAtkMult, 1.0f);
    EXPECT_EQ(rays->overlapTests, 1) << "the attack animation's event bites once";
    // The client's copy is looked up through the host's object and must have been released as
    // well.
    auto* seen = s.client(0).Find(o).Get<AnimalCharacter>();
    EXPECT_EQ(seen->spdMovAtkMult, 1.0f);
    EXPECT_TRUE(s.client(0).Find(o).Get<TestRayActions>()->overlapTests >= 1) << "the bite replays on the client";
}

// The walker is never really moved: the test writes the motor's velocity and ground flag itself
// and watches only how CharacterFootStep adds up distance from them.
TEST(FootSteps, OneSoundEveryThreeUnitsOnTheGroundNoneInTheAir) {
    RegisterTestTypes();
    World w("steps");
    World::Scope scope(w);
    SceneObject& obj = w.CreateObject("Walker");
    auto& motor = obj.AddComponent<CharacterMotor>();
    auto& audio = obj.AddComponent<TestAudioRecorder>();
    auto& steps = obj.AddComponent<CharacterFootStep>();
    // The recorder takes the place of the audio source, so each sound becomes one entry in
    // `played`.
    steps.audios.Reset(&audio);
    steps.FoodSteps = {AssetRef{"sounds/footstep_1.wav"}};
    motor.movement.velocity = {12.5f, 0, 0};  // 0.25 units a frame
    // Writes the ground flag again before every tick, so each frame sees the value the test wants
    // whatever the motor made of it in the frame before.
    auto walk = [&](int frames, bool grounded) {
        for (int i = 0; i < frames; ++i) {
            motor.grounded = grounded;
            w.Tick(0.02f);
        }
    };
    walk(12, true);  // 3 units
    EXPECT_EQ(audio.played.size(), 0u);
    // Twelve frames of 0.25 make exactly 3 units and are still silent; the thirteenth plays.
    walk(1, true);
    EXPECT_EQ(audio.played.size(), 1u);
    // The next sound comes 12 frames after the first, not 13, because the frame that plays also
    // counts its 0.25 units towards the next stretch. Eleven frames are therefore still silent and
    // the one after them plays.
    walk(11, true);
    EXPECT_EQ(audio.played.size(), 1u);
    walk(1, true);
    EXPECT_EQ(audio.played.size(), 2u);
    // Fifty frames in the air would add 12.5 units, enough for four sounds. The distance is held
    // near the threshold instead, so landing gives one sound and no backlog.
    walk(50, false);
    EXPECT_EQ(audio.played.size(), 2u) << "nothing plays in the air";
    EXPECT_LE(steps.delay, 3.25f) << "the distance stops growing at the threshold";
    walk(1, true);
    EXPECT_EQ(audio.played.size(), 3u) << "landing after 3 units plays at once";
}

// Two bodies run side by side: one with a moving part, which must wait until it is both old enough
// and slow enough, and one without any, which has nothing to wait for.
TEST(DeadBody, FreezesOnceItSlowsDownAfterFiveSecondsOrAtOnceWithoutAMainPart) {
    RegisterTestTypes();
    World w("bodies");
    World::Scope scope(w);
    // Without gravity the part's speed is only what the test gives it, so "slow" and "sliding" are
    // fully under control.
    physics::PhysicsWorld::Get(w).SetGravity({0, 0, 0});
    SceneObject& body = w.CreateObject("Body");
    SceneObject& part = w.CreateObject("Part");
    part.transform().SetParent(&body.transform());
    auto& rb = part.AddComponent<physics::Rigidbody>();
    part.AddComponent<physics::SphereCollider>().radius = 0.3f;
    // Added only after the child has its rigidbody, since the next check expects the main part to
    // be found as soon as the component exists.
    auto& freeze = body.AddComponent<RagdollReplace>();
    EXPECT_EQ(freeze.RootRagdoll.get(), &part);
    SceneObject& bare = w.CreateObject("Bare");
    bare.AddComponent<RagdollReplace>();

    // The component takes itself off the object once its work is done, so its absence is the sign
    // of a frozen body.
    auto frozen = [](SceneObject& o) { return o.GetComponent<RagdollReplace>() == nullptr; };
    // The speed is written anew each frame so that it can't fade. After 300 × 0.02 = 6 s the five
    // seconds are over, and speed alone keeps the body from freezing.
    for (int i = 0; i < 300; ++i) {  // 6 s, still sliding
        rb.SetVelocity({1, 0, 0});
        w.Tick(0.02f);
    }
    EXPECT_FALSE(frozen(body));
    EXPECT_TRUE(frozen(bare));
    // Now both conditions hold: more than five seconds have passed and the part is nearly at rest.
    rb.SetVelocity({0.05f, 0, 0});
    w.Tick(0.02f);
    w.Tick(0.02f);
    EXPECT_TRUE(frozen(body));
    // Freezing leaves the rigidbody in place but makes it kinematic, and removes the collider, so
    // the body no longer takes part in collisions.
    EXPECT_TRUE(rb.isKinematic);
    EXPECT_EQ(part.GetComponent<physics::SphereCollider>(), nullptr);
}

// A living body ("t/body") and one that starts dead ("t/dead"), both posed by a LimbPoser.
void DefinePosedBodies(World& w) {
    // The two templates share the same limbs and differ in the animator's controller. The dead one
    // needs no parameter from a test: its controller alone brings the pose.
    w.templates().Define("t/body", std::string(R"({"name": "B", "components": [
        {"type": "Animator", "controller": "animation/human.json"}, {"type": "LimbPoser"}], )") + kBody + "}");
    w.templates().Define("t/dead", std::string(R"({"name": "D", "components": [
        {"type": "Animator", "controller": "animation/dead.json"}, {"type": "LimbPoser"}], )") + kBody + "}");
}

// Legs swing against each other in the walk, the arms strike in the attack, the body lies down dead.
TEST(LimbPoses, FollowTheAnimatorsState) {
    RegisterTestTypes();
    World w("poses");
    World::Scope scope(w);
    DefinePosedBodies(w);
    SceneObject& b = w.Instantiate(TemplateRef{"t/body"}, {0, 0, 0}, QuatIdentity());
    auto* anim = b.GetComponent<Animator>();
    // Angle about the x axis in degrees, with its sign. For a turn by θ about x the quaternion has
    // x = sin(θ/2) and w = cos(θ/2): x = 0.5 and w = 0.866 give 2 × 30 = 60. It holds only for
    // joints turned about x alone.
    auto pitch = [&](const char* path) {
        const Quat q = b.transform().Find(path)->localRotation();
        return glm::degrees(2.0f * std::atan2(q.x, q.w));
    };
    w.Tick(0.02f);
    EXPECT_NEAR(pitch("Model/Legs/LeftLeg"), 0.0f, 0.01f);
    anim->SetInteger("LowerState", 1);
    // A swinging leg passes through zero again and again, so a single frame proves little. The
    // largest angle over one second is kept instead, while the mirror check runs in every frame.
    float most = 0;
    for (int i = 0; i < 50; ++i) {
        w.Tick(0.02f);
        EXPECT_NEAR(pitch("Model/Legs/LeftLeg"), -pitch("Model/Legs/RightLeg"), 0.01f);
        most = std::max(most, std::abs(pitch("Model/Legs/LeftLeg")));
    }
    EXPECT_GT(most, 25.0f) << "the legs swing in the walk";
    // The walk is still on when the strike is triggered, so the arms have to follow the attack
    // while the lower state says walk.
    anim->SetTrigger("Shoot");
    for (int i = 0; i < 15; ++i) w.Tick(0.02f);  // the middle of the strike
    EXPECT_EQ(anim->currentStateName(), "Attack");
    EXPECT_LT(pitch("Model/Body/LeftArm"), -50.0f);

    SceneObject& d = w.Instantiate(TemplateRef{"t/dead"}, {0, 0, 0}, QuatIdentity());
    // 1.2 s give the body time to reach its lying pose before it is measured.
    for (int i = 0; i < 60; ++i) w.Tick(0.02f);
    // The model's own up direction in world space: its y is 1 for a standing body and 0 for a
    // lying one. The tolerance of 0.05 allows a tilt of about 3 degrees.
    const Vec3 up = d.transform().Find("Model")->rotation() * Vec3(0, 1, 0);
    EXPECT_NEAR(up.y, 0.0f, 0.05f) << "the dead body lies flat";
}

// A world no one sees leaves the limbs at rest but still lays the dead model (and its hit zones)
// down; a model at rest is not touched again, so the hit zones under it stay unsynced.
TEST(LimbPoses, AWorldThatDrawsNothingPosesOnlyTheModel) {
    RegisterTestTypes();
    WorldOptions o = World::NamedOptions("server");
    o.drawsNothing = true;
    World w(std::move(o));
    World::Scope scope(w);
    DefinePosedBodies(w);
    SceneObject& b = w.Instantiate(TemplateRef{"t/body"}, {0, 0, 0}, QuatIdentity());
    b.GetComponent<Animator>()->SetInteger("LowerState", 1);
    // One tick comes before the reference values are read, so that whatever the first frame sets
    // up is not mistaken for a later change.
    w.Tick(0.02f);
    Transform& leg = *b.transform().Find("Model/Legs/LeftLeg");
    const Quat rest = leg.localRotation();
    // Taken from a node below the model, because moving the model would carry on to the nodes
    // under it. An unchanged number after 30 frames shows that not even the same pose was written
    // again.
    const uint64_t zone = b.transform().Find("Model/Legs")->poseVersion();
    for (int i = 0; i < 30; ++i) w.Tick(0.02f);
    // Compared exactly, without a tolerance: the walk state is on, yet nothing may have written to
    // the leg.
    EXPECT_EQ(leg.localRotation(), rest) << "no one sees the legs swing";
    EXPECT_EQ(b.transform().Find("Model/Legs")->poseVersion(), zone) << "the model at rest is left alone";

    SceneObject& d = w.Instantiate(TemplateRef{"t/dead"}, {0, 0, 0}, QuatIdentity());
    for (int i = 0; i < 60; ++i) w.Tick(0.02f);
    const Vec3 up = d.transform().Find("Model")->rotation() * Vec3(0, 1, 0);
    EXPECT_NEAR(up.y, 0.0f, 0.05f) << "the dead body still lies flat";
}

}  // namespace
}  // namespace vantor::game::testing
