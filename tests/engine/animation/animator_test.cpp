/*
 * Checks the animation state machine and the clip player by stepping a World by fixed amounts. The
 * controller tests share one small JSON controller. A test sets a parameter, ticks, and reads back
 * the state name and what a probe component on the same object received. Events travel by name:
 * the JSON gives a function name, and the probe's reflected messages turn it into a method call. A
 * table of bad controllers and a test of named clips with mixing bones stand apart from that
 * fixture.
 */
#include <gtest/gtest.h>

#include "engine/animation/animator.h"
#include "engine/log.h"
#include "engine/world.h"

namespace vantor {
namespace {

// Receives the controller's events and notes the state time they came at.
class BiteProbe : public Component {
    // The names registered in Reflect must match the "function" strings in kController, since an
    // event finds its method by that text.
    VANTOR_COMPONENT(BiteProbe, Component)
public:
    std::vector<std::pair<std::string, float>> got;
    // Set by the fixture right after the probe is added. The event methods dereference it without
    // a null check, so it has to be set before the first tick that can fire an event.
    Animator* animator = nullptr;
    void DoAttack() { got.emplace_back("DoAttack", animator->stateTime()); }
    void AfterAttack() { got.emplace_back("AfterAttack", animator->stateTime()); }
    // The event's "int" value arrives as n and becomes part of the recorded name, so the Walk
    // event with "int": 1 is noted as "Step1".
    void Step(int n) { got.emplace_back("Step" + std::to_string(n), animator->stateTime()); }
    static void Reflect(Reflector<BiteProbe>& r) {
        r.message("DoAttack", &BiteProbe::DoAttack);
        r.message("AfterAttack", &BiteProbe::AfterAttack);
        r.message("Step", &BiteProbe::Step);
    }
};

// Attack can start from any state and leaves only by exit time, at the end of its 1 s clip. Idle
// and Walk switch on StateAnimation being 1 or 0. The event times 0.25, 0.5 and 1.0 are multiples
// of the 0.125 s tick, which lets the tests name the exact tick an event comes on.
constexpr const char* kController = R"({
  "parameters": [{"name": "Attacking", "type": "trigger"}, {"name": "StateAnimation", "type": "int"},
                 {"name": "Open", "type": "bool", "default": true}],
  "entry": "Idle",
  "states": [
    {"name": "Idle", "length": 1.0, "loop": true},
    {"name": "Walk", "length": 0.5, "loop": true, "events": [{"time": 0.25, "function": "Step", "int": 1}]},
    {"name": "Attack", "length": 1.0, "events": [{"time": 0.5, "function": "DoAttack"},
                                                  {"time": 1.0, "function": "AfterAttack"}]}],
  "transitions": [
    {"from": "Any", "to": "Attack", "conditions": [{"parameter": "Attacking", "mode": "if"}]},
    {"from": "Attack", "to": "Idle", "exitTime": 1.0},
    {"from": "Idle", "to": "Walk", "conditions": [{"parameter": "StateAnimation", "mode": "equals", "threshold": 1}]},
    {"from": "Walk", "to": "Idle", "conditions": [{"parameter": "StateAnimation", "mode": "equals", "threshold": 0}]}]
})";

struct AnimatorFixture : ::testing::Test {
    World world;
    Animator* animator = nullptr;
    BiteProbe* probe = nullptr;
    static constexpr float kDt = 0.125f;  // exact in binary, so event times are hit exactly
    // The controller is in place before any tick, and the probe sits on the same object as the
    // animator whose events it receives. Both pointers refer to components of objects made in
    // world, so they are for use only while the fixture lives.
    AnimatorFixture() {
        SceneObject& wolf = world.CreateObject("Wolf");
        animator = &wolf.AddComponent<Animator>();
        animator->SetController(std::make_shared<AnimatorController>(AnimatorController::Parse(kController, "wolf")));
        probe = &wolf.AddComponent<BiteProbe>();
        probe->animator = animator;
    }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) world.Tick(kDt);
    }
};

// The tick that takes the transition already counts towards the new state: one tick enters Attack
// at 0.125 s, two more make 0.375 s, and the fourth reaches the event at 0.5 s.
TEST_F(AnimatorFixture, TriggerStartsAttackAndItsEventFiresHalfwayThrough) {
    Tick(2);
    EXPECT_EQ(animator->currentStateName(), "Idle");
    animator->SetTrigger("Attacking");
    Tick();
    EXPECT_EQ(animator->currentStateName(), "Attack");
    EXPECT_TRUE(probe->got.empty());
    Tick(2);  // 0.375 s into the attack
    EXPECT_TRUE(probe->got.empty());
    Tick();  // 0.5 s
    ASSERT_EQ(probe->got.size(), 1u);
    EXPECT_EQ(probe->got[0].first, "DoAttack");
    EXPECT_FLOAT_EQ(probe->got[0].second, 0.5f);
    Tick(4);  // reaches the end: the last event, then back to idle by exit time
    ASSERT_EQ(probe->got.size(), 2u);
    EXPECT_EQ(probe->got[1].first, "AfterAttack");
    // Four ticks after 0.5 s bring the attack to exactly 1.0 s, where the last event fires. One
    // more tick passes before the return to Idle is checked.
    Tick();
    EXPECT_EQ(animator->currentStateName(), "Idle");
}

