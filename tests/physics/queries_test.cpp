// Ray and sphere queries: what they find, in which order, and what layer masks leave out.
#include <algorithm>
#include <set>

#include "physics_fixture.h"

namespace vantor::physics::testing {
namespace {

class Queries : public PhysicsTest {};

// Drops order and duplicates, so tests that care about either have to check the hit list itself as
// well.
std::set<Collider*> CollidersOf(const std::vector<RaycastHit>& hits) {
    std::set<Collider*> out;
    for (auto& h : hits) out.insert(h.collider);
    return out;
}

TEST_F(Queries, AllHitsCrossEveryColliderOnTheRayAndNothingBeside) {
    // The rotated box stands 0.3 m off the ray, so the ray enters through a slanted face and not
    // at an edge.
    std::set<Collider*> inWay = {
        &Box("Box", {0, 0, 3}, {1, 1, 1}),
        &Sphere("Sphere", {0, 0, 6}, 0.5f),
        &Capsule("Capsule", {0, 0, 9}, 0.4f, 2.0f),
        &Box("Rotated", {0.3f, 0, 12}, {1, 1, 1}, 0, EulerDegrees(0, 45, 0)),
    };
    Box("Beside", {3, 0, 6}, {1, 1, 1});
    // Begins at z = 29.5, behind the end of the 20 m ray.
    Box("Beyond", {0, 0, 30}, {1, 1, 1});

    auto hits = physics.RaycastAll({0, 0, 0}, {0, 0, 1}, 20.0f);

    // The set comparison below would hide a collider reported twice; the count does not.
    EXPECT_EQ(hits.size(), inWay.size());
    EXPECT_EQ(CollidersOf(hits), inWay);
    for (auto& h : hits) {
        EXPECT_EQ(h.object, &h.collider->object());
        // Holds because the ray starts at the origin and runs along +z.
        EXPECT_NEAR(h.distance, h.point.z, 1e-3f);
        // Normals face the ray's start. The limit is loose for the box turned by 45°, whose normal
        // has a z of about -0.71.
        EXPECT_LT(h.normal.z, -0.5f) << h.object->name();
    }
}

TEST_F(Queries, FirstHitIsTheNearestWhateverTheCreationOrder) {
    // The farthest is created first and the nearest last, so returning the first collider made
    // would fail.
    Box("Far", {0, 0, 9}, {1, 1, 1});
    Box("Middle", {0, 0, 6}, {1, 1, 1});
    auto& nearest = Box("Near", {0, 0, 3}, {1, 1, 1});

    RaycastHit hit;
    ASSERT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 2}, hit, 20.0f));  // direction need not be unit length

    EXPECT_EQ(hit.collider, &nearest);
    EXPECT_EQ(hit.object, &nearest.object());
    // The distance is in metres and not in multiples of the direction: the face is at 3 - 0.5 =
    // 2.5, where counting in lengths of {0, 0, 2} would give 1.25.
    EXPECT_NEAR(hit.distance, 2.5f, 1e-3f);
    EXPECT_NEAR(hit.point.z, 2.5f, 1e-3f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-3f);
    // A collider with no body above it reports none.
    EXPECT_EQ(hit.rigidbody, nullptr);
}

TEST_F(Queries, RaysStopAtTheirLength) {
    // Its near face is at z = 9.5, between the two lengths tried below.
    Box("Box", {0, 0, 10}, {1, 1, 1});
    EXPECT_FALSE(physics.Raycast({0, 0, 0}, {0, 0, 1}, 9.0f));
    EXPECT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, 9.6f));
    EXPECT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}));  // no length: as far as it goes
    EXPECT_TRUE(physics.RaycastAll({0, 0, 0}, {0, 0, 1}, 9.0f).empty());
}

TEST_F(Queries, DegenerateRaysFindNothing) {
    // Stands right in the way, so an empty result comes from the bad input and not from an empty
    // world.
    Box("Box", {0, 0, 3}, {1, 1, 1});
    RaycastHit hit;
    // In turn: no direction, no length and a start that is not a number. The negative radius that
    // follows is tried at the box's own centre.
    EXPECT_FALSE(physics.Raycast({0, 0, 0}, {0, 0, 0}, hit));
    EXPECT_FALSE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 0.0f));
    EXPECT_FALSE(physics.Raycast({NAN, 0, 0}, {0, 0, 1}, hit));
    EXPECT_TRUE(physics.OverlapSphere({0, 0, 3}, -1.0f).empty());
}

