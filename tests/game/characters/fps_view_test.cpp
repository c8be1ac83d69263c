// The controller's view: pitch limits with recoil on top, the yaw reset, zoom and aiming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fps_fixtures.h"
#include "engine/ui/render/render.h"
#include "game/characters/fps_camera.h"

namespace vantor::game::testing {
namespace {

// One character of this device's player with an eye that pitches, off the network.
class FpsView : public ::testing::Test {
protected:
    // The ID "7" matches the id given to the game manager, which makes the hero this device's own;
    // WhoTurns breaks the match with "8". The eye is a child object, so it can pitch while the
    // hero's own transform stays level. The pointer starts locked because view input is ignored
    // while it is free.
    void SetUp() override {
        RegisterFpsTestTypes();
        World::Scope scope(w);
        AddGameManager(w, "7");
        SceneObject& hero = w.CreateObject("Hero");
        sys = &hero.AddComponent<CharacterSystem>();
        sys->ID = "7";
        motor = &hero.AddComponent<CharacterMotor>();
        fps = &hero.AddComponent<FPSController>();
        eye = &w.CreateObject("Eye");
        eye->transform().SetParent(&hero.transform(), false);
        eye->transform().SetLocalPosition({0, 1.6f, 0});
        camera = &eye->AddComponent<Camera>();
        camera->fieldOfView = 60;
        fps->FPSCamera = camera;
        fps->FPSViewPart = eye;
        MouseLock::SetMouseLocked(true);
    }
    // Aim runs before every tick, so the same look input is given anew each frame, and an omitted
    // look means an explicit zero. Smoothing moves per frame, so the number of frames matters to
    // the results as much as the 0.02 s step.
    void Frames(int n, Vec2 look = {0, 0}) {
        for (int i = 0; i < n; ++i) {
            fps->Aim(look);
            w.Tick(0.02f);
        }
    }
    // Elevation of the eye's view in degrees (up positive).
    float Pitch() const { return glm::degrees(std::asin(std::clamp(eye->transform().forward().y, -1.0f, 1.0f))); }

