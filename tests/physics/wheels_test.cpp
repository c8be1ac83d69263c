// Four wheel colliders under a body drive, steer and brake it like a car.
#include "physics/wheel_collider.h"
#include "physics_fixture.h"

namespace vantor::physics::testing {
namespace {

class Wheels : public PhysicsTest {
protected:
    Rigidbody* car = nullptr;
    std::vector<WheelCollider*> wheels;  // FL, FR, RL, RR

    // The ground's top is at 0 and the wheel hubs start at 1.0 - 0.3 = 0.7, exactly suspension
    // travel plus radius, so the wheels begin at the ground and the car sinks onto its springs.
    void SetUp() override {
        Box("Ground", {0, -0.5f, 0}, {400, 1, 400});
        SceneObject& body = Object("Car", {0, 1.0f, 0});
        body.AddComponent<BoxCollider>().size = {1.8f, 0.6f, 4.0f};
        car = &body.AddComponent<Rigidbody>();
        car->mass = 1200;
        const Vec3 at[4] = {{-0.9f, -0.3f, 1.4f}, {0.9f, -0.3f, 1.4f}, {-0.9f, -0.3f, -1.4f}, {0.9f, -0.3f, -1.4f}};
        for (const Vec3& p : at) {
            SceneObject& w = world.CreateObject("Wheel", &body);
            w.transform().SetLocalPosition(p);
            auto& wc = w.AddComponent<WheelCollider>();
            wc.radius = 0.4f;
            wc.suspensionDistance = 0.3f;
            wheels.push_back(&wc);
        }
        Step(100);  // settle on the suspension
    }
    // Sets the inputs on the wheels before each step. Only the first two steer, so the order in
    // which SetUp adds the wheels matters.
    void Drive(float motor, float brake, float steer, int frames) {
        for (int i = 0; i < frames; ++i) {
            for (size_t k = 0; k < wheels.size(); ++k) {
                wheels[k]->motorTorque = motor;
                wheels[k]->brakeTorque = brake;
                wheels[k]->steerAngle = k < 2 ? steer : 0.0f;
            }
            Step();
        }
    }
    // Signed: rolling backwards gives a negative value, which is why the braking test takes the
    // absolute value.
    float ForwardSpeed() const { return glm::dot(car->velocity(), car->transform().forward()); }
};

TEST_F(Wheels, RestOnTheirSuspensionTouchingTheGround) {
    for (auto* w : wheels) {
        EXPECT_TRUE(w->isGrounded());
        WheelHit hit;
        ASSERT_TRUE(w->GetGroundHit(hit));
        EXPECT_EQ(hit.collider->object().name(), "Ground");
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);
        // Each wheel carries a quarter of the weight, about 2943 N, give or take a fifth.
        EXPECT_NEAR(hit.force, 1200 * 9.81f / 4, 1200 * 9.81f / 4 * 0.2f);
    }
    EXPECT_LT(glm::length(car->velocity()), 0.05f);
    // Fully compressed springs put the hubs at 0.4 and the body at 0.7; fully extended ones put
    // the body at 1.0.
    float y = car->transform().position().y;
    EXPECT_GT(y, 0.4f + 0.3f);         // the body hangs above the wheels' reach...
    EXPECT_LT(y, 0.3f + 0.4f + 0.3f + 0.01f);  // ...with the springs somewhat compressed
}

TEST_F(Wheels, MotorTorqueDrivesForwardAndBrakeTorqueStops) {
    float z0 = car->transform().position().z;
    Drive(800, 0, 0, 150);  // three seconds
    EXPECT_GT(ForwardSpeed(), 3.0f);
    EXPECT_GT(car->transform().position().z - z0, 3.0f);
    EXPECT_NEAR(car->transform().position().x, 0.0f, 0.2f);
    for (auto* w : wheels) EXPECT_GT(w->rpm(), 10.0f);

    Drive(0, 3000, 0, 200);
    EXPECT_LT(std::fabs(ForwardSpeed()), 0.2f);
    for (auto* w : wheels) EXPECT_LT(std::fabs(w->rpm()), 5.0f);
}

TEST_F(Wheels, RollFreelyWithoutTorque) {
    Drive(800, 0, 0, 100);
    float v = ForwardSpeed();
    Drive(0, 0, 0, 50);
    EXPECT_GT(ForwardSpeed(), v * 0.8f);
}

TEST_F(Wheels, SteeringTurnsTheCar) {
    Drive(800, 0, 0, 50);
    Drive(800, 0, 20, 150);
    EXPECT_GT(car->transform().position().x, 1.0f);  // positive angles turn right (+X)
    float yaw = car->transform().eulerAngles().y;
    EXPECT_GT(yaw, 10.0f);
    // A left turn would read as negative or as above 180, depending on the range of the angles,
    // and fails either way.
    EXPECT_LT(yaw, 180.0f);
}

TEST_F(Wheels, ASharpTurnAtSpeedSlidesSideways) {
    for (auto* w : wheels) w->forwardFriction = 0.6f;
    Drive(1500, 0, 0, 200);
    ASSERT_GT(ForwardSpeed(), 8.0f);
    WheelHit straight;
    // The rear right wheel is not steered, so its sideways slip comes from the car sliding and not
    // from the wheel's own angle.
    ASSERT_TRUE(wheels[3]->GetGroundHit(straight));
    EXPECT_LT(std::fabs(straight.sidewaysSlip), 0.1f);
    float most = 0;
    for (int i = 0; i < 30; ++i) {
        // One frame at a time, so that the slip can be read after each step and its peak kept; it
        // may fade again before the turn ends.
        Drive(0, 0, 35, 1);
        WheelHit hit;
        if (wheels[3]->GetGroundHit(hit)) most = std::max(most, std::fabs(hit.sidewaysSlip));
    }
    EXPECT_GT(most, 0.5f);
}

TEST_F(Wheels, AKinematicCarFollowsItsObjectAndItsWheelsStillRead) {
    // No torque is applied in this test, so the wheels' spin has to come from the ground passing
    // beneath them.
    car->isKinematic = true;
    for (int i = 0; i < 50; ++i) {
        car->transform().Translate({0, 0, 0.1f});  // 5 m/s, as the pose from the server moves it
        Step();
    }
    for (auto* w : wheels) {
        EXPECT_TRUE(w->isGrounded());
        EXPECT_GT(w->rpm(), 50.0f);  // 5 m/s on a 0.4 m wheel is about 119 rpm
    }
}

TEST_F(Wheels, WheelsLeaveTheCarWhenRemoved) {
    // The pointers in wheels are dead once these objects go, so Drive must not be called
    // afterwards.
    for (auto* w : wheels) world.Destroy(w->object());
    Step(100);
    // Without wheels the body sits on its own box.
    EXPECT_NEAR(car->transform().position().y, 0.3f, 0.05f);
}

}  // namespace
}  // namespace vantor::physics::testing
