// Vehicles: who sits where on every peer, driving over the car's own wheels, running into
// things, and the rules behind them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/templates.h"
#include "game/characters/apply_food.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_package.h"
#include "game/register.h"
#include "game/vehicles/car_control.h"
#include "game/vehicles/vehicle.h"
#include "game/vehicles/vehicle_rules.h"
#include "net/testing/test_session.h"
#include "physics/character_controller.h"
#include "physics/collider.h"
#include "physics/rigidbody.h"
#include "physics/wheel_collider.h"

namespace vantor::game {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;
using net::testing::TestSession;

// ---- rules ------------------------------------------------------------------------------------

TEST(VehicleRules, SeatDataText) {
    // Each seat is written as its occupant's net id followed by a comma. An empty seat leaves its
    // field blank, so two seats with only the second taken read ",7,".
    EXPECT_EQ(vehicle::SeatsText({"", "7"}), ",7,");
    EXPECT_EQ(vehicle::SeatsText({"12", "", ""}), "12,,,");
    struct Case {
        const char* text;
        size_t seats;
        std::optional<std::vector<std::string>> want;
    } cases[] = {
        {",7,", 2, std::vector<std::string>{"", "7"}},
        {"12,,,", 3, std::vector<std::string>{"12", "", ""}},
        {"12", 3, std::nullopt},  // fewer fields than seats: ignored
        {"", 1, std::vector<std::string>{""}},
        {"1,2,3,4,", 2, std::vector<std::string>{"1", "2"}},
    };
    // The number of seats decides how much is read: "1,2,3,4," for two seats keeps the first two
    // fields. "12" for three seats has too few and gives nullopt, so a caller can tell unusable
    // text from a car with empty seats.
    for (const Case& c : cases) EXPECT_EQ(vehicle::ReadSeatsText(c.text, c.seats), c.want) << c.text;
    // The result is an index, so 0 is a real seat and only -1 means the car is full.
    EXPECT_EQ(vehicle::FirstFreeSeat({"3", "", ""}), 1);
    EXPECT_EQ(vehicle::FirstFreeSeat({"3", "4"}), -1);
}

TEST(VehicleRules, PassengerIdsAreWholeNetIds) {
    EXPECT_EQ(vehicle::ParseNetId("7"), 7u);
    EXPECT_EQ(vehicle::ParseNetId("4294967295"), 4294967295u);
    // Only plain digits pass: signs, spaces, hex and fractions fail, and so does 0. 4294967295 is
    // the largest 32-bit value, so 4294967296 must be refused rather than wrap round to 0.
    for (const char* bad : {"", "0", "-1", "+7", "7 ", "0x10", "4294967296", "99999999999", "1.5"})
        EXPECT_FALSE(vehicle::ParseNetId(bad).has_value()) << bad;
}

TEST(VehicleRules, TorqueOnlyOnTheDrivenWheelsAndNoneAboveTopSpeed) {
    struct Case {
        MortorType type;
        float speed;
        bool started;
        vehicle::WheelTorques want;
    } cases[] = {
        {MortorType::Rear, 50, true, {0, 0, 100, 100}},
        {MortorType::Front, 50, true, {100, 100, 0, 0}},
        {MortorType::FourWheel, 50, true, {100, 100, 100, 100}},
        {MortorType::Front, 150, true, {100, 100, 0, 0}},  // at the top speed still drives
        {MortorType::Front, 151, true, {0, 0, 0, 0}},
        {MortorType::FourWheel, 10, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The expected 100 equals 600 / 3 * 0.5. Four-wheel drive puts the full 100 on each wheel
        // instead of sharing it out, and a car that is not started gets none even at a low speed.
        const vehicle::WheelTorques t = vehicle::DriveTorques(c.type, 600, 3, 0.5f, c.speed, 150, c.started);
        EXPECT_FLOAT_EQ(t.fl, c.want.fl);
        EXPECT_FLOAT_EQ(t.fr, c.want.fr);
        EXPECT_FLOAT_EQ(t.rl, c.want.rl);
        EXPECT_FLOAT_EQ(t.rr, c.want.rr);
    }
    // The factor times the speed, made a whole number: 2 * 20.9 = 41.8 gives 41.
    EXPECT_EQ(vehicle::ClashDamage(2, 20.0f), 40);
    EXPECT_EQ(vehicle::ClashDamage(2, 20.9f), 41);  // cut, not rounded
    // Gears: up once the engine races, down once it idles.
    const std::vector<float> gears = {4.3f, 2.5f, 1.7f};
    // Gears count from 0. 3100 lies above the upper limit of 3000 and moves gear 0 up to 1, 900
    // lies below the lower limit of 1000 and moves gear 2 down to 1, and 2000 lies between and
    // changes nothing.
    EXPECT_EQ(vehicle::ShiftGear(0, 3100, 1000, gears, 3000, 1000), 1);
    EXPECT_EQ(vehicle::ShiftGear(2, 900, 500, gears, 3000, 1000), 1);
    EXPECT_EQ(vehicle::ShiftGear(1, 2000, 800, gears, 3000, 1000), 1);
    // The tank stays between 0 and its size: 90 + 100 stops at 100, a negative refill adds
    // nothing, and a burn larger than the 1 unit left ends at 0.
    EXPECT_FLOAT_EQ(vehicle::Refilled(90, 100, 100), 100);
    EXPECT_FLOAT_EQ(vehicle::Refilled(10, -5, 100), 10);
    EXPECT_FLOAT_EQ(vehicle::FuelAfter(1, 1, 10, 0.5f), 0);
}

// ---- on every peer ------------------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string and no error, so a wrong path shows only
    // later, in whatever uses the text.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Handed to the session as its setup. The pickup is the shipped asset, so editing that file can
// break numbers expected below, such as its two seats and 60 fuel.
void DefineRiderAndCar(World& w) {
    // DestroyOnDead is false so that a dead rider's object stays and can still be looked up on
    // each peer.
    w.templates().Define("t/rider", R"({"name": "Rider", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0], "height": 2, "radius": 0.4},
        {"type": "CharacterSystem", "DestroyOnDead": false}, {"type": "CharacterDriver"}]})");
    w.templates().Define("vehicles/pickup", ReadFile(std::string(VANTOR_ASSETS_DIR) + "/templates/vehicles/pickup.json"));
    SceneObject& ground = w.CreateObject("Ground");
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<physics::BoxCollider>().size = {400, 1, 400};
}