TEST_F(Queries, LayerMasksLeaveOutOtherLayers) {
    auto& nearOnThree = Box("Near", {0, 0, 3}, {1, 1, 1}, 3);
    auto& farOnFive = Box("Far", {0, 0, 6}, {1, 1, 1}, 5);

    RaycastHit hit;
    // The nearer box on layer 3 must be passed through, not end the ray without a hit.
    ASSERT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 20.0f, LayerBit(5)));
    EXPECT_EQ(hit.collider, &farOnFive);
    ASSERT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 20.0f, LayerBit(3) | LayerBit(5)));
    EXPECT_EQ(hit.collider, &nearOnThree);
    EXPECT_FALSE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 20.0f, LayerBit(4)));

    EXPECT_EQ(CollidersOf(physics.RaycastAll({0, 0, 0}, {0, 0, 1}, 20.0f, ~LayerBit(3))),
              std::set<Collider*>{&farOnFive});
    // The sphere reaches from z = 2.5 to 6.5 and so touches both boxes; the mask alone decides
    // which is returned.
    EXPECT_EQ(physics.OverlapSphere({0, 0, 4.5f}, 2.0f, LayerBit(3)), std::vector<Collider*>{&nearOnThree});
}

TEST_F(Queries, BrokenInputNeverReachesBullet) {
    auto& box = Box("Box", {0, 0, 3}, {1, 1, 1});
    Box("OddLayer", {0, 0, 6}, {1, 1, 1}, 40);  // outside 0..31: treated as layer 0
    // Finding both boxes under layer 0 shows that the odd layer was replaced and did not make its
    // collider invisible.
    EXPECT_EQ(physics.RaycastAll({0, 0, 0}, {0, 0, 1}, 20, LayerBit(0)).size(), 2u);
    box.transform().SetPosition({NAN, 0, 0});
    box.transform().SetLocalScale({NAN, 1, 1});
    // The broken position and scale reach the physics world during this tick, which has to survive
    // them.
    Step();
    RaycastHit hit;
    // Queries still work afterwards. The box at z = 6 was left alone and is in the way, and the
    // test does not say which of the two is hit.
    EXPECT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 20));
    EXPECT_FALSE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, NAN));
}

TEST_F(Queries, LayerChangesReachQueriesAfterTheNextStep) {
    auto& box = Box("Box", {0, 0, 3}, {1, 1, 1}, 0);
    box.object().SetLayer(7);
    Step();
    // Checks the old layer too: the collider has to move to the new one, not answer on both.
    EXPECT_FALSE(physics.Raycast({0, 0, 0}, {0, 0, 1}, 10.0f, LayerBit(0)));
    EXPECT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, 10.0f, LayerBit(7)));
}

TEST_F(Queries, TriggersAreSeenUnlessAskedNotTo) {
    auto& trigger = Box("Trigger", {0, 0, 3}, {1, 1, 1});
    trigger.isTrigger = true;
    auto& wall = Box("Wall", {0, 0, 6}, {1, 1, 1});
    // isTrigger was set after Box had synced, so this tick carries it over before the queries.
    Step();

    RaycastHit hit;
    ASSERT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 20.0f));
    EXPECT_EQ(hit.collider, &trigger);
    ASSERT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 20.0f, kAllLayers, QueryTriggers::Ignore));
    // Ignoring a trigger means looking past it to what lies behind, not just dropping the hit.
    EXPECT_EQ(hit.collider, &wall);
    EXPECT_EQ(physics.OverlapSphere({0, 0, 3}, 0.2f, kAllLayers, QueryTriggers::Ignore).size(), 0u);
    // The small sphere lies wholly inside the trigger, which also counts as an overlap.
    EXPECT_EQ(physics.OverlapSphere({0, 0, 3}, 0.2f).size(), 1u);
}

