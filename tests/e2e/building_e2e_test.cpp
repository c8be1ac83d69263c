// Building over real processes: a client places a wooden wall and a storage box and stores items
// in it; the server's store brings all of it back when the server is started again, whether it
// was stopped or killed between two saves.
#include <sqlite3.h>

#include <map>

#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

// The client picks up a wall lying in the level (placed in its scene file) and a box that the
// level spawns beside it, places both on the ground, opens the box and stores 3 wood and then
// 2 stones in it.
constexpr const char* kBuild = R"(wait scene buildyard
wait 2
send tag:Player FaceTowards WallKitAim
wait 0.3
tap f
wait 0.4
send tag:Player FaceTowards BoxKitAim
wait 0.3
tap f
wait 0.6
send tag:Player EquipItemByID KD13
wait 0.5
send tag:Player FaceTowards WallSpot
wait 0.3
press mouse 0
wait frames 3
release mouse 0
wait 0.8
send tag:Player EquipItemByID KD14
wait 0.5
send tag:Player FaceTowards BoxSpot
wait 0.3
press mouse 0
wait frames 3
release mouse 0
wait 0.8
send tag:Player FaceTowards StorageBox
wait 0.3
tap f
wait 0.6
send StorageBox StoreItem KD3 3
wait 0.6
send StorageBox StoreItem KD4 2
wait 1.5
quit
)";

constexpr const char* kThreeWood = "KD3,|3,|-1,|-1,";
constexpr const char* kWoodAndStones = "KD3,KD4,|3,2,|-1,-1,|-1,-1,";

// The store as a reader sees it after the server is gone.
struct Store {
    bool sound = false;
    std::map<std::string, std::string> values;
    explicit Store(const std::string& path) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            sound = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
        sqlite3_finalize(st);
        if (sqlite3_prepare_v2(db, "SELECT key, value FROM prefs", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                values[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    std::string operator[](const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

std::vector<std::string> Entries(const std::string& list, char sep) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string x; std::getline(in, x, sep);) out.push_back(x);
    return out;
}

struct BuildingEndToEnd : LevelOnLoopback {
    std::string db() const { return dir.path + "/server.db"; }
    void SetUp() override { Host("buildyard"); }
    // Starts the server again on the same store; its log shows what it placed and loaded.
    void Rehost(App& again) {
        ASSERT_TRUE(again.Start(serverExe,
                                {"--level", "buildyard", "--mode", "lan", "--address", "127.0.0.1", "--port", "0",
                                 "--prefs", db(), "--frames", "600", "--log-level", "debug"},
                                dir.path + "/server2.log"));
        ASSERT_FALSE(again.WaitFor(std::regex(R"(hosting buildyard \(lan\) on port (\d+))"), 30).empty())
            << again.Output();
    }
    // The box's id in the level's stored lists (the second placed object).
    static std::string BoxId(const Store& s) {
        const auto ids = Entries(s["buildyardOBJID"], ','), uids = Entries(s["buildyardOBJUID"], ',');
        for (size_t i = 0; i < ids.size() && i < uids.size(); ++i)
            if (ids[i] == "KD14") return uids[i];
        return {};
    }
};

TEST_F(BuildingEndToEnd, WallBoxAndContentsAreBackAfterTheServerIsStopped) {
    App bea;
    Play(bea, "Bea", Script("build", kBuild), "bea", {"--preset", "2"});
    ASSERT_TRUE(bea.Exited(60)) << bea.Output();
    EXPECT_NE(bea.Output().find("stored Stone x 2"), std::string::npos) << bea.Output();
    server.Stop();  // SIGTERM
    ASSERT_EQ(server.status, 0) << server.Output();

    const Store saved(db());
    ASSERT_TRUE(saved.sound);
    EXPECT_EQ(saved["buildyardOBJID"], "KD13,KD14,");
    EXPECT_EQ(Entries(saved["buildyardOBJPOS"], '|').size(), 2u);
    const std::string box = BoxId(saved);
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(saved[box], kWoodAndStones);

    App again;
    Rehost(again);
    EXPECT_FALSE(again.WaitFor(std::regex("placed 2 saved objects in buildyard"), 10).empty()) << again.Output();
    EXPECT_FALSE(again.WaitFor(std::regex("stock " + box + " loaded: " + std::regex_replace(kWoodAndStones, std::regex(R"([|])"), R"(\|)")), 10).empty())
        << again.Output();
    again.Stop();
}

TEST_F(BuildingEndToEnd, AServerKilledBetweenTwoSavesKeepsASoundStoreWithTheOldOrTheNewBox) {
    App bea;
    Play(bea, "Bea", Script("build", kBuild), "bea", {"--preset", "2"});
    // Killed as the second move leaves the client: the server has stored it or not yet.
    ASSERT_FALSE(bea.WaitFor(std::regex("stored Stone x 2"), 60).empty()) << bea.Output();
    server.Kill9();
    ASSERT_TRUE(bea.Exited(30));

    const Store left(db());
    ASSERT_TRUE(left.sound);
    EXPECT_EQ(left["buildyardOBJID"], "KD13,KD14,");
    EXPECT_EQ(Entries(left["buildyardOBJUID"], ',').size(), 2u);
    EXPECT_EQ(Entries(left["buildyardOBJPOS"], '|').size(), 2u);
    EXPECT_EQ(Entries(left["buildyardOBJROT"], '|').size(), 2u);
    const std::string box = BoxId(left);
    ASSERT_FALSE(box.empty());
    const std::string kept = left[box];
    EXPECT_TRUE(kept == kThreeWood || kept == kWoodAndStones) << kept;

    App again;
    Rehost(again);
    EXPECT_FALSE(again.WaitFor(std::regex("placed 2 saved objects in buildyard"), 10).empty()) << again.Output();
    EXPECT_NE(again.WaitFor(std::regex("stock " + box + " loaded: ([^\n]*)"), 10), "") << again.Output();
    EXPECT_NE(again.Output().find("loaded: " + kept), std::string::npos) << again.Output();
    again.Stop();
}

}  // namespace