// Two clients and a host share one car that the host spawns. Tests act through a peer's own world
// and player, tick the session so that messages travel, and then compare the copies on the peers.
struct Drivers : ::testing::Test {
    TestSession s{.clients = 2, .playerTemplate = "t/rider", .spawnable = {"vehicles/pickup"}, .setup = DefineRiderAndCar};
    TestObject car;

    void SetUp() override {
        RegisterGameTypes();
        s.Start();
        World::Scope scope(s.host().world());
        car = s.host().Spawn("vehicles/pickup", {6, 0, 0});
        // The ticks let the car reach the clients, since Enter looks up the asking peer's own copy
        // of it.
        s.TickAll(30);
    }
    CharacterDriver* Driver(TestPeer& p) { return p.Player().Get<CharacterDriver>(); }
    // The peer's player asks for a seat in the car, as the interaction does.
    void Enter(TestPeer& p) {
        // This only asks. The server gives the seat, so callers tick the session before they look
        // at the result.
        World::Scope scope(p.world());
        Driver(p)->PickupCarCallback(p.Find(car).Get<Vehicle>());
    }
    std::string SeatText(TestPeer& p) { return p.Find(car).Get<Vehicle>()->SeatsData.get(); }
    std::string Id(TestPeer& p) { return std::to_string(p.Player().netId()); }
};

