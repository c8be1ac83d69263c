// A grenade over real sockets: a scripted client throws one into a pen of walkers on the range,
// and the server and both clients see the one explosion and the same four deaths.
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

struct ThrownEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("range"); }
};

TEST_F(ThrownEndToEnd, AGrenadeKillsTheGroupOfWalkersAndEveryPeerSeesTheSameExplosionAndDeaths) {
    App ann, bob;
    const std::string throwing =
        "wait scene range\nwait 3\nsend tag:Player FaceTowards RangeAim\nwait 0.5\nlog throwing\n"
        "button Fire1 down\nwait frames 3\nbutton Fire1 up\nwait 7\nquit\n";
    Play(ann, "Ann", Script("throw", throwing), "ann", {"--preset", "3"});
    Play(bob, "Bob", Script("watch", "wait scene range\nwait 12\nquit\n"), "bob");
    ASSERT_TRUE(ann.Exited(90)) << ann.Output();
    ASSERT_TRUE(bob.Exited(90)) << bob.Output();
    const std::string a = ann.Output(), b = bob.Output(), s = server.Output();
    EXPECT_EQ(ann.status, 0) << a;
    EXPECT_EQ(bob.status, 0) << b;
    const Track me = TrackOf(a, "Ann");
    ASSERT_NE(me.last(), nullptr) << a;
    EXPECT_EQ(me.first()->items, "KD12,|3,|-1,|0,");
    EXPECT_EQ(me.last()->items, "KD12,|2,|-1,|0,");  // one grenade thrown
    std::string where;
    for (const std::string* log : {&s, &a, &b}) {
        ASSERT_EQ(Count(*log, "explosion at"), 1u) << *log;
        const size_t at = log->find("explosion at");
        const std::string here = log->substr(at, log->find('\n', at) - at);
        if (where.empty()) where = here;
        EXPECT_EQ(here, where);  // the same place on every peer
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Count(*log, "Walker" + std::to_string(i) + " died (killer " + me.last()->id + ")"), 1u) << *log;
        EXPECT_EQ(Count(*log, "Ann died"), 0u);
        // Seen afterwards: the four walkers lying dead, and none standing.
        int mostDead = 0;
        for (const Sighting& seen : Sightings(*log)) {
            int dead = 0, standing = 0;
            for (const Seen& c : seen)
                if (c.id == "-") ++(c.dead ? dead : standing);
            if (standing == 0) mostDead = std::max(mostDead, dead);
        }
        EXPECT_EQ(mostDead, 4) << *log;
    }
}

}  // namespace
