// Driving over real sockets: a scripted client gets into the pickup, drives it down the road
// and brakes; the other client sees the car and its driver go and stop.
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

struct Pose {
    double x = 0, z = 0;
    std::string seats;
};

// The pickup's "vehicle" lines of one log.
std::vector<Pose> PickupTrack(const std::string& log) {
    static const std::regex line(R"re(vehicle "Pickup" net \d+ at \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\) hp -?\d+ seats "([^"]*)")re");
    std::vector<Pose> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[1].str()), std::stod((*it)[3].str()), (*it)[4].str()});
    return out;
}

double Between(const Pose& a, const Pose& b) { return std::hypot(a.x - b.x, a.z - b.z); }

struct VehiclesEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("roadyard"); }
};

TEST_F(VehiclesEndToEnd, AClientDrivesThePickupFiftyMetresAndTheOtherSeesItGoAndStop) {
    App ann, bob;
    Play(ann, "Ann",
         Script("drive", "wait scene roadyard\nwait 2\nsend tag:Player FaceTowards Cab\nwait frames 2\ntap f\n"
                         "wait 1\nlog driving\naxis Vertical 1\nwait 9.5\naxis Vertical off\nbutton Jump down\n"
                         "wait 3\nbutton Jump up\nlog stopped\nwait 3\nquit\n"),
         "ann");
    // Bob joins once Ann stands on the spawn point, so he steps aside from it, away from the car.
    ASSERT_FALSE(ann.WaitFor(std::regex("characters: .*\"Ann\" id \\S+ mine"), 30).empty()) << ann.Output();
    Play(bob, "Bob", Script("watch", "wait scene roadyard\nwait 19\nquit\n"), "bob");
    ASSERT_TRUE(ann.Exited(90)) << ann.Output();
    ASSERT_TRUE(bob.Exited(90)) << bob.Output();
    const std::string a = ann.Output(), b = bob.Output(), s = server.Output();
    EXPECT_EQ(ann.status, 0) << a;
    EXPECT_EQ(bob.status, 0) << b;
    EXPECT_NE(a.find("callback : Find open seat = 0"), std::string::npos) << a;

    // Bob sees the car go at least 50 m with Ann in the driver's seat, then stand still.
    const std::vector<Pose> car = PickupTrack(b);
    ASSERT_GE(car.size(), 6u) << b;
    EXPECT_GT(Between(car.front(), car.back()), 50.0) << b;
    EXPECT_LT(Between(car[car.size() - 2], car.back()), 0.3) << "still moving at the end:\n" << b;
    bool seated = false;
    for (const Pose& p : car)
        if (!p.seats.empty() && p.seats.front() != ',') seated = true;
    EXPECT_TRUE(seated) << b;
    // Along the road (it runs along z).
    EXPECT_LT(std::fabs(car.back().x - car.front().x), 6.0) << b;
    // The driver rides along on every peer and ends beside where the car stopped.
    for (const std::string* log : {&a, &b, &s}) {
        Track ride = TrackOf(*log, "Ann");
        ASSERT_TRUE(ride.last()) << *log;
        EXPECT_GT(ride.last()->z - ride.first()->z, 45.0) << *log;
        EXPECT_LT(std::hypot(ride.last()->x - car.back().x, ride.last()->z - car.back().z), 3.0) << *log;
    }
    // The server saw the same stop.
    const std::vector<Pose> onServer = PickupTrack(s);
    ASSERT_FALSE(onServer.empty()) << s;
    EXPECT_LT(Between(onServer.back(), car.back()), 0.5) << s;
}

}  // namespace