TEST_F(Drivers, FirstGetsSeatZeroSecondSeatOneAndAThirdIsRefusedEverywhere) {
    TestPeer& a = s.client(0);
    TestPeer& b = s.client(1);
    TestPeer& c = s.host();
    Enter(a);
    // The ticks between the requests settle their order: a is seated before b asks, which makes
    // the expected text a's id, then b's.
    s.TickAll(5);
    Enter(b);
    s.TickAll(5);
    // The third player is the host's, yet the log watched is client a's: the answer that no seat
    // is open reaches other peers as well.
    LogCapture thirdLog(a.world());
    Enter(c);
    s.TickAll(5);
    const std::string want = Id(a) + "," + Id(b) + ",";
    for (TestPeer* p : s.peers()) {
        SCOPED_TRACE(p->world().name());
        auto* v = p->Find(car).Get<Vehicle>();
        EXPECT_EQ(v->SeatsData.get(), want);
        // Find gives the copy of an object in p's world. Each peer has its own objects, so a
        // passenger is compared with that same peer's copy of the player.
        EXPECT_EQ(v->Seats[0]->passenger.get(), p->Find(a.Player()).Get<CharacterDriver>());
        EXPECT_EQ(v->Seats[1]->passenger.get(), p->Find(b.Player()).Get<CharacterDriver>());
        EXPECT_EQ(&p->Find(a.Player())->transform().parent()->object(), &v->Seats[0]->object());
        auto* third = p->Find(c.Player()).Get<CharacterDriver>();
        EXPECT_FALSE(third->IsSeated());
        EXPECT_EQ(p->Find(c.Player())->transform().parent(), nullptr);
    }
    EXPECT_TRUE(thirdLog.Contains("callback : Find open seat = -1"));
    // A player who joins later finds them seated from the seat text alone.
    TestPeer& late = s.AddClient();
    s.TickAll(5);
    {
        auto* v = late.Find(car).Get<Vehicle>();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->SeatsData.get(), want);
        EXPECT_EQ(v->Seats[1]->passenger.get(), late.Find(b.Player()).Get<CharacterDriver>());
        EXPECT_TRUE(late.Find(b.Player())->transform().IsChildOf(v->Seats[1]->transform()));
    }

    // Input from the passenger seat does not drive.
    for (int i = 0; i < 20; ++i) {
        {
            World::Scope scope(b.world());
            Driver(b)->Drive({0, 1}, false);
        }
        s.TickAll(1);
    }
    // The driver in seat 0 has sent no input, so incontrol could only have been set by b's calls.
    EXPECT_FALSE(s.host().Find(car).Get<Vehicle>()->incontrol);

    // Leaving frees the seat everywhere and puts the character back on its own feet; F also
    // interacts in the same frame, and the car just left does not take it back.
    {
        World::Scope scope(a.world());
        Driver(a)->OutVehicle();
        Driver(a)->Command(&CharacterDriver::CmdRequstToGetCar, car.netId());
    }
    LogCapture audit(s.host().world());
    s.TickAll(5);
    // The message after << is built only when the check fails, and then at least one line was
    // captured, so front() is never called on an empty list.
    EXPECT_FALSE(audit.Contains("refused")) << audit.lines().front();
    for (TestPeer* p : s.peers()) {
        // b keeps seat 1: the freed seat leaves a blank field in front and nobody moves up.
        EXPECT_EQ(SeatText(*p), "," + Id(b) + ",") << p->world().name();
        EXPECT_EQ(p->Find(a.Player())->transform().parent(), nullptr) << p->world().name();
        EXPECT_TRUE(p->Find(a.Player()).Get<physics::CharacterController>()->enabled()) << p->world().name();
    }

    // A passenger who leaves the game frees the seat too.
    {
        World::Scope scope(s.host().world());
        // Only b's player object is destroyed. Its peer stays in the session and must see the
        // empty seats too.
        net::NetworkDestroy(*s.host().Find(b.Player()).get());
    }
    s.TickAll(5);
    for (TestPeer* p : s.peers()) EXPECT_EQ(SeatText(*p), ",,") << p->world().name();
}

