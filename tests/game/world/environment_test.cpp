// The environment: the day's steps and colours kept the same on every peer, doors with keys and
// a cool-down (late joiners included), interactive captions and the fade.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/animation/animator.h"
#include "engine/gui/texture.h"
#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/characters/character_fixtures.h"
#include "game/characters/character_system.h"
#include "game/environment/environment_rules.h"
#include "game/environment/interactive.h"
#include "game/environment/time_of_day.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {
namespace {

using environment::DayClock;
using environment::DaySettings;
using environment::StepDay;
using net::testing::TestObject;
using net::testing::TestSession;

// ---- the day's clock -------------------------------------------------------------------------

TEST(DayClockRules, TwentyStepsRunFrom0To095AndTheTwentiethStartsAgainAt0) {
    const DaySettings stepped{.TimePerDay = 20, .MaxFade = 20, .FadeOnTime = true};
    DayClock day;
    float sum = 0;  // the same single-precision additions
    std::vector<float> targets;
    for (int frame = 1; frame <= 20 * 50; ++frame) {  // 50 frames a second for 20 s
        // fade moves only when a step is due, so noting each change gives one entry per step, the
        // reset from 0.95 to 0 included. Twenty steps in 20 s put a step every second, which is
        // every 50 frames here.
        const float before = day.fade;
        StepDay(day, stepped, frame * 0.02, 0.02f);
        if (day.fade != before) targets.push_back(day.fade);
    }
    ASSERT_EQ(targets.size(), 20u);
    for (size_t k = 0; k < 19; ++k) {
        sum += 1.0f / 20.0f;
        // Compared exactly: this holds only while StepDay adds 1/20 to the previous float each
        // time. Working out k / 20 afresh could round differently in the last place.
        EXPECT_EQ(targets[k], sum) << k;
        EXPECT_LT(targets[k], 1.0f);
    }
    EXPECT_NEAR(targets[18], 0.95f, 1e-6f);
    EXPECT_GT(sum + 1.0f / 20.0f, 1.0f);  // the twentieth sum is past 1, so 1.0 itself is never a target
    EXPECT_EQ(targets[19], 0.0f);
}

TEST(DayClockRules, SteppedTimeGlidesATenthOfTheWayEachFrameAndStepsAtTheInterval) {
    const DaySettings stepped{.TimePerDay = 20, .MaxFade = 20, .FadeOnTime = true};
    // Timer and fade start equal, so the first call has no gap to glide across. At 1.0 fade steps
    // to 0.75 before Timer glides in the same call: 0.7 + (0.75 - 0.7) / 10 = 0.705.
    DayClock day{.Timer = 0.7f, .fade = 0.7f, .timeTemp = 0};
    StepDay(day, stepped, 0.999, 0.02f);  // not yet a second
    EXPECT_FLOAT_EQ(day.fade, 0.7f);
    StepDay(day, stepped, 1.0, 0.02f);  // exactly at the interval: a step
    EXPECT_FLOAT_EQ(day.fade, 0.75f);
    EXPECT_FLOAT_EQ(day.Timer, 0.7f + 0.05f / 10.0f);
}

TEST(DayClockRules, ContinuousTimePassesOneByUpToAFrameThenWraps) {
    const DaySettings continuous{.TimePerDay = 1, .FadeOnTime = false};
    DayClock day;
    std::vector<float> seen;
    for (int i = 0; i < 6; ++i) {
        // Here the time comes from the frame length alone, so the clock argument can stay at 0.
        // The wrap is tested before adding: the fifth call finds 1.2, sets 0 and adds nothing, and
        // the sixth then gives 0.3.
        StepDay(day, continuous, 0, 0.3f);
        seen.push_back(day.Timer);
    }
    EXPECT_NEAR(seen[2], 0.9f, 1e-6f);
    EXPECT_NEAR(seen[3], 1.2f, 1e-6f);  // 0.9 was still ≤ 1
    EXPECT_EQ(seen[4], 0.0f);
    EXPECT_NEAR(seen[5], 0.3f, 1e-6f);
}

TEST(DayClockRules, FreezeHoldsTheTimeInBothModes) {
    for (bool stepped : {true, false}) {
        // Timer equals fade at the start, so no glide is left over that could move it. The 499
        // frames span 9.98 s, nearly five 2 s days.
        DayClock day{.Timer = 0.4f, .fade = 0.4f, .timeTemp = 0};
        for (int i = 1; i < 500; ++i)
            StepDay(day, {.TimePerDay = 2, .MaxFade = 20, .FadeOnTime = stepped, .Freeze = true}, i * 0.02, 0.02f);
        EXPECT_EQ(day.Timer, 0.4f) << stepped;
    }
}

// ---- the cycle and the environment on every peer ---------------------------------------------

// A level with a sun and a cycle over a two-pixel ramp (black at the start, white at the end).
void DefineDayLevel(World& w) {
    Textures(w).Put("test/ramp", 2, 1, {0, 0, 0, 255, 255, 255, 255, 255});
    auto& t = w.templates();
    t.Define("e/env", R"({"name": "Env", "components": [{"type": "NetworkIdentity"}, {"type": "EnvironmentManager"}]})");
    t.Define("e/door", R"({"name": "Door", "components": [{"type": "NetworkIdentity"},
        {"type": "Animator", "controller": "animation/door.json"}, {"type": "DoorFrame"},
        {"type": "DoorSwing", "Hinge": "Hinge", "OpenAngle": 90}],
        "children": [{"name": "Hinge", "children": [{"name": "Leaf", "components": [{"type": "DoorOpener", "Door": ""}]}]}]})");
    SceneObject& sun = w.CreateObject("Sun");
    sun.AddComponent<Light>();
    SceneObject& cycle = w.CreateObject("DayNight");
    auto& c = cycle.AddComponent<DayNightCycle>();
    c.DirectionLight.Reset(sun.GetComponent<Light>());
    // One ramp serves sky, light and ambient alike, and it is grey throughout, so a sample halfway
    // along gives about 0.5 in whichever colour channel a test reads.
    c.SkyColors = c.LightColor = c.AmbientColor = AssetRef{"test/ramp"};
    c.FadeOnTime = false;
    c.TimePerDay = 10;
    c.LightRotation = true;
}

