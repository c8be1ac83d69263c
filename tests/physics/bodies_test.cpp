// Rigid bodies: gravity, forces, explosions, kinematic following, and leaving the world.
#include "physics_fixture.h"

namespace vantor::physics::testing {
namespace {

class Bodies : public PhysicsTest {
protected:
    // Adds a sphere of radius 0.5 and a body to a new object. The sync comes after the settings,
    // so the physics side is up to date before a test applies forces or casts rays, even without a
    // step in between.
    Rigidbody& Ball(const char* name, const Vec3& pos, float mass = 1.0f, bool gravity = true) {
        SceneObject& o = Object(name, pos);
        auto& s = o.AddComponent<SphereCollider>();
        s.radius = 0.5f;
        auto& rb = o.AddComponent<Rigidbody>();
        rb.mass = mass;
        rb.useGravity = gravity;
        physics.SyncTransforms();
        return rb;
    }
};

TEST_F(Bodies, FallUnderTheDefaultGravityAndMoveTheirObject) {
    EXPECT_FLOAT_EQ(physics.gravity().y, -9.81f);
    Rigidbody& rb = Ball("Ball", {0, 100, 0});
    Step(50);  // one second
    EXPECT_NEAR(rb.velocity().y, -9.81f, 0.05f);
    // The exact fall is 4.905 m. Summing it in 50 steps of 0.02 s gives about 0.1 m more or less,
    // depending on whether velocity or position is updated first, and the tolerance covers both.
    EXPECT_NEAR(rb.transform().position().y, 100.0f - 0.5f * 9.81f, 0.15f);
}

TEST_F(Bodies, RestOnStaticGround) {
    Floor();
    Rigidbody& rb = Ball("Ball", {0, 3, 0});
    // Three seconds: falling 2.5 m takes about 0.7 s and the rest is for settling. The ball's
    // centre then lies one radius above the floor.
    Step(150);
    EXPECT_NEAR(rb.transform().position().y, 0.5f, 0.05f);
    EXPECT_LT(glm::length(rb.velocity()), 0.05f);
}

TEST_F(Bodies, GravityCanBeChangedOrSwitchedOff) {
    physics.SetGravity({0, -2, 0});
    Rigidbody& falls = Ball("Falls", {0, 50, 0});
    // Set 5 m to the side so the two balls cannot touch and disturb each other's speed.
    Rigidbody& floats = Ball("Floats", {5, 50, 0}, 1.0f, false);
    Step(50);
    EXPECT_NEAR(falls.velocity().y, -2.0f, 0.02f);
    EXPECT_NEAR(floats.velocity().y, 0.0f, 1e-4f);
}

struct ForceCase {
    ForceMode mode;
    float amount;
    float expectedSpeed;  // for a body of mass 2 after one step
};

// Runs the same push once per mode. A mass of 2 rather than 1 is what separates the modes that
// divide by mass from those that ignore it.
class Forces : public Bodies, public ::testing::WithParamInterface<ForceCase> {};

TEST_P(Forces, ChangeVelocityByMode) {
    Rigidbody& rb = Ball("Ball", {0, 10, 0}, 2.0f, false);
    rb.AddForce({GetParam().amount, 0, 0}, GetParam().mode);
    Step();
    EXPECT_NEAR(rb.velocity().x, GetParam().expectedSpeed, 1e-3f);
}

// With a step of 0.02 s and mass 2, Force gives 100 * 0.02 / 2 = 1 and Acceleration 100 * 0.02 =
// 2. Impulse skips the time factor, 10 / 2 = 5, and VelocityChange skips both, leaving 3.
INSTANTIATE_TEST_SUITE_P(Modes, Forces,
                         ::testing::Values(ForceCase{ForceMode::Force, 100, 100 * 0.02f / 2},
                                           ForceCase{ForceMode::Acceleration, 100, 100 * 0.02f},
                                           ForceCase{ForceMode::Impulse, 10, 5},
                                           ForceCase{ForceMode::VelocityChange, 3, 3}));

TEST_F(Bodies, DragSlowsByTheStepFormula) {
    Rigidbody& rb = Ball("Ball", {0, 10, 0}, 1.0f, false);
    rb.SetVelocity({10, 0, 0});
    for (int i = 0; i < 50; ++i) {
        rb.drag = 1.0f;  // set every step, as a car does with its speed
        Step();
    }
    // Each step divides the speed by 1 + drag * 0.02, which leaves about 3.72 after 50 steps.
    // Multiplying by 0.98 instead would give about 3.64 and fall outside the tolerance.
    EXPECT_NEAR(rb.velocity().x, 10.0f * std::pow(1.0f / 1.02f, 50.0f), 0.05f);
}

TEST_F(Bodies, ExplosionPushesNearbyBodiesAwayAndUpwardFadingWithDistance) {
    physics.SetGravity({0, 0, 0});
    Rigidbody& near = Ball("Near", {2, 0, 0});
    Rigidbody& farther = Ball("Farther", {0, 0, -5});
    Rigidbody& outside = Ball("Outside", {-12, 0, 0});
    // The radius is 10, so the bodies at 2 and 5 are reached and the one at 12 is not. All of them
    // lie level with the centre, so a purely radial push would give no vertical speed; the final 3
    // supplies the lift.
    for (Rigidbody* rb : {&near, &farther, &outside}) rb->AddExplosionForce(500, {0, 0, 0}, 10, 3);
    Step();

    EXPECT_GT(near.velocity().x, 0.1f);      // away
    EXPECT_GT(near.velocity().y, 0.1f);      // and up
    EXPECT_LT(farther.velocity().z, -0.1f);
    EXPECT_GT(farther.velocity().y, 0.1f);
    EXPECT_GT(glm::length(near.velocity()), glm::length(farther.velocity()));
    EXPECT_EQ(outside.velocity(), Vec3(0));
}

TEST_F(Bodies, KinematicBodiesFollowTheirObjectAndPushDynamicOnes) {
    physics.SetGravity({0, 0, 0});
    SceneObject& pusherObj = Object("Pusher", {0, 0, 0});
    auto& box = pusherObj.AddComponent<BoxCollider>();
    box.size = {1, 1, 1};
    auto& pusher = pusherObj.AddComponent<Rigidbody>();
    pusher.isKinematic = true;
    Rigidbody& ball = Ball("Ball", {0, 0, 1.6f});
    // 25 moves of 0.04 carry the box 1 m, its front face going from 0.5 to 1.5. The ball's near
    // side starts at 1.1, so contact comes partway and its centre must end near 2.0.
    for (int i = 0; i < 25; ++i) {
        pusherObj.transform().Translate({0, 0, 0.04f});
        Step();
    }
    EXPECT_NEAR(pusherObj.transform().position().z, 1.0f, 1e-4f);
    EXPECT_GT(ball.transform().position().z, 1.9f);

    // Unlike Translate above, this goes through the body, and the object is expected at the target
    // after the next step.
    pusher.MovePosition({0, 0, 3});
    Step();
    EXPECT_NEAR(pusherObj.transform().position().z, 3.0f, 1e-4f);
}

TEST_F(Bodies, MovingADynamicBodysObjectTeleportsIt) {
    Rigidbody& rb = Ball("Ball", {0, 10, 0}, 1.0f, false);
    rb.transform().SetPosition({5, 5, 5});
    Step();
    EXPECT_NEAR(glm::length(rb.transform().position() - Vec3(5, 5, 5)), 0.0f, 1e-3f);
    RaycastHit hit;
    // The ray starts below the new position and points up, proving that the collision shape moved
    // along with the object.
    ASSERT_TRUE(physics.Raycast({5, 0, 5}, {0, 1, 0}, hit, 10));
    EXPECT_EQ(hit.rigidbody, &rb);
}

TEST_F(Bodies, BodiesBelowOtherBodiesMoveByTheirOwnPhysicsOnly) {
    // Like the parts of a ragdoll: each falls on its own, a child is not carried twice.
    SceneObject& parent = Object("Hips", {0, 50, 0});
    parent.AddComponent<SphereCollider>();
    SceneObject& child = world.CreateObject("Leg", &parent);
    child.transform().SetLocalPosition({3, 0, 0});
    child.AddComponent<SphereCollider>();
    auto& leg = child.AddComponent<Rigidbody>();  // the child's body comes first
    parent.AddComponent<Rigidbody>();
    leg.SetVelocity({0, 5, 0});
    Step(25);
    float t = 0.5f;
    // After half a second gravity accounts for a drop of about 1.23 m, so the parent is near 48.77
    // and the leg, thrown up at 5, near 51.27. If the parent's fall were added to the leg as well,
    // it would be near 50.05, far outside the tolerance.
    EXPECT_NEAR(parent.transform().position().y, 50 - 0.5f * 9.81f * t * t, 0.1f);
    EXPECT_NEAR(child.transform().position().y, 50 + 5 * t - 0.5f * 9.81f * t * t, 0.1f);
    EXPECT_NEAR(child.transform().position().x, 3, 1e-3f);
}

TEST_F(Bodies, SleepAndWake) {
    Floor();
    Rigidbody& rb = Ball("Ball", {0, 0.5f, 0});
    rb.Sleep();
    EXPECT_TRUE(rb.IsSleeping());
    rb.AddForce({0, 0, 50}, ForceMode::Impulse);
    // Checked before the step: applying a force must wake the body at once. At mass 1 the impulse
    // gives 50 m/s, about a metre per step, well past the 0.1 asked for below.
    EXPECT_FALSE(rb.IsSleeping());
    Step();
    EXPECT_GT(rb.transform().position().z, 0.1f);
}

TEST_F(Bodies, FreezeRotationKeepsItUpright) {
    Floor();
    SceneObject& o = Object("Crate", {0, 0.5f, 0});
    o.AddComponent<BoxCollider>();
    auto& rb = o.AddComponent<Rigidbody>();
    rb.freezeRotation = true;
    // The impulse acts half a metre above the object's position, so without the freeze it would
    // tip the crate as well as push it.
    rb.AddForceAtPosition({0, 0, 300}, {0, 1.0f, 0}, ForceMode::Impulse);
    Step(20);
    EXPECT_LT(AngleDegrees(o.transform().rotation(), QuatIdentity()), 0.01f);
}

TEST_F(Bodies, DestroyedOrInactiveObjectsLeaveTheWorld) {
    auto& a = Box("A", {0, 0, 3}, {1, 1, 1});
    auto& b = Box("B", {0, 0, 6}, {1, 1, 1});
    Rigidbody& ball = Ball("Ball", {0, 0, 9}, 1.0f, false);
    EXPECT_EQ(physics.RaycastAll({0, 0, 0}, {0, 0, 1}, 20).size(), 3u);

    // Three ways out: deactivated, destroyed through Destroy, and destroyed at once. After one
    // step none may be hit or counted, although A's collider still exists.
    a.object().SetActive(false);
    world.Destroy(b.object());
    world.DestroyImmediate(ball.object());
    Step();
    EXPECT_TRUE(physics.RaycastAll({0, 0, 0}, {0, 0, 1}, 20).empty());
    EXPECT_EQ(physics.colliderCount(), 0u);

    a.object().SetActive(true);
    Step();
    // Reactivating brings back A alone; the two destroyed objects stay gone.
    EXPECT_EQ(physics.RaycastAll({0, 0, 0}, {0, 0, 1}, 20).size(), 1u);
}

TEST_F(Bodies, RemovingTheBodyLeavesItsCollidersAsStaticGeometry) {
    SceneObject& o = Object("Crate", {0, 0, 5});
    auto& box = o.AddComponent<BoxCollider>();
    auto& rb = o.AddComponent<Rigidbody>();
    EXPECT_EQ(box.attachedRigidbody(), &rb);
    // This destroys the component, not its object, so the box remains. After the step it must have
    // dropped its link to the body, and ray hits must report the collider with a null body.
    world.Destroy(rb);
    Step();
    EXPECT_EQ(box.attachedRigidbody(), nullptr);
    RaycastHit hit;
    ASSERT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 10));
    EXPECT_EQ(hit.collider, &box);
    EXPECT_EQ(hit.rigidbody, nullptr);
}

}  // namespace
}  // namespace vantor::physics::testing