TEST_F(Drivers, ACarRollsOnAfterItsDriverLeavesAndANewDriverTakesOver) {
    TestPeer& a = s.client(0);
    TestPeer& host = s.host();
    auto* onHost = host.Find(car).Get<CarControl>();
    auto* body = host.Find(car).Get<physics::Rigidbody>();
    Enter(a);
    s.TickAll(5);
    // Gives the input again before each tick, in a scope that ends before TickAll, because the
    // tick runs the worlds of all peers and not just p's.
    auto drive = [&](TestPeer& p, int frames, Vec2 input) {
        for (int i = 0; i < frames; ++i) {
            {
                World::Scope scope(p.world());
                Driver(p)->Drive(input, false);
            }
            s.TickAll(1);
        }
    };
    const Vec3 start = host.Find(car)->transform().position();
    drive(a, 150, {0, 1});
    // Rear drive: torque on the rear wheels only.
    EXPECT_GT(onHost->Wheel_RL->motorTorque, 0);
    EXPECT_GT(onHost->Wheel_RR->motorTorque, 0);
    EXPECT_EQ(onHost->Wheel_FL->motorTorque, 0);
    EXPECT_EQ(onHost->Wheel_FR->motorTorque, 0);
    const float fast = glm::length(body->velocity());
    EXPECT_GT(fast, 4.0f);
    const Vec3 whenLeft = host.Find(car)->transform().position();
    EXPECT_GT(glm::distance(start, whenLeft), 5.0f);
    // Its copies follow, and the driver rides along.
    EXPECT_LT(glm::distance(a.Find(car)->transform().position(), whenLeft), 1.0f);
    EXPECT_LT(glm::distance(a.Player()->transform().position(), whenLeft), 2.5f);

    {
        World::Scope scope(a.world());
        Driver(a)->OutVehicle();
    }
    s.TickAll(1);
    // Looking after a single tick catches a car that stops the moment its seat empties; the 30
    // ticks after it show that the car keeps moving.
    EXPECT_GT(glm::length(body->velocity()), fast * 0.5f) << "stopped dead when the driver left";
    s.TickAll(30);
    const Vec3 rolled = host.Find(car)->transform().position();
    EXPECT_GT(glm::distance(whenLeft, rolled), 1.0f) << "did not roll on";
    // The last input must not outlive the driver: torque left on the wheels would keep an empty
    // car driving.
    EXPECT_EQ(onHost->Wheel_RL->motorTorque, 0);

    // The host's own player walks up, takes the wheel and drives on.
    {
        World::Scope scope(host.world());
        host.Player()->transform().SetPosition(rolled + Vec3(3, 0, 0));
    }
    Enter(host);
    s.TickAll(3);
    // The text shows both halves of the change: a's seat was freed and the host's player got seat
    // 0. The driving below means nothing without that, hence ASSERT.
    ASSERT_EQ(SeatText(host), Id(host) + ",,");
    drive(host, 150, {0, 1});
    EXPECT_GT(glm::distance(rolled, host.Find(car)->transform().position()), 4.0f);
    EXPECT_GT(onHost->Wheel_RR->motorTorque, 0);
    // Full lock at speed: the front wheels turn, the car turns and stays on its wheels.
    const Vec3 heading = host.Find(car)->transform().forward();
    drive(host, 100, {1, 1});
    EXPECT_FLOAT_EQ(onHost->Wheel_FL->steerAngle, 25.0f);
    EXPECT_FLOAT_EQ(onHost->Wheel_RL->steerAngle, 0.0f);
    EXPECT_GT(AngleDegrees(heading, host.Find(car)->transform().forward()), 20.0f);
    // An up vector with y above 0.9 leans less than about 26 degrees.
    EXPECT_GT(host.Find(car)->transform().up().y, 0.9f);
    // Above the top speed the engine gives nothing.
    onHost->maxSpeed = 1.0f;
    // The limit is lowered below the speed the car already has, so there is no need to drive up to
    // it. The torque is read after two frames, before the car can roll out.
    drive(host, 2, {0, 1});
    for (physics::WheelCollider* w : onHost->Wheels()) EXPECT_EQ(w->motorTorque, 0);
}

// Records what reaches a thing directly.
class DirectHits : public Component {
    VANTOR_COMPONENT(DirectHits, Component)
public:
    std::vector<DamagePackage> hits;
    void DirectDamage(const DamagePackage& p) { hits.push_back(p); }
    static void Reflect(Reflector<DirectHits>& r) { r.message("DirectDamage", &DirectHits::DirectDamage); }
};

TEST_F(Drivers, RunningIntoSomeoneAtTwentyHurtsFortyCreditedToTheDriver) {
    TypeOf<DirectHits>();
    TestPeer& a = s.client(0);
    TestPeer& host = s.host();
    Enter(a);
    s.TickAll(5);
    TestObject victim = s.client(1).Player();
    auto* target = host.Find(victim).Get<CharacterSystem>();
    // Sits on the host's copy of the victim, where the crash is worked out. It keeps each package
    // with its credit, while HP shows only the sum.
    auto& seen = host.Find(victim)->AddComponent<DirectHits>();
    auto* body = host.Find(car).Get<physics::Rigidbody>();
    auto* bumper = host.Find(car)->transform().Find("DamageTrigger")->object().GetComponent<CarDamage>();
    ASSERT_NE(bumper, nullptr);
    EXPECT_EQ(bumper->ClashDamage, 2);
    {
        World::Scope scope(host.world());
        body->SetVelocity({0, 0, 20});
        // The trigger is called by hand with no tick since the velocity was set, so the speed is
        // exactly 20 and the damage 2 * 20 = 40.
        bumper->OnTriggerEnter(host.Find(victim).Get<physics::CharacterController>());
        // Its own passenger and other triggers are not run into.
        bumper->OnTriggerEnter(host.Find(a.Player()).Get<physics::CharacterController>());
        // Standing still it hurts nobody.
        body->SetVelocity({0, 0, 0});
        bumper->OnTriggerEnter(host.Find(victim).Get<physics::CharacterController>());
    }
    ASSERT_EQ(seen.hits.size(), 1u);
    EXPECT_EQ(seen.hits[0].Damage, 40);
    EXPECT_EQ(seen.hits[0].ID, Id(a));
    EXPECT_EQ(seen.hits[0].Team, "car");
    EXPECT_EQ(target->HP.get(), 60);
    EXPECT_EQ(target->LastHitByID.get(), Id(a));
    s.TickAll(3);
    EXPECT_EQ(s.client(1).Player().Get<CharacterSystem>()->HP.get(), 60);
    EXPECT_EQ(host.Find(a.Player()).Get<CharacterSystem>()->HP.get(), 100);
}

