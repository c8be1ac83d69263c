// Items over real sockets: a server and headless clients driven by input scripts craft, drop and
// pick up, and every peer agrees on where the units are.
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

struct ItemsEndToEnd : ::testing::Test {
    TempDir dir;
    App server;
    std::string port;
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    const std::string clientExe = Bin("apps/vantor/vantor");

    // A small flat level with one spawn point, so the players meet.
    void Host() {
        if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
        ASSERT_TRUE(server.Start(serverExe,
                                 {"--level", "yard", "--mode", "lan", "--address", "127.0.0.1", "--port", "0", "--prefs",
                                  dir.path + "/server.db", "--frames", "9000", "--log-level", "debug"},
                                 dir.path + "/server.log"));
        port = server.WaitFor(std::regex(R"(hosting yard \(lan\) on port (\d+))"), 30);
        ASSERT_FALSE(port.empty()) << server.Output();
    }
    void TearDown() override { server.Stop(); }

    std::string Script(const std::string& name, const std::string& text) {
        std::string path = dir.path + "/" + name + ".input";
        std::ofstream(path) << text;
        return path;
    }
    void Play(App& client, const std::string& character, const std::string& preset, const std::string& script) {
        ASSERT_TRUE(client.Start(clientExe,
                                 {"--headless", "--connect", "127.0.0.1:" + port, "--character", character, "--preset",
                                  preset, "--prefs", dir.path + "/" + character + ".db", "--input-script", script,
                                  "--log-level", "debug", "--frames", "6000"},
                                 dir.path + "/" + character + ".log"));
    }
    // The owner's item-list text of `name`, as its own client last printed it.
    static std::string ItemsOf(const std::string& log, const std::string& name) {
        const Track t = TrackOf(log, name);
        for (auto it = t.at.rbegin(); it != t.at.rend(); ++it)
            if (it->mine) return it->items;
        return {};
    }
    // Units of an item id in an item-list text ("KD3,KD13,|8,1,|...").
    static int Units(const std::string& items, const std::string& id) {
        const auto bar = items.find('|');
        if (bar == std::string::npos) return 0;
        std::vector<std::string> ids, nums;
        std::stringstream a(items.substr(0, bar)), b(items.substr(bar + 1, items.find('|', bar + 1) - bar - 1));
        for (std::string x; std::getline(a, x, ',');) ids.push_back(x);
        for (std::string x; std::getline(b, x, ',');) nums.push_back(x);
        int n = 0;
        for (size_t i = 0; i < ids.size() && i < nums.size(); ++i)
            if (ids[i] == id) n += std::stoi(nums[i]);
        return n;
    }
};

TEST_F(ItemsEndToEnd, ABuilderCraftsAWoodenWallFromFourWood) {
    Host();
    App bea;
    Play(bea, "Bea", "2",  // the Builder starts with 12 wood and 4 stones
         Script("craft", "wait scene yard\nwait 3\nlog crafting\ntap c\nwait 5\nlog done\nwait 2\nquit\n"));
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
    Host();
    App ann, bob;
    // Ann drops what she holds; Bob, beside her, turns to it, steps back into reach and takes it.
    Play(ann, "Ann", "0", Script("drop", "wait scene yard\nwait 4\nlog dropping\ntap g\nwait 12\nquit\n"));
    Play(bob, "Bob", "0",
         Script("pick", "wait scene yard\nwait 7\nsend tag:Player FaceTowards Pistol\naxis Vertical -1\nwait 0.3\n"
                        "axis Vertical off\nwait 0.5\nsend tag:Player FaceTowards Pistol\nwait frames 2\nlog picking\n"
                        "tap f\nwait 4\nquit\n"));
    ASSERT_TRUE(ann.Exited(90)) << ann.Output();
    ASSERT_TRUE(bob.Exited(90)) << bob.Output();
    const std::string a = ann.Output(), b = bob.Output();
    EXPECT_NE(a.find("dropped Pistol x 1"), std::string::npos) << a;
    const std::string annItems = ItemsOf(a, "Ann"), bobItems = ItemsOf(b, "Bob");
    EXPECT_EQ(Units(annItems, "KD9"), 0) << annItems;
    EXPECT_EQ(Units(bobItems, "KD9"), 2) << bobItems;  // two pistols before, two after: both Bob's now
}

}  // namespace