    World w{"view"};
    CharacterSystem* sys = nullptr;
    CharacterMotor* motor = nullptr;
    FPSController* fps = nullptr;
    SceneObject* eye = nullptr;
    Camera* camera = nullptr;
};

struct PitchCase {
    const char* name;
    float lookY;   // per frame
    float kickY;   // recoil applied once at the limit
    float pitch;   // of the eye afterwards
};

class PitchLimit : public FpsView, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(PitchLimit, StaysWithinSixtyDegreesWhateverTheInputAndRecoilComesOnTop) {
    const PitchCase& c = GetParam();
    Frames(40, {0, c.lookY});
    // One unit of look turns 15 degrees a frame. The gentle case therefore asks for 0.05 * 40 * 15
    // = 30 degrees, while the hard cases ask for 6000 and are held at 60.
    EXPECT_NEAR(fps->rotationY, std::clamp(c.lookY * 40 * 15, -60.0f, 60.0f), 1.0f);  // smoothing lags a little
    // The kick goes in only once the view has settled. It loses a twentieth before the eye shows
    // it: 10 becomes 9.5, and 4 becomes 3.8. A positive kick lifts the view, so the downward case
    // ends at -56.2, and the upward one passes the 60 degree limit to 69.5.
    fps->Kick({0, c.kickY});
    Frames(1, {0, c.lookY});
    EXPECT_NEAR(Pitch(), c.pitch, 1e-2f);
    // The body never pitches: only the eye does.
    EXPECT_NEAR(sys->transform().forward().y, 0, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Fps, PitchLimit,
                         ::testing::Values(PitchCase{"hard_up", 10, 0, 60}, PitchCase{"hard_down", -10, 0, -60},
                                           PitchCase{"up_with_recoil", 10, 10, 60 + 9.5f},
                                           PitchCase{"down_with_recoil", -10, 4, -60 + 3.8f},
                                           PitchCase{"gentle", 0.05f, 0, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 6000 degrees asked for in the first 40 frames must not be stored. If they were, the player
// would have to undo them all before the view moved. With 60 stored, one step back makes the
// target 45 and the view goes halfway, to 52.5.
TEST_F(FpsView, AtTheLimitTheFirstInputBackTurnsAtOnce) {
    Frames(40, {0, 10});
    Frames(1, {0, -1});  // 15 degrees back from the stored 60, smoothed by half
    EXPECT_NEAR(Pitch(), 60 - 7.5f, 1e-2f);
}

TEST_F(FpsView, TurningPastAFullTurnStartsTheYawAgainAtZero) {
    for (float dir : {1.0f, -1.0f}) {
        // Both the shown yaw and its target go back to zero, so the negative direction does not
        // start from what the positive one left behind.
        fps->rotationX = fps->rotationXtemp = 0;
        bool reset = false;
        float previous = 0;
        for (int i = 0; i < 60 && !reset; ++i) {
            // The smoothed yaw trails its target: 15, 37.5, 63.75 and so on, settling about 30
            // degrees behind. Frame 12 shows roughly 330 and frame 13 would pass 360, which
            // triggers the reset well inside the 60 frame bound.
            Frames(1, {dir * 2, 0});  // 30 degrees a frame
            ASSERT_LT(std::abs(fps->rotationX), 360.0f);
            // A yaw that shrinks while the input keeps pushing the same way can only be the reset.
            // The loop ends there, and the check after it fails if no reset came.
            if (std::abs(fps->rotationX) < std::abs(previous)) {
                reset = true;
                EXPECT_EQ(fps->rotationX, 0) << dir;
                EXPECT_EQ(fps->rotationXtemp, 0) << dir;
                EXPECT_GT(std::abs(previous), 300) << dir;
            }
            previous = fps->rotationX;
        }
        EXPECT_TRUE(reset) << dir;
        // The target restarts at 30 and the view covers half of it. A target left near 390 would
        // have thrown the view far round instead.
        Frames(1, {dir * 2, 0});
        EXPECT_FLOAT_EQ(fps->rotationX, dir * 15) << "the turn goes on from zero";
    }
}

TEST_F(FpsView, ZoomingToHalfTheViewHalvesTheLookSpeedUntilItIsToggledOff) {
    // One frame without input comes first, after which fovTemp holds the camera's normal 60
    // degrees. The zoomed look speed is the ratio to that value, 30 / 60.
    Frames(1);
    EXPECT_FLOAT_EQ(fps->fovTemp, 60);
    Frames(1, {1, 1});
    EXPECT_FLOAT_EQ(fps->rotationXtemp, 15);
    fps->Zoom(30);
    EXPECT_TRUE(fps->zooming);
    Frames(1, {1, 1});
    EXPECT_FLOAT_EQ(fps->sensitivityXMult, 0.5f);
    EXPECT_FLOAT_EQ(fps->sensitivityYMult, 0.5f);
    // The second frame adds 15 * 0.5 to the stored 15, so the slower look already applies in the
    // first frame after Zoom.
    EXPECT_FLOAT_EQ(fps->rotationXtemp, 15 + 7.5f);
    // The field of view closes half the remaining gap each frame: 60 to 45 here. Ten more frames
    // leave 15 / 1024 of a degree, well within the tolerance below.
    EXPECT_FLOAT_EQ(camera->fieldOfView, 45);
    Frames(10);
    EXPECT_NEAR(camera->fieldOfView, 30, 0.1f);

    fps->Zoom(30);  // the same call again ends it
    EXPECT_FALSE(fps->zooming);
    Frames(1, {1, 0});
    EXPECT_FLOAT_EQ(fps->sensitivityXMult, 1);
    EXPECT_FLOAT_EQ(fps->fovTarget, 60);
    EXPECT_FLOAT_EQ(fps->rotationXtemp, 22.5f + 15);
    Frames(12);
    EXPECT_NEAR(camera->fieldOfView, 60, 0.1f);
}

TEST_F(FpsView, AimingMovesTheItemViewToTheSightsAndTheSecondCallPutsItBack) {
    World::Scope scope(w);
    auto& view = w.CreateObject("ItemView");
    view.transform().SetParent(&eye->transform(), false);
    view.transform().SetLocalPosition({0.25f, -0.25f, 0.45f});
    auto& sway = eye->AddComponent<FPSCamera>();
    sway.FPSItemView = &view;
    // Off the network nobody owns the view; keep the eye on to watch the item view move.
    auto& pv = sys->object().AddComponent<PlayerView>();
    // Only the reference to the FPSCamera is needed from this component, so it is switched off
    // before any frame runs.
    pv.SetEnabled(false);
    eye->SetActive(true);
    ASSERT_EQ(pv.FPScamera.get(), &sway);
    fps->pv = &pv;
    const Vec3 sights{-0.25f, 0.1f, 0};
    // The sights offset is added to the item's resting place: 0.25 - 0.25 = 0 across and -0.25 +
    // 0.1 = -0.15 up, with the depth of 0.45 unchanged. The item glides there, hence the 100
    // frames before the check.
    fps->Zoom(20, sights);
    Frames(100);
    EXPECT_EQ(sway.aimOffset, sights);
    EXPECT_NEAR(glm::distance(view.transform().localPosition(), Vec3(0, -0.15f, 0.45f)), 0, 1e-3f);
    fps->Zoom(20, sights);
    // The aim target clears at once in the call, while the item view needs the following frames to
    // glide back to its resting place.
    EXPECT_EQ(fps->aimPosition, Vec3(0, 0, 0));
    Frames(100);
    EXPECT_NEAR(glm::distance(view.transform().localPosition(), Vec3(0.25f, -0.25f, 0.45f)), 0, 1e-3f);
}

struct TurnCase {
    const char* name;
    bool locked, mine;
    bool turns;
};

class WhoTurns : public FpsView, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(WhoTurns, OnlyTheOwnersViewTurnsAndOnlyWhileThePointerIsLocked) {
    const TurnCase& c = GetParam();
    {
        World::Scope scope(w);
        MouseLock::SetMouseLocked(c.locked);
        // An ID other than the game manager's "7" makes this character belong to someone else,
        // even though the pointer is locked.
        if (!c.mine) sys->ID = "8";
    }
    Frames(5, {1, 1});
    // The comparison with exactly zero is deliberate: a view that may not turn must not move even
    // slightly, in yaw or in pitch.
    EXPECT_EQ(fps->rotationX != 0, c.turns);
    EXPECT_EQ(Pitch() != 0, c.turns);
}

INSTANTIATE_TEST_SUITE_P(Fps, WhoTurns,
                         ::testing::Values(TurnCase{"mine_locked", true, true, true},
                                           TurnCase{"mine_free", false, true, false},
                                           TurnCase{"someone_elses", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor::game::testing