TEST_F(Drivers, ADeadPassengerFreesTheSeat) {
    TestPeer& a = s.client(0);
    TestPeer& b = s.client(1);
    Enter(a);
    s.TickAll(5);
    Enter(b);
    s.TickAll(5);
    {
        World::Scope scope(s.host().world());
        s.host().Find(b.Player()).Get<CharacterSystem>()->ApplyDamage(500, {0, 0, 1}, "", "");
    }
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        SCOPED_TRACE(p->world().name());
        EXPECT_EQ(SeatText(*p), Id(a) + ",,");
        EXPECT_FALSE(p->Find(b.Player()).Get<CharacterDriver>()->IsSeated());
        EXPECT_EQ(p->Find(b.Player())->transform().parent(), nullptr);
        EXPECT_EQ(p->Find(car).Get<Vehicle>()->FindOpenSeatID(), 1);
    }

    // A wrecked car lets its driver out on every peer before it goes.
    {
        World::Scope scope(s.host().world());
        s.host().Find(car).Get<Vehicle>()->ApplyDamage(500, {0, 0, 1}, "", "");
    }
    s.TickAll(5);
    for (TestPeer* p : s.peers()) {
        SCOPED_TRACE(p->world().name());
        EXPECT_FALSE(p->Find(a.Player()).Get<CharacterDriver>()->IsSeated());
        EXPECT_EQ(p->Find(a.Player())->transform().parent(), nullptr);
        // A seated driver is a child of the car's seat, so it would be hidden or destroyed
        // together with the car if it were not let out first.
        EXPECT_TRUE(p->Find(a.Player())->activeInHierarchy());
    }
    s.TickAll(300);  // gone after its delay; the driver stays
    for (TestPeer* p : s.peers()) {
        EXPECT_FALSE(p->Find(car)) << p->world().name();
        EXPECT_TRUE(p->Find(a.Player())) << p->world().name();
    }
}

TEST_F(Drivers, SeatRequestsTheServerRefuses) {
    TestPeer& a = s.client(0);
    // Sends the command straight to the server, past the client's own pickup code, so the refusals
    // below come from the server's checks.
    auto ask = [&](uint32_t carid) {
        World::Scope scope(a.world());
        Driver(a)->Command(&CharacterDriver::CmdRequstToGetCar, carid);
    };
    LogCapture audit(s.host().world());
    TestObject far;
    {
        World::Scope scope(s.host().world());
        far = s.host().Spawn("vehicles/pickup", {60, 0, 0});
    }
    s.TickAll(20);
    ask(far.netId());
    ask(987654);  // no such object: nothing
    s.TickAll(5);
    EXPECT_TRUE(audit.Contains("the vehicle is out of reach"));
    EXPECT_EQ(SeatText(s.host()), ",,");
    Enter(a);
    s.TickAll(5);
    // A seat is still free in this car, so without the check a would take both and its id would
    // appear twice in the text.
    ask(car.netId());  // seated already
    s.TickAll(5);
    EXPECT_TRUE(audit.Contains("the character is seated already"));
    EXPECT_EQ(SeatText(s.host()), Id(a) + ",,");
}

