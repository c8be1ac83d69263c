// Chat, kills and drops over real sockets: two scripted players chat, one shoots the other, both
// see the same kill line and scoreboard, and the killer takes the bag that lies where the other died.
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

struct ScoresEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("yard"); }
    // The last "scoreboard:" line a client drew.
    static std::string LastBoard(const std::string& log) {
        static const std::regex re(R"(scoreboard: ([^\n]*))");
        std::string last;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
            last = (*it)[1].str();
        return last;
    }
};

TEST_F(ScoresEndToEnd, TwoPlayersChatOneKillsTheOtherAndTakesTheBagThatLiesWhereItDied) {
    App ann, bob;
    std::string a = "wait scene yard\nwait 5\ntap return\nwait frames 5\ntype hi Bob\nwait frames 3\ntap return\n"
                    "wait 1\nlog shooting\n";
    for (int i = 0; i < 6; ++i)
        a += "send tag:Player FaceTowards Head\nbutton Fire1 down\nwait frames 3\nbutton Fire1 up\nwait 0.3\n";
    // To the bag at the dead one's feet: turn to it, step back into reach, take it.
    for (int i = 0; i < 3; ++i)
        a += "send tag:Player FaceTowards Bag\naxis Vertical -1\nwait 0.15\naxis Vertical off\nwait 0.2\n"
             "send tag:Player FaceTowards Bag\nwait frames 2\ntap f\nwait 0.4\n";
    a += "log picked\nwait 2\ntap tab\nwait 3\nquit\n";
    Play(ann, "Ann", Script("ann", a), "ann");
    Play(bob, "Bob",
         Script("bob", "wait scene yard\nwait 3\ntap return\nwait frames 5\ntype hello\nwait frames 3\ntap return\n"
                       "wait 9\ntap tab\nwait 6\nquit\n"),
         "bob");
    ASSERT_TRUE(ann.Exited(90)) << ann.Output();
    ASSERT_TRUE(bob.Exited(90)) << bob.Output();
    const std::string al = ann.Output(), bl = bob.Output(), sl = server.Output();
    EXPECT_EQ(ann.status, 0) << al;
    EXPECT_EQ(bob.status, 0) << bl;
    for (const std::string* log : {&al, &bl}) {
        EXPECT_EQ(Count(*log, "chat: <color=yellow>Bob : </color>hello"), 1u) << *log;
        EXPECT_EQ(Count(*log, "chat: <color=yellow>Ann : </color>hi Bob"), 1u) << *log;
        EXPECT_EQ(Count(*log, "kill feed: Ann <color='#FF9900'>Kill</color> Bob"), 1u) << *log;
    }
    // Both boards, drawn with Tab, agree: one kill for Ann, one death for Bob (in the order they came).
    const std::string board = LastBoard(al);
    EXPECT_TRUE(board == "Ann 1 0; Bob 0 1" || board == "Bob 0 1; Ann 1 0") << al;
    EXPECT_EQ(LastBoard(bl), board) << bl;

    // The bag lies where the server last saw Bob alive, and Ann carries Bob's things after.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sl, m, std::regex(R"(bag of 'Bob' at \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\))"))) << sl;
    Seen bag;
    bag.x = std::stod(m[1]);
    bag.y = std::stod(m[2]);
    bag.z = std::stod(m[3]);
    const Track bobSeen = TrackOf(sl.substr(0, static_cast<size_t>(m.position(0))), "Bob");
    const Seen* lastAlive = nullptr;
    for (const Seen& x : bobSeen.at)
        if (!x.dead) lastAlive = &x;
    ASSERT_NE(lastAlive, nullptr) << sl;
    EXPECT_LT(Apart(*lastAlive, bag), 0.3) << sl;
    std::string annItems;
    for (const Seen& x : TrackOf(al, "Ann").at)
        if (x.mine) annItems = x.items;
    EXPECT_EQ(Units(annItems, "KD9"), 2) << annItems;  // her pistol and Bob's
    EXPECT_EQ(Units(annItems, "KD1"), 4) << annItems;  // both players' water
}

}  // namespace
