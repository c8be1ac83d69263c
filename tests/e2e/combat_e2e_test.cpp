// Shooting over real sockets: a scripted client shoots another's character with the pistol until
// it dies, and every peer sees the same hit points, one death and the respawn.
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

struct CombatEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("yard"); }
};

TEST_F(CombatEndToEnd, APistolKillsAnotherPlayerAndEveryPeerSeesOneDeathAndTheRespawn) {
    App ann, bob;
    std::string shots = "wait scene yard\nwait 5\nlog shooting\n";
    for (int i = 0; i < 8; ++i)
        shots += "send tag:Player FaceTowards Head\nbutton Fire1 down\nwait frames 3\nbutton Fire1 up\nwait 0.35\n";
    shots += "log done\nwait 8\nquit\n";
    Play(ann, "Ann", Script("shoot", shots), "ann");
    Play(bob, "Bob", Script("stand", "wait scene yard\nwait 18\nquit\n"), "bob");
    ASSERT_TRUE(ann.Exited(90)) << ann.Output();
    ASSERT_TRUE(bob.Exited(90)) << bob.Output();
    const std::string a = ann.Output(), b = bob.Output(), s = server.Output();
    EXPECT_EQ(ann.status, 0) << a;
    EXPECT_EQ(bob.status, 0) << b;
    for (const std::string* log : {&a, &b, &s}) {
        EXPECT_EQ(Count(*log, "Bob died"), 1u) << *log;
        EXPECT_EQ(Count(*log, "Ann died"), 0u) << *log;
        // Seen dead, then back at full health.
        bool wasDead = false, backAfter = false;
        for (const Seen& x : TrackOf(*log, "Bob").at) {
            if (x.dead) wasDead = true;
            if (wasDead && !x.dead && x.hp == 100) backAfter = true;
        }
        EXPECT_TRUE(wasDead) << *log;
        EXPECT_TRUE(backAfter) << *log;
    }
    EXPECT_NE(b.find("Chaacter respawned"), std::string::npos) << b;
}

}  // namespace
