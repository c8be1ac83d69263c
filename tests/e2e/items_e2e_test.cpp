// Items over real sockets: a server and headless clients driven by input scripts craft, drop and
// pick up, and every peer agrees on where the units are.
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

// On a small flat level with one spawn point, so the players meet.
struct ItemsEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("yard"); }
    // The owner's item-list text of `name`, as its own client last printed it.
    static std::string ItemsOf(const std::string& log, const std::string& name) {
        const Track t = TrackOf(log, name);
        for (auto it = t.at.rbegin(); it != t.at.rend(); ++it)
            if (it->mine) return it->items;
        return {};
    }
};

TEST_F(ItemsEndToEnd, ABuilderCraftsAWoodenWallFromFourWood) {
    App bea;
    // The Builder starts with 12 wood and 4 stones.
    Play(bea, "Bea", Script("craft", "wait scene yard\nwait 3\nlog crafting\ntap c\nwait 5\nlog done\nwait 2\nquit\n"),
         "bea", {"--preset", "2"});
    ASSERT_TRUE(bea.Exited(90)) << bea.Output();
    const std::string b = bea.Output();
    EXPECT_EQ(bea.status, 0) << b;
    EXPECT_NE(b.find("crafting Wooden Wall"), std::string::npos) << b;
    EXPECT_NE(b.find("craft complete"), std::string::npos) << b;
    const std::string items = ItemsOf(b, "Bea");
    EXPECT_EQ(Units(items, "KD13"), 1) << items;  // the wall
    EXPECT_EQ(Units(items, "KD3"), 8) << items;   // 12 wood less 4
}

TEST_F(ItemsEndToEnd, OneDropsAPistolAndTheOtherPicksItUpAndNoUnitIsLost) {
    App ann, bob;
    // Ann drops what she holds; Bob, beside her, turns to it, steps back into reach and takes it.
    Play(ann, "Ann", Script("drop", "wait scene yard\nwait 4\nlog dropping\ntap g\nwait 14\nquit\n"), "ann");
    Play(bob, "Bob",
         Script("pick", "wait scene yard\nwait 10\nsend tag:Player FaceTowards Pistol\naxis Vertical -1\nwait 0.3\n"
                        "axis Vertical off\nwait 0.5\nsend tag:Player FaceTowards Pistol\nwait frames 2\nlog picking\n"
                        "tap f\nwait 1\nsend tag:Player FaceTowards Pistol\nwait frames 2\ntap f\nwait 3\nquit\n"),
         "bob");
    ASSERT_TRUE(ann.Exited(90)) << ann.Output();
    ASSERT_TRUE(bob.Exited(90)) << bob.Output();
    const std::string a = ann.Output(), b = bob.Output();
    EXPECT_NE(a.find("dropped Pistol x 1"), std::string::npos) << a;
    const std::string annItems = ItemsOf(a, "Ann"), bobItems = ItemsOf(b, "Bob");
    EXPECT_EQ(Units(annItems, "KD9"), 0) << annItems;
    EXPECT_EQ(Units(bobItems, "KD9"), 2) << bobItems;  // two pistols before, two after: both Bob's now
}

}  // namespace