class Environment : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestTypes(); }
    DayNightCycle& Cycle(net::testing::TestPeer& p) { return *p.world().FindObjectOfType<DayNightCycle>(); }
    TestSession s{.clients = 1, .spawnable = {"e/env", "e/door"}, .setup = DefineDayLevel};
};

TEST_F(Environment, EveryClientShowsTheServersTimeOfDayEvenWhenItsOwnCycleIsFrozen) {
    s.Start();
    // With its own cycle frozen, the client can reach 0.2 only by taking over the host's time. The
    // tolerance of 0.01 is 0.1 s of the 10 s day, or five ticks, which leaves room for the delay
    // between peers.
    Cycle(s.client(0)).Freeze = true;
    s.host().Spawn("e/env");
    s.TickAll(100);  // 2 s of a 10 s day
    const float host = Cycle(s.host()).Timer;
    EXPECT_NEAR(host, 0.2f, 0.01f);
    EXPECT_NEAR(Cycle(s.client(0)).Timer, host, 0.01f);
    // Frozen on the host: time stands, and colours and sun still follow it everywhere.
    Cycle(s.host()).Freeze = true;
    // Set after freezing, so the value cannot drift during the ten ticks it has to reach the
    // client.
    Cycle(s.host()).Timer = 0.5f;
    s.TickAll(10);
    for (net::testing::TestPeer* p : s.peers()) {
        World::Scope scope(p->world());
        EXPECT_FLOAT_EQ(Cycle(*p).Timer, 0.5f);
        const RenderSettings& rs = RenderSettings::Of(p->world());
        EXPECT_NEAR(rs.skyTint.r, 0.5f, 0.01f);  // halfway along the ramp
        EXPECT_NEAR(rs.fogColor.g, 0.5f, 0.01f);
        EXPECT_NEAR(rs.ambientLight.b, 0.5f, 0.01f);
        EXPECT_NEAR(p->world().FindObjectOfType<Light>()->color.r, 0.5f, 0.01f);
        const Vec3 sunDir = p->world().FindObjectOfType<Light>()->direction();
        EXPECT_NEAR(sunDir.z, -1.0f, 1e-4f);  // turned half a day: 180°
    }
}