TEST_F(AnimatorFixture, TriggerIsConsumedByOneTransition) {
    animator->SetTrigger("Attacking");
    Tick();
    EXPECT_EQ(animator->currentStateName(), "Attack");
    // Had the trigger stayed set, the transition from Any would enter Attack again and set the
    // time back. Three ticks in, the time is 0.375 s, still short of DoAttack at 0.5 s.
    Tick(2);
    EXPECT_EQ(animator->stateTime(), 3 * kDt);  // not restarted by a stale trigger
    EXPECT_EQ(std::count_if(probe->got.begin(), probe->got.end(), [](auto& g) { return g.first == "DoAttack"; }), 0);
}

TEST_F(AnimatorFixture, IntegerConditionsAndLoopingEventsWithArgument) {
    animator->SetInteger("StateAnimation", 1);
    Tick();
    EXPECT_EQ(animator->currentStateName(), "Walk");
    // With the entering tick this makes 8 × 0.125 = 1.0 s. The event at 0.25 s into the clip is
    // passed at 0.25 s and again at 0.75 s, which gives two steps.
    Tick(7);  // 1.0 s of walking: two passes through the 0.5 s clip
    int steps = int(std::count_if(probe->got.begin(), probe->got.end(), [](auto& g) { return g.first == "Step1"; }));
    EXPECT_EQ(steps, 2);
    animator->SetInteger("StateAnimation", 0);
    Tick();
    EXPECT_EQ(animator->currentStateName(), "Idle");
}

TEST_F(AnimatorFixture, ParametersKeepDefaultsAndUnknownNamesAreReported) {
    EXPECT_TRUE(animator->GetBool("Open"));
    animator->SetBool("Open", false);
    EXPECT_FALSE(animator->GetBool("Open"));
    LogCapture cap(world);
    // The same unknown name is set twice but logged once, so a script that does this each frame
    // does not flood the log. The value is not stored either: reading it back gives false.
    animator->SetBool("NoSuch", true);
    animator->SetBool("NoSuch", true);
    EXPECT_EQ(cap.Count("parameter \"NoSuch\" does not exist"), 1u);
    EXPECT_FALSE(animator->GetBool("NoSuch"));
}

// Each document breaks one rule: no states, a length of zero, a transition to an undeclared state,
// a comparison on a trigger, and a transition with neither a condition nor an exit time. The error
// must contain the path of the offending entry.
TEST(AnimatorControllerParse, RejectsBadControllersNamingTheEntry) {
    struct Case {
        const char* json;
        const char* where;
    };
    const Case cases[] = {
        {R"({"states": []})", "states"},
        {R"({"states": [{"name": "A", "length": 0}]})", "states[0].length"},
        {R"({"states": [{"name": "A"}], "transitions": [{"from": "A", "to": "B", "exitTime": 1}]})", "transitions[0].to"},
        {R"({"parameters": [{"name": "T", "type": "trigger"}], "states": [{"name": "A"}],
             "transitions": [{"from": "Any", "to": "A", "conditions": [{"parameter": "T", "mode": "greater"}]}]})",
         "conditions[0].mode"},
        {R"({"states": [{"name": "A"}], "transitions": [{"from": "A", "to": "A"}]})", "transitions[0]"},
    };
    for (const auto& c : cases) {
        try {
            AnimatorController::Parse(c.json, "ctrl");
            // Reached only when Parse did not throw. ADD_FAILURE records the failure without
            // leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
        }
    }
}

TEST(ClipPlayer, PlaysDefaultClipAndRemembersMixingBones) {
    World world;
    SceneObject& body = world.CreateObject("Body");
    SceneObject& spine = world.CreateObject("Spine", &body);
    SceneObject& arm = world.CreateObject("Arm", &spine);
    SceneObject& leg = world.CreateObject("Leg", &body);
    auto& anim = body.AddComponent<Animation>();
    anim.clips = {{"idle", 1.0f, true}, {"wave", 0.5f, false}};
    anim.clip = "idle";
    // The default clip is named after the component was added, and is playing by the end of this
    // first tick.
    world.Tick(0.1f);
    EXPECT_TRUE(anim.IsPlaying("idle"));
    AnimationState* s = anim["idle"];
    ASSERT_NE(s, nullptr);
    // Adding the same bone twice keeps one entry. A mixing bone covers its descendants too: arm
    // hangs below spine and is mixed, while leg hangs directly below body and is not.
    s->AddMixingTransform(spine.transform());
    s->AddMixingTransform(spine.transform());
    EXPECT_EQ(s->mixingTransforms.size(), 1u);
    EXPECT_TRUE(s->Mixes(arm.transform()));
    EXPECT_FALSE(s->Mixes(leg.transform()));
    EXPECT_TRUE(anim.Play("wave"));
    // Two ticks of 0.3 s add up to 0.6 s, past the 0.5 s length of "wave". That clip does not
    // loop, so it is no longer playing.
    world.Tick(0.3f);
    world.Tick(0.3f);
    EXPECT_FALSE(anim.IsPlaying("wave"));
    EXPECT_FALSE(anim.Play("missing"));
}

}  // namespace
}  // namespace vantor
