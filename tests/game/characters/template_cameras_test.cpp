// The two small camera components of the templates.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "character_fixtures.h"
#include "engine/input/input.h"
#include "game/characters/camera_swing.h"
#include "game/characters/mouse_looking.h"

namespace vantor::game::testing {
namespace {

class TemplateCameras : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestTypes();
        Input::Of(w).SetSource(input);
    }
    float Yaw(const SceneObject& o) const {
        const Vec3 f = o.transform().forward();
        return glm::degrees(std::atan2(f.x, f.z));
    }
    float Pitch(const SceneObject& o) const { return glm::degrees(std::asin(o.transform().forward().y)); }

    World w{"cameras"};
    std::shared_ptr<ScriptedInputSource> input = std::make_shared<ScriptedInputSource>();
};

TEST_F(TemplateCameras, MouseLookingEasesAThirdOfTheWayWhateverThePointerLockAndHoldsThePitch) {
    World::Scope scope(w);
    SceneObject& cam = w.CreateObject("Cam");
    auto& look = cam.AddComponent<MouseLooking>();
    input->SetAxis("Mouse X", 1);
    w.Tick(0.02f);  // pointer free: it turns all the same
    EXPECT_NEAR(Yaw(cam), 5, 1e-3f);  // 15 degrees of target, a third of the way
    input->SetAxis("Mouse X", 0);
    input->SetAxis("Mouse Y", 10);
    for (int i = 0; i < 60; ++i) w.Tick(0.02f);
    EXPECT_NEAR(Pitch(cam), 60, 1e-2f);
    EXPECT_FLOAT_EQ(look.rotationYtemp, 60);
    // A stun kicks the view above the limit and fades by a twentieth a frame.
    look.Stun(20);
    w.Tick(0.02f);
    EXPECT_NEAR(Pitch(cam), 79, 1e-2f);
    for (int i = 0; i < 100; ++i) w.Tick(0.02f);
    EXPECT_NEAR(Pitch(cam), 60, 0.2f);
}

TEST_F(TemplateCameras, MouseLookingBreathesOnlyWithNoiseAndHoldingTheBreathStillsIt) {
    World::Scope scope(w);
    SceneObject& cam = w.CreateObject("Cam");
    auto& look = cam.AddComponent<MouseLooking>();
    for (int i = 0; i < 50; ++i) w.Tick(0.02f);
    EXPECT_EQ(cam.transform().rotation(), QuatIdentity());
    look.Noise = true;
    look.noiseX = look.noiseY = 50;
    for (int i = 0; i < 50; ++i) w.Tick(0.02f);
    EXPECT_NE(cam.transform().rotation(), QuatIdentity());
    look.Holdbreath(0);
    for (int i = 0; i < 100; ++i) w.Tick(0.02f);
    EXPECT_LT(look.breathHolderVal, 0.01f);
    const float before = look.rotationXtemp;
    w.Tick(0.02f);
    EXPECT_NEAR(look.rotationXtemp, before, 0.01f);
}

TEST_F(TemplateCameras, CameraSwingRocksOutAndBackAboutItsOwnAxesOncePerCycle) {
    World::Scope scope(w);
    SceneObject& cam = w.CreateObject("Cam");
    cam.AddComponent<CameraSwing>().Speed = {0, 0.5f, 0};
    float out = 0;
    for (int i = 0; i < 157; ++i) w.Tick(0.02f);  // half a cycle of the game clock's sine
    out = Yaw(cam);
    for (int i = 0; i < 157; ++i) w.Tick(0.02f);
    EXPECT_GT(out, 40);  // 0.5 degrees a frame at the crest, summed over half a cycle
    EXPECT_NEAR(Yaw(cam), 0, 1);
    EXPECT_NEAR(Pitch(cam), 0, 1e-3f);
}

}  // namespace
}  // namespace vantor::game::testing