// ---- doors -------------------------------------------------------------------------------------

class Doors : public Environment {
protected:
    void SetUp() override {
        Environment::SetUp();
        s.Start();
        door = s.host().Spawn("e/door");
        s.TickAll(50);  // a second: past the first cool-down
    }
    DoorFrame& On(net::testing::TestPeer& p) { return *p.Find(door).Get<DoorFrame>(); }
    DoorFrame& Host() { return *door.Get<DoorFrame>(); }
    // The cast to int truncates, so half a tick is added first: a quotient of 19.9999 must give 20
    // ticks, not 19.
    void Later(float seconds) { s.TickAll(int(seconds / s.dt + 0.5f)); }
    TestObject door;
};

TEST_F(Doors, TheDoorsOwnKeyTogglesItAndAnyOtherDoesNothing) {
    struct Case {
        std::string doorKey, given;
        bool toggles;
    };
    for (const Case& c : {Case{"", "", true}, Case{"", "x", false}, Case{"gold", "gold", true},
                          Case{"gold", "", false}, Case{"gold", "Gold", false}}) {
        World::Scope scope(s.host().world());
        Host().DoorKey = c.doorKey;
        // The state carries over from case to case (open after the first, closed again after the
        // third), so each is judged by whether it changed. The one-second wait at the end clears
        // the cool-down and lets the client catch up.
        const bool before = Host().IsOpen.get();
        Host().AccessDoor(c.given);
        EXPECT_EQ(Host().IsOpen.get() != before, c.toggles) << c.doorKey << " / " << c.given;
        Later(1);
        EXPECT_EQ(On(s.client(0)).IsOpen.get(), Host().IsOpen.get()) << c.doorKey << " / " << c.given;
    }
    // Access and the opener carry the door's own key.
    World::Scope scope(s.host().world());
    Host().DoorKey = "gold";
    const bool before = Host().IsOpen.get();
    Host().Access(nullptr);
    EXPECT_NE(Host().IsOpen.get(), before);
    Later(1);
    auto* opener = door->transform().Find("Hinge/Leaf")->object().GetComponent<DoorOpener>();
    opener->Door.Reset(&Host());
    // This is the second toggle since the state was noted in before, so the door must be back
    // where it was.
    opener->Pickup(nullptr);
    EXPECT_EQ(Host().IsOpen.get(), before);
}

TEST_F(Doors, WithinTheCooldownAndExactlyAtItsEndNothingHappens) {
    // The comparison is strict: 10.5 - 10.0 = 0.5 is not more than 0.5. These values are exact in
    // binary, so rounding cannot blur the boundary.
    EXPECT_FALSE(environment::DoorMayToggle(true, 10.5, 10.0, 0.5f));  // exactly at the end
    EXPECT_TRUE(environment::DoorMayToggle(true, 10.5001, 10.0, 0.5f));
    EXPECT_FALSE(environment::DoorMayToggle(false, 99.0, 10.0, 0.5f));
    World::Scope scope(s.host().world());
    Host().AccessDoor("");
    s.TickAll(10);  // 0.2 s
    Host().AccessDoor("");
    EXPECT_TRUE(Host().IsOpen.get());  // toggled once
    // Together with the ten ticks above, 0.6 s have now passed since the toggle that counted,
    // which is enough for the door to answer again.
    Later(0.4f);
    Host().AccessDoor("");
    EXPECT_FALSE(Host().IsOpen.get());
}

