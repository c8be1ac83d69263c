// Trigger and collision messages reach the components of both objects, once per change.
#include <string>
#include <vector>

#include "physics/layer_matrix.h"
#include "physics_fixture.h"

namespace vantor::physics::testing {
namespace {

// Writes down the messages its object receives, in order of arrival, so a test can compare the
// whole sequence and catch repeats as well as omissions.
class ContactProbe : public Component {
    VANTOR_COMPONENT(ContactProbe, Component)
public:
    std::vector<std::string> log;  // "Enter:Other", "Exit:Other", ...
    // Counted and not logged, since one arrives for each step of an overlap and would swamp the
    // log.
    int stays = 0;
    // Copies, so contact details can be read after the handler has returned.
    std::vector<Collision> collisions;
    // The name is stored as text at once, so the log stays readable after the other object is
    // destroyed.
    void OnTriggerEnter(Collider* other) { log.push_back("Enter:" + other->object().name()); }
    void OnTriggerStay(Collider*) { ++stays; }
    void OnTriggerExit(Collider* other) { log.push_back("Exit:" + other->object().name()); }
    void OnCollisionEnter(const Collision& c) {
        log.push_back("Hit:" + c.object->name());
        collisions.push_back(c);
    }
    void OnCollisionExit(const Collision& c) { log.push_back("Left:" + c.object->name()); }
    // Ties the message names to the handlers; a handler added above needs its own line here.
    static void Reflect(Reflector<ContactProbe>& r) {
        r.message("OnTriggerEnter", &ContactProbe::OnTriggerEnter);
        r.message("OnTriggerStay", &ContactProbe::OnTriggerStay);
        r.message("OnTriggerExit", &ContactProbe::OnTriggerExit);
        r.message("OnCollisionEnter", &ContactProbe::OnCollisionEnter);
        r.message("OnCollisionExit", &ContactProbe::OnCollisionExit);
    }
};

class Triggers : public PhysicsTest {
protected:
    // The size is the full extent: {2, 2, 2} around the origin reaches from -1 to 1 on each axis.
    ContactProbe& TriggerZone(const Vec3& pos, const Vec3& size) {
        auto& b = Box("Zone", pos, size);
        b.isTrigger = true;
        return b.object().AddComponent<ContactProbe>();
    }
    // A sphere of radius 0.5 without gravity, so it keeps to the given velocity. It carries its
    // own probe, which lets a test check both sides of a pair.
    Rigidbody& Mover(const char* name, const Vec3& pos, const Vec3& velocity) {
        SceneObject& o = Object(name, pos);
        o.AddComponent<SphereCollider>().radius = 0.5f;
        auto& rb = o.AddComponent<Rigidbody>();
        rb.useGravity = false;
        rb.SetVelocity(velocity);
        o.AddComponent<ContactProbe>();
        return rb;
    }
};

TEST_F(Triggers, ABodyPassingThroughEntersAndExitsOnce) {
    ContactProbe& zone = TriggerZone({0, 0, 0}, {2, 2, 2});
    Rigidbody& ball = Mover("Ball", {0, 0, -4}, {0, 0, 5});
    Step(100);  // 10 m: through and well beyond

    EXPECT_EQ(zone.log, (std::vector<std::string>{"Enter:Ball", "Exit:Ball"}));
    EXPECT_EQ(ball.GetComponent<ContactProbe>()->log, (std::vector<std::string>{"Enter:Zone", "Exit:Zone"}));
    // About (2 + 1) m / 5 m/s = 0.6 s inside: stays on the steps between.
    EXPECT_GT(zone.stays, 20);
    // At 0.02 s a step, 0.6 s is about 30 steps; the limits leave room for how the first and last
    // steps of the overlap are counted.
    EXPECT_LT(zone.stays, 35);
}

TEST_F(Triggers, CountOnlyRealOverlapNotBoundingBoxes) {
    // A sphere passing the zone's corner diagonally: the boxes' bounds overlap, the shapes do not.
    ContactProbe& zone = TriggerZone({0, 0, 0}, {2, 2, 2});
    // The centre is 0.45 * √2 = 0.64 m from the zone's edge at (1, 1), more than the radius of
    // 0.5, while the sphere's bounds start at 0.95 and so cross the box.
    Rigidbody& ball = Mover("Ball", {1.45f, 1.45f, 0}, {0, 0, 0});
    Step(5);
    EXPECT_TRUE(zone.log.empty());
    // Now the sphere reaches in to x = 0.7, past the face at 1. One step must notice the overlap
    // although the body was placed there and did not travel.
    ball.transform().SetPosition({1.2f, 0, 0});
    Step();
    EXPECT_EQ(zone.log, std::vector<std::string>{"Enter:Ball"});
}

TEST_F(Triggers, ACharacterControllerWalkingInIsSeen) {
    Floor();
    ContactProbe& zone = TriggerZone({0, 1, 3}, {2, 2, 2});
    SceneObject& o = Object("Walker", {0, 0, 0});
    auto& cc = o.AddComponent<CharacterController>();
    cc.center = {0, 1, 0};
    // Forty moves carry the walker 4 m, to about the zone's far face at z = 4. Whether it has left
    // by then is open, so only the first log entry is checked.
    for (int i = 0; i < 40; ++i) {
        cc.Move({0, -0.1f, 0.1f});
        Step();
    }
    ASSERT_FALSE(zone.log.empty());
    EXPECT_EQ(zone.log.front(), "Enter:Walker");
}

TEST_F(Triggers, ATriggerCarriedByABodyMeetsStaticGeometry) {
    Box("Wall", {0, 0, 5}, {4, 4, 1});
    SceneObject& car = Object("Car", {0, 0, 0});
    auto& body = car.AddComponent<Rigidbody>();
    body.useGravity = false;
    ContactProbe& carProbe = car.AddComponent<ContactProbe>();
    SceneObject& bumper = world.CreateObject("Bumper", &car);
    bumper.transform().SetLocalPosition({0, 0, 1});
    auto& zone = bumper.AddComponent<BoxCollider>();
    zone.isTrigger = true;
    ContactProbe& bumperProbe = bumper.AddComponent<ContactProbe>();
    // The car has no solid collider, so the wall does not stop it. In 0.8 s it travels 3.2 m,
    // taking the bumper's centre from z = 1 to 4.2, close to the wall's face at 4.5.
    body.SetVelocity({0, 0, 4});
    Step(40);
    // The collider sits on a child, so its body has to be found on the parent.
    EXPECT_EQ(zone.attachedRigidbody(), &body);
    ASSERT_FALSE(bumperProbe.log.empty());
    EXPECT_EQ(bumperProbe.log.front(), "Enter:Wall");
    ASSERT_FALSE(carProbe.log.empty());  // the body's object hears it too
    EXPECT_EQ(carProbe.log.front(), "Enter:Wall");
}

TEST_F(Triggers, AKinematicBodyMovedIntoATriggerIsSeen) {
    ContactProbe& zone = TriggerZone({0, 0, 0}, {2, 2, 2});
    SceneObject& lift = Object("Lift", {0, -5, 0});
    lift.AddComponent<BoxCollider>();
    lift.AddComponent<Rigidbody>().isKinematic = true;
    // Lets the lift be known at its place outside the zone first, so the later jump is what causes
    // the Enter.
    Step(2);
    lift.transform().SetPosition({0, 0, 0});
    Step(2);
    EXPECT_EQ(zone.log, std::vector<std::string>{"Enter:Lift"});
}

// Neither object has a Rigidbody here. A static wall does count once the trigger is carried by a
// body, as in the bumper test.
TEST_F(Triggers, StaticCollidersInsideATriggerRaiseNothing) {
    ContactProbe& zone = TriggerZone({0, 0, 0}, {4, 4, 4});
    Box("Rock", {0, 0, 0}, {1, 1, 1});
    Step(5);
    EXPECT_TRUE(zone.log.empty());
    EXPECT_EQ(zone.stays, 0);
}

TEST_F(Triggers, DestroyedVisitorsAreForgottenWithoutAnExit) {
    ContactProbe& zone = TriggerZone({0, 0, 0}, {2, 2, 2});
    Rigidbody& ball = Mover("Ball", {0, 0, 0}, {0, 0, 0});
    Step(2);
    EXPECT_EQ(zone.log, std::vector<std::string>{"Enter:Ball"});
    // From here the collider is gone, so there is nothing valid to pass to an Exit handler; the
    // log must stay as it was.
    world.Destroy(ball.object());
    Step(3);
    EXPECT_EQ(zone.log, std::vector<std::string>{"Enter:Ball"});
}

// Destroys its visitor from inside the message, while delivery is still under way. The sender must
// therefore not touch the visitor after the handler returns.
class Crusher : public Component {
    VANTOR_COMPONENT(Crusher, Component)
public:
    int crushed = 0;
    void OnTriggerEnter(Collider* other) {
        ++crushed;
        world().DestroyImmediate(other->object());
    }
    static void Reflect(Reflector<Crusher>& r) { r.message("OnTriggerEnter", &Crusher::OnTriggerEnter); }
};

TEST_F(Triggers, AReceiverMayDestroyTheVisitorAtOnce) {
    // The zone reaches from x = -2 to 2, so both visitors start inside and destroying one must not
    // lose the other's Enter.
    auto& b = Box("Zone", {0, 0, 0}, {4, 2, 2});
    b.isTrigger = true;
    Crusher& crusher = b.object().AddComponent<Crusher>();
    // A Ref turns false when its object is destroyed, where a plain pointer would dangle.
    Ref<SceneObject> first(Mover("First", {-1, 0, 0}, {0, 0, 0}).object());
    Ref<SceneObject> second(Mover("Second", {1, 0, 0}, {0, 0, 0}).object());
    Step(3);
    EXPECT_EQ(crusher.crushed, 2);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
}

TEST_F(Triggers, CollisionBeginsOnceWhenABodyLands) {
    auto& floor = Floor();
    ContactProbe& ground = floor.object().AddComponent<ContactProbe>();
    SceneObject& o = Object("Ball", {0, 2, 0});
    o.AddComponent<SphereCollider>().radius = 0.5f;
    o.AddComponent<Rigidbody>();
    ContactProbe& ball = o.AddComponent<ContactProbe>();
    auto* body = o.GetComponent<Rigidbody>();
    // The ball falls 1.5 m in about 0.55 s, some 28 steps, and spends the rest of the 150 on the
    // floor. Contact lost and regained in that time would show as "Left" or a second "Hit".
    for (int i = 0; i < 150; ++i) {
        body->drag = 0.01f * i;  // settings changing while it rests keep the contact
        Step();
    }

    EXPECT_EQ(ball.log, std::vector<std::string>{"Hit:Floor"});
    EXPECT_EQ(ground.log, std::vector<std::string>{"Hit:Ball"});
    ASSERT_EQ(ball.collisions.size(), 1u);
    const Collision& c = ball.collisions[0];
    EXPECT_EQ(c.collider, &floor);
    EXPECT_NEAR(c.point.y, 0.0f, 0.05f);
    EXPECT_GT(c.normal.y, 0.9f);               // toward the ball
    // The fall alone gives √(2 * 9.81 * 1.5), about 5.4 m/s; the limit is lower because drag is
    // already growing on the way down.
    EXPECT_GT(c.relativeVelocity.y, 4.0f);     // the floor comes up at it at about √(2 g 1.5)
}

// Ignored layer pairs neither touch nor trigger; lifting the rule brings the pair back at once.
TEST_F(Triggers, TheLayerMatrixDecidesWhichLayersMeet) {
    Floor();  // layer 0
    ContactProbe& zone = TriggerZone({0, 3, 0}, {4, 1, 4});
    zone.object().SetLayer(5);
    IgnoreLayerCollision(world, 5, 7);
    IgnoreLayerCollision(world, 7, 0);
    EXPECT_TRUE(GetIgnoreLayerCollision(world, 0, 7));  // both ways
    EXPECT_FALSE(GetIgnoreLayerCollision(world, 5, 0));
    IgnoreLayerCollision(world, 40, 0);  // outside the layers: nothing
    EXPECT_FALSE(GetIgnoreLayerCollision(world, 40, 0));

    Rigidbody& ghost = Mover("Ghost", {0, 5, 0}, {0, 0, 0});
    // The layer changes after the collider and body exist, so the filter has to follow a later
    // SetLayer too.
    ghost.object().SetLayer(7);
    ghost.useGravity = true;
    // At x = 3 with radius 0.5 the ball clears the zone, which ends at x = 2. It shows that the
    // floor still holds layer 0 without adding to the zone's log.
    Rigidbody& ball = Mover("Ball", {3, 5, 0}, {0, 0, 0});
    ball.useGravity = true;
    // 1.2 s of free fall is about 7 m, taking the ghost from 5 to about -2, through both the zone
    // and the floor.
    Step(60);
    EXPECT_LT(ghost.transform().position().y, -1.0f) << "layer 7 fell through the floor";
    EXPECT_NEAR(ball.transform().position().y, 0.5f, 0.05f);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(zone.log.empty()) << zone.log.front();

    // Back on: a body resting inside the zone enters it without moving.
    SceneObject& o = Object("Late", {0, 3, 0}, 7);
    o.AddComponent<SphereCollider>().radius = 0.3f;
    o.AddComponent<Rigidbody>().useGravity = false;
    Step(3);
    EXPECT_TRUE(zone.log.empty());
    // Passing false lifts the rule. The body neither moves nor is touched, so the pair must be
    // looked at again because the rule changed.
    IgnoreLayerCollision(world, 5, 7, false);
    Step(3);
    EXPECT_EQ(zone.log, std::vector<std::string>{"Enter:Late"});
}


// A character's hit zone hears other characters' capsules, except where both walk in a crowd
// (crowd walkers pass through each other); a plain zone hears crowd walkers all the same.
TEST_F(Triggers, HitZonesOfCrowdWalkersDoNotHearEachOther) {
    struct Case {
        bool standerInCrowd, walkerInCrowd;
        bool heard;
    };
    // The hit zone stays deaf only if both flags are set; one walker outside the crowd is enough
    // for it to hear.
    for (const Case& k : {Case{true, true, false}, Case{false, true, true}, Case{true, false, true}}) {
        // Each case gets its own world, so no contacts or objects carry over; it is ticked by
        // hand, one fixed step per move.
        World w;
        PhysicsWorld::Get(w);
        auto character = [&](const char* name, const Vec3& at, bool crowd) -> CharacterController& {
            SceneObject& o = w.CreateObject(name);
            o.transform().SetPosition(at);
            auto& cc = o.AddComponent<CharacterController>();
            cc.center = {0, 1, 0};
            cc.radius = 0.4f;
            cc.inCrowd = crowd;
            SceneObject& zone = w.CreateObject("HitZone");
            zone.transform().SetParent(&o.transform(), false);
            zone.transform().SetLocalPosition({0, 1.1f, 0});
            auto& box = zone.AddComponent<BoxCollider>();
            box.isTrigger = true;
            box.size = {3.0f, 0.8f, 0.4f};  // wide: met by a capsule passing beside this one
            zone.AddComponent<ContactProbe>();
            return cc;
        };
        character("Stander", {0, 0, 0}, k.standerInCrowd);
        // Passing 1.2 m to the side leaves a gap between the capsules, whose radii add up to 0.8.
        // The stander's zone reaches 1.5 m out, past the walker's near side at 0.8.
        CharacterController& walker = character("Walker", {1.2f, 0, -3}, k.walkerInCrowd);
        auto& plain = w.CreateObject("Zone").AddComponent<BoxCollider>();
        plain.transform().SetPosition({1.2f, 1, 1.5f});
        plain.isTrigger = true;
        plain.size = {2, 2, 0.5f};
        auto& plainProbe = plain.object().AddComponent<ContactProbe>();
        for (int i = 0; i < 60; ++i) {
            walker.Move({0, 0, 0.1f});
            w.Tick(w.clock().fixedDeltaTime());
        }
        ASSERT_GT(walker.transform().position().z, 2.5f) << "the walker went by";
        // Both characters own a child called "HitZone", so the path names the stander's.
        auto* heard = w.Find("Stander/HitZone")->GetComponent<ContactProbe>();
        EXPECT_EQ(!heard->log.empty(), k.heard) << k.standerInCrowd << k.walkerInCrowd;
        EXPECT_FALSE(plainProbe.log.empty()) << "a plain zone hears every walker";
    }
}

}  // namespace
}  // namespace vantor::physics::testing
