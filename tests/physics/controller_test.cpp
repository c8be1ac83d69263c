// The capsule controller: steps, walls, slopes, sides touched and the per-surface callback.
#include <map>

#include "physics/terrain.h"
#include "physics_fixture.h"

namespace vantor::physics::testing {
namespace {

// Records the message form of the hit callback, so a test can compare it with the calls made to
// the controller's own onColliderHit function.
class HitProbe : public Component {
    VANTOR_COMPONENT(HitProbe, Component)
public:
    std::vector<ControllerColliderHit> hits;
    void OnControllerColliderHit(const ControllerColliderHit& h) { hits.push_back(h); }
    // Registering the method under this name is what lets the engine deliver the message; without
    // it hits would stay empty however often the controller touched something.
    static void Reflect(Reflector<HitProbe>& r) { r.message("OnControllerColliderHit", &HitProbe::OnControllerColliderHit); }
};

// Shared helpers for the tests below. Expected positions are foot positions, so the numbers in the
// tests follow from the capsule that Walker sets up: 2 m high, 0.5 m in radius.
class Controller : public PhysicsTest {
protected:
    // Puts the capsule's centre one metre above the object, half its height, so the object's
    // position is the point under its feet. With the foot at y = 0 the capsule spans y = 0 to 2,
    // and with the foot at z = 0 its front is at z = 0.5.
    CharacterController& Walker(const Vec3& foot, float stepOffset = 0.3f) {
        SceneObject& o = Object("Walker", foot);
        auto& cc = o.AddComponent<CharacterController>();
        cc.center = {0, 1, 0};
        cc.height = 2;
        cc.radius = 0.5f;
        cc.stepOffset = stepOffset;
        return cc;
    }
    // Walks like a character does: a horizontal step and a push down to stay on the ground.
    void Walk(CharacterController& cc, const Vec3& dir, int moves, float perMove = 0.1f) {
        for (int i = 0; i < moves; ++i) {
            // Normalizing first keeps the pace the same in any horizontal direction: {1, 0, 1}
            // gives about 0.071 m along x and along z, still 0.1 m in all. Pass a horizontal dir,
            // since a y part would shorten the step and is then dropped.
            Vec3 h = SafeNormalize(dir) * perMove;
            // The push down is at least as long as the step forward, so the walker can follow
            // ground that falls away at up to 45° without leaving it. With the defaults it is 0.3
            // m down for 0.1 m ahead.
            cc.Move({h.x, -std::max(cc.stepOffset, perMove), h.z});
            // One tick per move, so the velocity test can count on one move in each fixed step.
            Step();
        }
    }
    static Vec3 Foot(const CharacterController& cc) { return cc.transform().position(); }
};

struct StepCase {
    float stepOffset;
    float stepHeight;
    bool climbs;
};

// Each case pairs a step offset with a ledge a little lower or higher than it, so the offset
// decides the outcome and not some fixed height.
class Steps : public Controller, public ::testing::WithParamInterface<StepCase> {};

TEST_P(Steps, ClimbOnlyLedgesUpToTheStepOffset) {
    const StepCase& c = GetParam();
    Floor();
    // The centre lies at half the height, which puts the bottom on the floor and the top at
    // exactly stepHeight.
    Box("Step", {0, c.stepHeight / 2, 3}, {10, c.stepHeight, 4});  // front face at z = 1
    auto& cc = Walker({0, 0, 0}, c.stepOffset);
    // Asks for 3 m. The ledge reaches from z = 1 to z = 5, so a walker that climbs is still on top
    // of it at the end and has not walked off the back.
    Walk(cc, {0, 0, 1}, 30);

    if (c.climbs) {
        EXPECT_NEAR(Foot(cc).y, c.stepHeight, 0.05f);
        // Of the 3 m asked, up to half a metre may be lost in climbing.
        EXPECT_GT(Foot(cc).z, 2.5f);
        EXPECT_TRUE(cc.isGrounded());
    } else {
        EXPECT_NEAR(Foot(cc).y, 0.0f, 0.05f);
        // The face at z = 1 less the radius of 0.5 leaves the foot at z = 0.5.
        EXPECT_NEAR(Foot(cc).z, 0.5f, 0.05f);  // against the face
        // The flags describe the latest move, and that one was still pressing against the ledge.
        EXPECT_TRUE(cc.collisionFlags() & CollisionSides);
    }
}

INSTANTIATE_TEST_SUITE_P(Ledges, Steps,
                         ::testing::Values(StepCase{0.4f, 0.3f, true}, StepCase{0.4f, 0.5f, false},
                                           StepCase{0.3f, 0.25f, true}, StepCase{0.3f, 0.35f, false}),
                         [](const auto& info) {
                             // GoogleTest needs unique names of letters, digits and underscores,
                             // so the metres are written as whole centimetres: 0.4 and 0.3 give
                             // offset40_step30.
                             return "offset" + std::to_string(int(info.param.stepOffset * 100)) + "_step" +
                                    std::to_string(int(info.param.stepHeight * 100));
                         });

TEST_F(Controller, StopsAgainstAWallAndSlidesAlongIt) {
    Floor();
    Box("Wall", {0, 1.5f, 3}, {20, 3, 1});  // face at z = 2.5
    auto& cc = Walker({0, 0, 0});
    // Asks for 4 m where only 2 are free, so the walker spends about half of its moves pushing at
    // the wall. The x check below shows that this pushing does not make it creep sideways.
    Walk(cc, {0, 0, 1}, 40);
    EXPECT_NEAR(Foot(cc).z, 2.0f, 0.05f);
    EXPECT_NEAR(Foot(cc).x, 0.0f, 1e-3f);
    EXPECT_TRUE(cc.collisionFlags() & CollisionSides);

    float xBefore = Foot(cc).x;
    Walk(cc, {1, 0, 1}, 20);  // into the wall at 45°: the sideways part goes on
    EXPECT_NEAR(Foot(cc).z, 2.0f, 0.05f);
    // 20 moves of 0.1 m at 45° hold 2 × 0.707 = 1.41 m of sideways travel. The wall must take away
    // the z part only and leave this one whole.
    EXPECT_NEAR(Foot(cc).x - xBefore, 20 * 0.1f * std::sqrt(0.5f), 0.1f);
}

// A crowd walker keeps what it gathered around itself between moves; whatever way a solid
// comes into its way after that, it still stops there. Crowd walkers pass each other.
enum class Comes { Built, Moved, Enabled, LeftTheCrowd, Crowd };
// The obstacle's near side ends up at z = 1 in all of the cases, as a box face or as the other
// capsule's front, so one stopping place, foot at z = 0.5, holds for the four that block.
class InTheWay : public Controller, public ::testing::WithParamInterface<Comes> {};

TEST_P(InTheWay, ACrowdWalkerStopsAtWhatComesIntoItsWayAfterItSetOff) {
    const Comes how = GetParam();
    Floor();
    CharacterController& walker = Walker({0, 0, 0});
    walker.inCrowd = true;
    // Its face comes up 0.75 m ahead of the walker: inside what it gathered.
    Collider* wall = nullptr;
    // Starts out at x = 8 to 12, well off the walker's line, and is brought into it later.
    if (how == Comes::Moved) wall = &Box("Wall", {10, 1.5f, 1.5f}, {4, 3, 1});
    if (how == Comes::Enabled) {
        wall = &Box("Wall", {0, 1.5f, 1.5f}, {4, 3, 1});
        // The wall already stands in its final place but must not count yet; only the enabling
        // comes later.
        wall->SetEnabled(false);
    }
    if (how == Comes::LeftTheCrowd || how == Comes::Crowd) {
        // The other capsule's front is at 1.5 - 0.5 = 1, level with the face of the box walls.
        CharacterController& other = Walker({0, 0, 1.5f});
        other.inCrowd = true;
        wall = &other;
    }
    // Hands the setup to the physics world before the first move, so that what happens later is a
    // real change and not part of the initial state.
    physics.SyncTransforms();
    float furthest = 0;
    // Takes the position right after Move and before the tick. A walker that entered the wall and
    // was pushed back out later would still be caught through furthest.
    auto walk = [&](int moves) {
        for (int i = 0; i < moves; ++i) {
            walker.Move({0, -0.3f, 0.05f});
            furthest = std::max(furthest, Foot(walker).z);
            Step();
        }
    };
    // Five moves of 0.05 m bring the foot to z = 0.25, which leaves another 0.25 m before contact.
    walk(5);  // under way, with what it gathered
    // Moving, enabling and leaving the crowd are not followed by a sync or a tick here, so the
    // next Move has to notice the change by itself. The Box helper does sync.
    switch (how) {
        case Comes::Built: Box("Wall", {0, 1.5f, 1.5f}, {4, 3, 1}); break;
        case Comes::Moved: wall->transform().SetPosition({0, 1.5f, 1.5f}); break;
        case Comes::Enabled: wall->SetEnabled(true); break;
        // The cast holds because in this case wall was set to the other walker above.
        case Comes::LeftTheCrowd: static_cast<CharacterController*>(wall)->inCrowd = false; break;
        case Comes::Crowd: break;
    }
    walk(60);  // 3 m: through the wall's face at z = 1 (the other's capsule) unless it stops
    if (how == Comes::Crowd) {
        // 0.25 m and 3 m add up to 3.25 m when nothing blocks, well past the other walker at z =
        // 1.5.
        EXPECT_GT(Foot(walker).z, 2.5f) << "crowd walkers pass each other";
    } else {
        // Contact is at 0.5, so this allows 0.02 m of overshoot at the worst moment, while the
        // check below allows a little more slack for where the walker ends.
        EXPECT_LT(furthest, 0.52f) << "not even for a moment inside";
        EXPECT_NEAR(Foot(walker).z, 0.5f, 0.06f);
    }
}
INSTANTIATE_TEST_SUITE_P(Ways, InTheWay,
                         ::testing::Values(Comes::Built, Comes::Moved, Comes::Enabled, Comes::LeftTheCrowd, Comes::Crowd));

// A walker that joins the crowd after another walker's list was gathered is on that list; when it
// goes (dies, is destroyed) the list must not keep it. Asan catches a freed object read here.
TEST_F(Controller, ACrowdWalkerForgetsAnotherThatJoinedTheCrowdAndWent) {
    Floor();
    // Both ways of going run in the same world, first disabling and then destroying, so each round
    // has to clear away its own walkers.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disabled");
        CharacterController& walker = Walker({0, 0, 0});
        walker.inCrowd = true;
        CharacterController& other = Walker({0, 0, 1.5f});
        physics.SyncTransforms();
        // There is no forward part: the move is made to gather the surroundings while the other
        // still counts as an obstacle. Setting inCrowd before this line would test a different
        // order of events.
        walker.Move({0, -0.3f, 0.0f});  // gathers the other, not yet in the crowd
        other.inCrowd = true;
        if (destroy) {
            // The object is gone from here on, so other must not be used again in this round.
            world.DestroyImmediate(other.object());
        } else {
            other.SetEnabled(false);
        }
        // 40 moves of 0.05 m make 2 m, enough to pass the spot at z = 1.5 where the other stood.
        // If it still blocked, the foot would stop near z = 0.5.
        for (int i = 0; i < 40; ++i) {
            walker.Move({0, -0.3f, 0.05f});
            Step();
        }
        EXPECT_GT(Foot(walker).z, 1.5f) << "nothing is left in its way";
        world.DestroyImmediate(walker.object());
        // In the other round this object has been destroyed already.
        if (!destroy) world.DestroyImmediate(other.object());
        Step();
    }
}

// The name also selects the starting place in the test, so renaming "sides" would change what that
// case does.
struct FlagCase {
    const char* name;
    Vec3 offset;
    uint32_t expected;
};

class Flags : public Controller, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(Flags, ReportTheSidesTouched) {
    Floor();
    // Its face is at 1.02 - 0.5 = 0.52, while the capsule's front is at 0.5 when the foot is at z
    // = 0.
    Box("Wall", {0, 1.5f, 1.02f}, {20, 3, 1});   // face 0.02 ahead of the capsule
    // The underside is at 2.55 - 0.5 = 2.05 above a head at 2. It covers z = -5 to -1, so a walker
    // at z = -3 is under it and one at the origin is not.
    Box("Ceiling", {0, 2.55f, -3}, {4, 1, 4});    // 0.05 above its head, behind the wall
    auto& cc = Walker({0, 0, -3});
    // Only this case needs the wall. No sync follows, so Move has to start from the transform's
    // new position.
    if (std::string(GetParam().name) == "sides") cc.transform().SetPosition({0, 0, 0});
    // Compares the whole set of bits, so a side reported by mistake fails as well. "sides" and
    // "nothing" have no downward part and must not report the floor they stand on.
    EXPECT_EQ(cc.Move(GetParam().offset), GetParam().expected);
    EXPECT_EQ(cc.collisionFlags(), GetParam().expected);
    // Grounded follows the last move alone: a sideways move along the floor leaves it false.
    EXPECT_EQ(cc.isGrounded(), (GetParam().expected & CollisionBelow) != 0);
}

INSTANTIATE_TEST_SUITE_P(Sides, Flags,
                         ::testing::Values(FlagCase{"below", {0, -0.2f, 0}, CollisionBelow},
                                           FlagCase{"sides", {0, 0, 0.3f}, CollisionSides},
                                           FlagCase{"above", {0, 0.3f, 0}, CollisionAbove},
                                           FlagCase{"nothing", {0.1f, 0, 0}, CollisionNone}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controller, CallsBackOncePerTouchedSurface) {
    auto& floor = Floor();
    auto& wall = Box("Wall", {0, 1.5f, 1.3f}, {20, 3, 1});  // face 0.3 ahead
    auto& cc = Walker({0, 0, 0});
    // Sits on the controller's own object, which is where the message has to arrive.
    HitProbe& probe = cc.object().AddComponent<HitProbe>();
    std::vector<ControllerColliderHit> called;
    cc.onColliderHit = [&](const ControllerColliderHit& h) { called.push_back(h); };

    // Reaches floor and wall in one move: 0.3 m down onto the floor, and 0.6 m ahead where only
    // 0.3 m is free.
    Vec3 offset{0.2f, -0.3f, 0.6f};
    uint32_t flags = cc.Move(offset);

    EXPECT_EQ(flags, static_cast<uint32_t>(CollisionBelow | CollisionSides));
    std::map<Collider*, int> count;
    for (auto& h : called) count[h.collider]++;
    // Counts by collider, because a sliding move can meet the same surface more than once and must
    // still report it a single time.
    EXPECT_EQ(count, (std::map<Collider*, int>{{&floor, 1}, {&wall, 1}}));
    ASSERT_EQ(probe.hits.size(), called.size());
    for (auto& h : called) {
        EXPECT_EQ(h.controller, &cc);
        EXPECT_EQ(h.object, &h.collider->object());
        // The direction reported is the one asked for, not the one left after sliding. The offset
        // is 0.7 long, so this is about (0.29, -0.43, 0.86) for both surfaces.
        EXPECT_NEAR(glm::length(h.moveDirection - glm::normalize(offset)), 0.0f, 1e-4f);
        if (h.collider == &floor) {
            EXPECT_NEAR(h.normal.y, 1.0f, 1e-3f);
            EXPECT_NEAR(h.point.y, 0.0f, 0.02f);
        } else {
            // The normal points from the wall back to the walker, and the contact lies on the face
            // at 1.3 - 0.5 = 0.8.
            EXPECT_NEAR(h.normal.z, -1.0f, 1e-3f);
            EXPECT_NEAR(h.point.z, 0.8f, 0.02f);
        }
    }
    // After sliding it stands against the wall, moved on sideways.
    EXPECT_NEAR(Foot(cc).z, 0.3f, 0.03f);
    // The wall's normal has no x part, so the 0.2 m asked sideways arrives in full although z was
    // cut from 0.6 to 0.3.
    EXPECT_NEAR(Foot(cc).x, 0.2f, 0.03f);
}

struct SlopeCase {
    float degrees;
    bool walksUp;
};

TEST_F(Controller, ACallbackMayDestroyTheController) {
    Floor();
    auto& cc = Walker({0, 0, 0});
    // Tells afterwards whether the object still exists; the reference cc cannot be used for that
    // once the callback has run.
    Ref<SceneObject> obj(cc.object());
    // Destroys the controller while its own Move is still running. Move must therefore finish, and
    // return its flags, without touching the controller after the call.
    cc.onColliderHit = [&](const ControllerColliderHit& h) { world.DestroyImmediate(h.controller->object()); };
    EXPECT_EQ(cc.Move({0, -0.1f, 0}), static_cast<uint32_t>(CollisionBelow));
    EXPECT_FALSE(obj);
}

// A ramp whose surface starts at foot height at z = 1.5 and rises along +z.
class Slopes : public Controller, public ::testing::WithParamInterface<SlopeCase> {};

TEST_P(Slopes, WalkUpOnlySlopesWithinTheLimit) {
    Floor();
    float th = glm::radians(GetParam().degrees);
    // The ramp's surface normal and its uphill direction. At 20° they are about (0, 0.94, -0.34)
    // and (0, 0.34, 0.94).
    Vec3 n(0, std::cos(th), -std::sin(th)), along(0, std::sin(th), std::cos(th));
    Vec3 start(0, 0, 1.5f);
    // From the start of the surface, half the thickness inward and half the length uphill give the
    // box's centre. The angle is negative because a positive turn about +x would tip the +z end
    // down.
    Box("Ramp", start - n * 0.5f + along * 10.0f, {10, 1, 20}, 0, AngleAxisDegrees(-GetParam().degrees, {1, 0, 0}));
    auto& cc = Walker({0, 0, 0});
    cc.slopeLimit = 45;
    Walk(cc, {0, 0, 1}, 60);
    if (GetParam().walksUp) {
        // 6 m of walking reaches z = 6 at best, where the 20° ramp is 4.5 × tan 20° = 1.64 m high,
        // so the gentlest case has little to spare.
        EXPECT_GT(Foot(cc).y, 1.5f);
        EXPECT_TRUE(cc.isGrounded());
    } else {
        // Staying below the step offset shows that the walker did not use its step-up to climb,
        // step by step, a slope it may not walk.
        EXPECT_LT(Foot(cc).y, cc.stepOffset);
        EXPECT_LT(Foot(cc).z, 1.6f);
    }
}

INSTANTIATE_TEST_SUITE_P(Angles, Slopes,
                         ::testing::Values(SlopeCase{20, true}, SlopeCase{35, true}, SlopeCase{55, false},
                                           SlopeCase{70, false}),
                         [](const auto& info) { return "deg" + std::to_string(int(info.param.degrees)); });

TEST_F(Controller, WalksAcrossRollingTerrainWithoutCatchingOnItsCreases) {
    // The terrain extends from its object's position, so this offset puts the world origin in the
    // middle, at sample 50 of 0 to 100.
    SceneObject& ground = Object("Hills", {-50, 0, -50});
    auto& terrain = ground.AddComponent<Terrain>();
    terrain.size = {100, 4, 100};
    const int res = 101;  // a sample per metre; hills 2 m high, 12 m apart: slopes up to about 28°
    std::vector<float> h(res * res);
    // Samples are stored row by row along z. They are fractions of size.y: the values lie between
    // 0 and 1 and become 0 to 4 m.
    for (int z = 0; z < res; ++z)
        for (int x = 0; x < res; ++x)
            h[z * res + x] = 0.5f + 0.25f * std::sin(x * 0.52f) + 0.25f * std::cos(z * 0.37f);
    terrain.SetHeights(res, h);
    // The terrain was added without a fixture helper that syncs, so it has to be handed over
    // before anything walks on it.
    physics.SyncTransforms();
    // Along x, along z and diagonally, so the walker meets the edges between terrain cells from
    // different directions.
    for (Vec3 dir : {Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(-1, 0, 1)}) {
        auto& cc = Walker({0, terrain.SampleHeight({0, 0, 0}) + 0.05f, 0});
        Walk(cc, dir, 150);  // 15 m
        // Removes the height and leaves the horizontal way, which works because the walk starts at
        // x = z = 0.
        Vec3 moved = Foot(cc) - Vec3(0, Foot(cc).y, 0);
        EXPECT_GT(glm::dot(moved, glm::normalize(dir)), 14.0f) << dir.x << "," << dir.z;
        EXPECT_TRUE(cc.isGrounded());
        // On a slope the round bottom touches beside the foot point, which then hangs above the
        // ground by radius × (1 / cos - 1): about 0.07 m at 28°. The tolerance has to cover that.
        EXPECT_NEAR(Foot(cc).y, terrain.SampleHeight(Foot(cc)), 0.1f);
        // Clears the starting place for the next direction, which begins at the same spot.
        world.DestroyImmediate(cc.object());
    }
}

TEST_F(Controller, StopsAtTerrainTooSteepToWalkUp) {
    // Sample 25 lies at x = -20 + 25 = 5, where the rise begins. One sample further the value is
    // 0.1, or 2 m with a size.y of 20.
    SceneObject& ground = Object("Cliff", {-20, 0, -20});
    auto& terrain = ground.AddComponent<Terrain>();
    terrain.size = {40, 20, 40};
    const int res = 41;  // a sample per metre; flat, then rising 2 m per metre (63°) from x = 5
    std::vector<float> h(res * res);
    for (int z = 0; z < res; ++z)
        for (int x = 0; x < res; ++x) h[z * res + x] = std::max(0, x - 25) * 2.0f / 20.0f;
    terrain.SetHeights(res, h);
    physics.SyncTransforms();
    auto& cc = Walker({0, 0.02f, 0});
    Walk(cc, {1, 0, 0}, 100);  // 10 m asked
    EXPECT_GT(Foot(cc).x, 4.0f);
    // The capsule touches the slope before its foot gets there: resting on the flat it meets a 63°
    // slope 0.5 × tan 31.7° = 0.31 m early, near x = 4.69.
    EXPECT_LT(Foot(cc).x, 5.5f);
    EXPECT_LT(Foot(cc).y, 1.0f);
    EXPECT_NEAR(Foot(cc).z, 0.0f, 0.05f);
}

TEST_F(Controller, ReportsVelocityAndGroundedState) {
    Floor();
    auto& cc = Walker({0, 0, 0});
    Walk(cc, {0, 0, 1}, 5);
    EXPECT_TRUE(cc.isGrounded());
    EXPECT_NEAR(cc.velocity().z, 0.1f / world.clock().fixedDeltaTime(), 0.01f);
    // Velocity comes from the way really made: the moves asked for 0.3 m down, but the floor
    // allowed none of it.
    EXPECT_NEAR(cc.velocity().y, 0.0f, 0.01f);
    cc.Move({0, 1.0f, 0});  // up into the air
    EXPECT_FALSE(cc.isGrounded());
}

TEST_F(Controller, IgnoresItsOwnHierarchyAndIsSeenByQueries) {
    Floor();
    auto& cc = Walker({0, 0, 0});
    SceneObject& zone = world.CreateObject("HitZone", &cc.object());
    // The box reaches to z = 0.55, 0.05 m beyond the capsule's front, so a controller that did not
    // ignore its own children would run into it.
    zone.transform().SetLocalPosition({0, 1, 0.3f});
    zone.AddComponent<BoxCollider>().size = {0.5f, 0.5f, 0.5f};
    Walk(cc, {0, 0, 1}, 10);
    EXPECT_NEAR(Foot(cc).z, 1.0f, 0.02f);

    RaycastHit hit;
    // The ray passes at y = 0.5, below the hit zone that starts at y = 0.75, so the capsule is
    // what it meets.
    ASSERT_TRUE(physics.Raycast({-5, 0.5f, Foot(cc).z}, {1, 0, 0}, hit, 10));
    EXPECT_EQ(hit.collider, &cc);
}

TEST_F(Controller, DisabledDoesNotMoveAndLeavesTheWorld) {
    Floor();
    auto& cc = Walker({0, 0, 0});
    cc.SetEnabled(false);
    // Without the disabling this way is free, as the same move shows at the end of the test.
    EXPECT_EQ(cc.Move({0, 0, 1}), static_cast<uint32_t>(CollisionNone));
    EXPECT_EQ(Foot(cc), Vec3(0, 0, 0));
    // At y = 1 the ray passes above the floor and through the place of the capsule, so a hit could
    // only come from the controller.
    EXPECT_FALSE(physics.Raycast({-5, 1, 0}, {1, 0, 0}, 10));
    cc.SetEnabled(true);
    cc.Move({0, 0, 1});
    EXPECT_NEAR(Foot(cc).z, 1.0f, 1e-3f);
}

TEST_F(Controller, IsPushedOutOfSomethingPlacedInsideIt) {
    Floor();
    auto& cc = Walker({0, 0, 0});
    // Its near face is at 0.7 - 0.25 = 0.45, inside a capsule that reaches to x = 0.5.
    Box("Crate", {0.7f, 1, 0}, {0.5f, 0.5f, 0.5f});  // overlaps the capsule's side by 0.05
    // Nothing is asked along x, so the sideways shift checked below comes from the push out of the
    // crate alone.
    cc.Move({0, -0.1f, 0});
    EXPECT_LT(Foot(cc).x, -0.04f);
    EXPECT_NEAR(Foot(cc).y, 0.0f, 0.03f);
}

}  // namespace
}  // namespace vantor::physics::testing