TEST_F(Doors, ALateJoinerShowsAnOpenDoorOnItsFirstFrame) {
    {
        World::Scope scope(s.host().world());
        Host().AccessDoor("");
    }
    Later(0.5f);
    net::testing::TestPeer& late = s.AddClient();
    // The door may be known to the new client before it is active, so both are awaited. The single
    // tick after that is its first frame.
    ASSERT_TRUE(s.TickUntil([&] { return bool(late.Find(door)) && late.Find(door)->activeSelf(); }));
    s.TickAll(1);
    World::Scope scope(late.world());
    TestObject mine = late.Find(door);
    EXPECT_TRUE(mine.Get<DoorFrame>()->IsOpen.get());
    EXPECT_TRUE(mine.Get<Animator>()->GetBool("IsOpen"));
    EXPECT_FLOAT_EQ(mine.Get<DoorSwing>()->angle, 90.0f);  // already swung, not swinging open now
    // And the closing reaches it like any client.
    {
        World::Scope host(s.host().world());
        Host().AccessDoor("");
    }
    Later(1);
    EXPECT_FALSE(mine.Get<Animator>()->GetBool("IsOpen"));
    EXPECT_FLOAT_EQ(mine.Get<DoorSwing>()->angle, 0.0f);
}

// ---- interactive objects and the fade ----------------------------------------------------------

TEST(InteractiveObject, TheCaptionHidesAndTheCharacterIsForgottenBeyondTheLimit) {
    RegisterTestTypes();
    World w("trigger");
    World::Scope scope(w);
    SceneObject& who = w.CreateObject("Who");
    auto& character = who.AddComponent<CharacterSystem>();
    SceneObject& thing = w.CreateObject("Thing");
    auto& trigger = thing.AddComponent<ObjectTrigger>();
    trigger.Offset = {0, 0, 1};  // the character's point counts one unit further along z
    w.Tick(0.02f);
    struct Case {
        float z;
        bool present;
    };
    // The distance runs from z + 1 to the object at 0, and the limit of 2 is inclusive: 0.9 gives
    // 1.9 and -3.0 gives exactly 2, both near enough, while 1.01 gives 2.01 and -3.1 gives 2.1,
    // both too far.
    for (const Case c : {Case{0.9f, true}, Case{-3.0f, true}, Case{1.01f, false}, Case{-3.1f, false}}) {
        who.transform().SetPosition({0, 0, c.z});
        // Pickup and GetInfo are repeated in each pass because a case beyond the limit clears what
        // they set. Update then decides whether it stays.
        trigger.Pickup(&character);
        trigger.GetInfo();
        trigger.Update();
        EXPECT_EQ(trigger.ShowInfo, c.present) << c.z;
        EXPECT_EQ(trigger.characterTemp.get() != nullptr, c.present) << c.z;
    }
    trigger.GetInfo();
    w.Tick(0.02f);  // the look-at ray did not come back this step
    EXPECT_FALSE(trigger.ShowInfo);
}

TEST(Fade, WithoutBGNothingIsDrawnNotEvenTheLoadingPicture) {
    RegisterTestTypes();
    World w("fade");
    World::Scope scope(w);
    Textures(w).Put("test/black", 1, 1, {0, 0, 0, 255});
    auto& fade = w.CreateObject("Fade").AddComponent<FadeComponent>();
    fade.Alpha = 1;
    fade.LoadingBG = AssetRef{"test/black"};
    w.Tick(0.02f);
    EXPECT_EQ(fade.draws, 0);
    fade.BG = AssetRef{"test/black"};
    w.Tick(0.02f);
    EXPECT_EQ(fade.draws, 1);
    // Toward the target by Delay × frame time each frame, clamped.
    fade.Fade(1, 0, 5);
    w.Tick(0.1f);
    // 5 × 0.1 s = 0.5, taken from 1 towards 0. In the call below the step would be 100 × 0.1 = 10,
    // so the result stops at the target 1.0.
    EXPECT_NEAR(fade.Alpha, 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(environment::FadeStep(0.2f, 1.0f, 100.0f, 0.1f), 1.0f);
}

}  // namespace
}  // namespace vantor::game::testing