// Each collider's nearest surface point lies `gap` beyond (or, negative, inside) the radius.
struct OverlapCase {
    const char* shape;
    float gap;
    bool found;
};

class SphereOverlap : public PhysicsTest, public ::testing::WithParamInterface<OverlapCase> {};

// Places one shape so that its nearest point is 2.95 or 3.05 from the centre of a sphere of radius
// 3. The narrow margin shows that the real shape is measured, not its centre or its bounds.
TEST_P(SphereOverlap, FindsExactlyTheCollidersWithinTheRadius) {
    const OverlapCase& c = GetParam();
    const float radius = 3.0f;
    const float d = radius + c.gap;  // from the query centre to the collider's surface
    Collider* made = nullptr;
    std::string shape = c.shape;
    // From here on the distance from the shape's centre to its nearest point is added to d: 0.5
    // for a face, a sphere or a capsule's side.
    if (shape == "box") made = &Box("Box", {d + 0.5f, 0, 0}, {1, 1, 1});
    if (shape == "box corner") {
        // A unit cube turned 45° about Y points an edge at the centre.
        float half_diag = std::sqrt(0.5f);
        // The edge is half the diagonal of a unit square, about 0.71, away from the centre.
        made = &Box("Box", {d + half_diag, 0, 0}, {1, 1, 1}, 0, EulerDegrees(0, 45, 0));
    }
    if (shape == "sphere") made = &Sphere("Sphere", {0, 0, d + 0.5f}, 0.5f);
    if (shape == "capsule side") made = &Capsule("Capsule", {d + 0.5f, 0, 0}, 0.5f, 3.0f);
    // The height of 3 includes the caps, so the tip is 1.5 from the centre.
    if (shape == "capsule cap") made = &Capsule("Capsule", {0, d + 1.5f, 0}, 0.5f, 3.0f);
    // Stops a case whose shape name matches none of the above.
    ASSERT_NE(made, nullptr);
    // An AABB-only test would take this one too: only its bounding box reaches the sphere.
    Box("Diagonal", {2.6f, 2.6f, 0}, {1, 1, 1}, 0, EulerDegrees(0, 0, 45));

    auto found = physics.OverlapSphere({0, 0, 0}, radius);

    std::vector<Collider*> expected;
    if (c.found) expected.push_back(made);
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SphereOverlap,
                         ::testing::Values(OverlapCase{"box", -0.05f, true}, OverlapCase{"box", 0.05f, false},
                                           OverlapCase{"box corner", -0.05f, true}, OverlapCase{"box corner", 0.05f, false},
                                           OverlapCase{"sphere", -0.05f, true}, OverlapCase{"sphere", 0.05f, false},
                                           OverlapCase{"capsule side", -0.05f, true}, OverlapCase{"capsule side", 0.05f, false},
                                           OverlapCase{"capsule cap", -0.05f, true}, OverlapCase{"capsule cap", 0.05f, false}),
                         [](const auto& info) {
                             std::string n = info.param.shape;
                             // GoogleTest does not accept spaces in names, so "box corner" becomes
                             // box_corner_inside or box_corner_outside.
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n + (info.param.found ? "_inside" : "_outside");
                         });

TEST_F(Queries, HitsOnABodyNameThePartThatWasHit) {
    SceneObject& car = Object("Car", {0, 0, 5});
    auto& body = car.AddComponent<Rigidbody>();
    // Otherwise the tick below would let the car begin to fall before the rays are cast.
    body.useGravity = false;
    SceneObject& front = world.CreateObject("Front", &car);
    // Relative to the car, so the front is at z = 4 in the world and the top at {0, 2, 5}.
    front.transform().SetLocalPosition({0, 0, -1});
    auto& frontBox = front.AddComponent<BoxCollider>();
    SceneObject& top = world.CreateObject("Top", &car);
    top.transform().SetLocalPosition({0, 2, 0});
    top.SetLayer(4);
    auto& topBox = top.AddComponent<BoxCollider>();
    Step();

    RaycastHit hit;
    ASSERT_TRUE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 20.0f));
    EXPECT_EQ(hit.collider, &frontBox);
    // The body is on the parent, yet the collider named is the child's: a hit gives both the part
    // and what it belongs to.
    EXPECT_EQ(hit.rigidbody, &body);
    EXPECT_EQ(frontBox.attachedRigidbody(), &body);
    ASSERT_TRUE(physics.Raycast({0, 2, 0}, {0, 0, 1}, hit, 20.0f));
    EXPECT_EQ(hit.collider, &topBox);
    // Each part answers for its own layer.
    EXPECT_FALSE(physics.Raycast({0, 2, 0}, {0, 0, 1}, hit, 20.0f, LayerBit(0)));
    EXPECT_EQ(physics.OverlapSphere({0, 2, 5}, 0.3f), std::vector<Collider*>{&topBox});
    // A ray through both parts reports each of them.
    EXPECT_EQ(CollidersOf(physics.RaycastAll({0, -2, 4}, {0, 1, 0.25f}, 10)), (std::set<Collider*>{&frontBox, &topBox}));
}