TEST_F(Drivers, AFuelCanUsedBesideTheCarFillsItsTankOnTheServer) {
    TestPeer& a = s.client(0);
    auto* tank = s.host().Find(car).Get<Car>();
    // The sums below start here: 60 + 30 = 90, and another 30 would make 120 but stops at 100.
    ASSERT_FLOAT_EQ(tank->Fuel.get(), 60.0f);
    auto use = [&](float amount) {
        World::Scope scope(a.world());
        SceneObject& effect = a.world().CreateObject("FuelEffect");
        effect.transform().SetPosition(a.Find(car)->transform().position() + Vec3(1, 1, 0));
        auto& f = effect.AddComponent<FuelApplying>();
        f.FuelPlus = amount;
        f.MinDistance = 3.0f;
    };
    auto standAt = [&](const Vec3& p) {
        // The player is moved on the client and on the host alike, so that both agree on where it
        // stands when the host judges its reach.
        for (TestPeer* peer : {&a, &s.host()}) {
            World::Scope scope(peer->world());
            peer->Find(a.Player())->transform().SetPosition(p);
        }
    };
    standAt({4, 0, 0});
    use(30);
    s.TickAll(5);
    EXPECT_FLOAT_EQ(tank->Fuel.get(), 90.0f);
    use(30);  // never above the tank
    s.TickAll(5);
    EXPECT_FLOAT_EQ(tank->Fuel.get(), 100.0f);
    EXPECT_FLOAT_EQ(a.Find(car).Get<Car>()->Fuel.get(), 100.0f);

    // What a client may not ask for.
    tank->Fuel = 10.0f;
    // The tank now holds 10, far from full, so a refill let through would change the value instead
    // of being lost at the cap.
    LogCapture audit(s.host().world());
    struct Case {
        float amount;
        Vec3 at;
        const char* why;
    } cases[] = {
        {-5, {4, 0, 0}, "the amount is not a refill"},
        {std::nanf(""), {4, 0, 0}, nullptr},  // the wire refuses it before the handler
        {1000, {4, 0, 0}, "the amount is not a refill"},
        {30, {40, 0, 0}, "the car is out of reach"},
    };
    for (const Case& c : cases) {
        standAt(c.at);
        {
            World::Scope scope(a.world());
            Driver(a)->Refuel(*a.Find(car).Get<Vehicle>(), c.amount);
        }
        s.TickAll(3);
        // The NaN case has no log line to look for and checks only the fuel. EXPECT_FLOAT_EQ would
        // also fail if the tank itself became NaN.
        if (c.why) {
            EXPECT_TRUE(audit.Contains(c.why)) << c.amount;
        }
        EXPECT_FLOAT_EQ(tank->Fuel.get(), 10.0f) << c.amount;
        // Two cases expect the same reason, so the log is emptied to keep one case's line from
        // satisfying the next.
        audit.Clear();
    }

    // Refused requests take from the connection's refusal budget: a flood of them closes it,
    // written as a few lines rather than one each.
    const size_t peers = s.host().session().connections().size();
    // The last case left the player out of reach. It is brought back so that the flood is refused
    // for its amount.
    standAt({4, 0, 0});
    {
        World::Scope scope(a.world());
        for (int i = 0; i < 100; ++i) Driver(a)->Refuel(*a.Find(car).Get<Vehicle>(), -5);
    }
    s.TickAll(10);
    EXPECT_EQ(s.host().session().connections().size(), peers - 1);
    EXPECT_TRUE(audit.Contains("closed after"));
    EXPECT_LT(audit.Count("CmdRefuel for"), 30u);
    EXPECT_FLOAT_EQ(tank->Fuel.get(), 10.0f);
}

TEST_F(Drivers, AnEmptyTankGivesNoThrottle) {
    TestPeer& a = s.client(0);
    {
        World::Scope scope(s.host().world());
        s.host().Find(car).Get<Car>()->Fuel = 0.0f;
    }
    Enter(a);
    s.TickAll(5);
    const Vec3 start = s.host().Find(car)->transform().position();
    for (int i = 0; i < 50; ++i) {
        {
            World::Scope scope(a.world());
            Driver(a)->Drive({0, 1}, false);
        }
        s.TickAll(1);
    }
    // The 0.2 leaves room for small movements of the body on its wheels; the torque below shows
    // that the engine added nothing.
    EXPECT_LT(glm::distance(start, s.host().Find(car)->transform().position()), 0.2f);
    for (physics::WheelCollider* w : s.host().Find(car).Get<CarControl>()->Wheels()) EXPECT_EQ(w->motorTorque, 0);
}

}  // namespace
}  // namespace vantor::game