TEST_F(Queries, SphereCastFindsTheFirstColliderItsPathTouches) {
    // Spans x = 0.55 to 1.05. A thin ray along x = 0 misses it, while a sphere of radius 0.6
    // catches it by 0.05.
    auto& offLine = Box("OffLine", {0.8f, 0, 4}, {0.5f, 0.5f, 0.5f});
    Box("Far", {0, 0, 8}, {1, 1, 1});
    RaycastHit hit;
    // Five metres end before the far box at z = 7.5, so a hit here could only be the box beside
    // the line.
    EXPECT_FALSE(physics.Raycast({0, 0, 0}, {0, 0, 1}, hit, 5.0f));
    // Now long enough to reach both, so the result also shows that the nearer one wins.
    ASSERT_TRUE(physics.SphereCast({0, 0, 0}, 0.6f, {0, 0, 1}, hit, 20.0f));
    EXPECT_EQ(hit.collider, &offLine);
}

// A static collider that sat still for many steps (so its pose was not looked at) still
// follows whatever changes later: its parent's move, its own size, an ancestor's scale.
TEST_F(Queries, StillColliderFollowsLaterChangesOfItsHierarchyAndSettings) {
    SceneObject& root = Object("Root", {0, 0, 0});
    SceneObject& holder = world.CreateObject("Holder", &root);
    BoxCollider& box = holder.AddComponent<BoxCollider>();
    box.size = {1, 1, 1};
    holder.transform().SetLocalPosition({0, 0, 5});
    // Long enough at rest for the collider to count as still, which is the state that the changes
    // below have to break.
    Step(10);
    // Gives the distance only if this box is the first thing hit, otherwise -1, so a negative
    // value means that the box is not there.
    auto hitAt = [&](const Vec3& from) {
        RaycastHit hit;
        return physics.Raycast(from, {0, 0, 1}, hit, 50.0f) && hit.collider == &box ? hit.distance : -1.0f;
    };
    EXPECT_NEAR(hitAt({0, 0, 0}), 4.5f, 1e-3f);

    root.transform().SetPosition({10, 0, 0});  // the parent moves, not the box's own transform
    Step(1);
    // The old place has to be empty as well; a copy left behind would still be hit here.
    EXPECT_LT(hitAt({0, 0, 0}), 0.0f);
    EXPECT_NEAR(hitAt({10, 0, 0}), 4.5f, 1e-3f);

    // Lets it come to rest again, so the new size is not picked up merely because the box has just
    // moved.
    Step(10);
    box.size = {1, 1, 3};  // a setting, with the pose still
    Step(1);
    // The centre stays at z = 5 and half the new depth is 1.5, which brings the face to 3.5.
    EXPECT_NEAR(hitAt({10, 0, 0}), 3.5f, 1e-3f);

    root.transform().SetLocalScale({1, 1, 2});  // box now 6 long at z = 10
    Step(1);
    // The ancestor's scale doubles both the offset and the depth: centre at 10, half depth 3, face
    // at 7. Scaling only one of them would give 8.5 or 2.
    EXPECT_NEAR(hitAt({10, 0, 0}), 7.0f, 1e-3f);
}

}  // namespace
}  // namespace vantor::physics::testing
