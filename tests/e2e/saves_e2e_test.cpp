// Saves over real processes: a player who leaves right after storing units in a box finds them
// in the box only; one who dies and leaves finds them in the bag only; a character plays once at
// a time; a server whose store fills up mid-game plays on and writes everything once space returns.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <map>

#include "e2e/e2e_apps.h"
#include "e2e/metrics_check.h"

namespace {

using namespace e2e;

// What a store holds, read without writing (the app that wrote it has ended).
std::map<std::string, std::string> StoreValues(const std::string& path) {
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT key, value FROM prefs", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The value of the first key that starts with `prefix` and ends with `suffix`.
std::string Find(const std::map<std::string, std::string>& values, const std::string& prefix,
                 const std::string& suffix = "") {
    for (const auto& [k, v] : values)
        if (k.rfind(prefix, 0) == 0 && k.size() >= suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0)
            return v;
    return "<none>";
}

std::string ItemsOf(const std::string& log, const std::string& name) {
    const Track t = TrackOf(log, name);
    for (auto it = t.at.rbegin(); it != t.at.rend(); ++it)
        if (it->mine) return it->items;
    return {};
}

// The builder picks up the box lying in the level, places it, opens it, stores 3 wood and 2
// stones and quits 1.5 s later: before the next periodic save.
constexpr const char* kStoreAndQuit = R"(wait scene buildyard
wait 2
send tag:Player FaceTowards BoxKitAim
wait 0.3
tap f
wait 0.6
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

struct SavesEndToEnd : LevelOnLoopback {};

TEST_F(SavesEndToEnd, UnitsStoredInABoxJustBeforeLeavingAreInTheBoxOnly) {
    Host("buildyard");
    App bea;
    Play(bea, "Bea", Script("store", kStoreAndQuit), "bea1", {"--preset", "2"});
    ASSERT_TRUE(bea.Exited(90)) << bea.Output();
    const std::string first = bea.Output();
    EXPECT_EQ(bea.status, 0) << first;
    ASSERT_NE(first.find("stored Stone x 2"), std::string::npos) << first;
    EXPECT_NE(first.find("saved \"Bea\" on leaving"), std::string::npos) << first;

    App again;
    Play(again, "Bea", Script("look", "wait scene buildyard\nwait 3\nquit\n"), "bea2", {"--preset", "2"});
    ASSERT_TRUE(again.Exited(60)) << again.Output();
    const std::string items = ItemsOf(again.Output(), "Bea");
    ASSERT_FALSE(items.empty()) << again.Output();
    server.Stop();
    const auto stored = StoreValues(dir.path + "/server.db");
    std::string box;
    for (const auto& [k, v] : stored)
        if (v.find("KD3,KD4,") == 0) box = v;
    ASSERT_FALSE(box.empty()) << "the box's stock was not stored";
    // The Builder starts with 12 wood and 4 stones: 3 and 2 are in the box, the rest with her.
    EXPECT_EQ(box, "KD3,KD4,|3,2,|-1,-1,|-1,-1,");
    EXPECT_EQ(Units(items, "KD3"), 9) << items;
    EXPECT_EQ(Units(items, "KD4"), 2) << items;
}

TEST_F(SavesEndToEnd, ADeathThenLeavingLeavesTheItemsInTheBagOnly) {
    Host("yard");
    App ann, bob;
    std::string a = "wait scene yard\nwait 7\nlog shooting\n";
    for (int i = 0; i < 6; ++i)
        a += "send tag:Player FaceTowards Head\nbutton Fire1 down\nwait frames 3\nbutton Fire1 up\nwait 0.3\n";
    a += "wait 12\nquit\n";
    Play(ann, "Ann", Script("ann", a), "ann");
    // Bob drops his pistol first, so that his belongings differ from what a new character has.
    // He is stopped (SIGTERM) the moment he dies, long before the level brings him back.
    Play(bob, "Bob", Script("bob", "wait scene yard\nwait 2\ntap g\nwait 60\nquit\n"), "bob1");
    ASSERT_FALSE(bob.WaitFor(std::regex("Bob died"), 90).empty()) << bob.Output();
    bob.Stop();
    const std::string bl = bob.Output();
    ASSERT_NE(bl.find("kill feed: Ann <color='#FF9900'>Kill</color> Bob"), std::string::npos) << bl;
    ASSERT_EQ(bl.find("Chaacter respawned"), std::string::npos) << "Bob was not dead when he left:\n" << bl;
    EXPECT_EQ(bob.status, 0) << bl;
    const Track bobSeen = TrackOf(bl, "Bob");
    std::string before;  // what Bob carried when he died
    for (const Seen& x : bobSeen.at)
        if (x.mine && !x.dead && !x.items.empty()) before = x.items;
    EXPECT_EQ(Units(before, "KD9"), 0) << before;
    ASSERT_GT(Units(before, "KD1"), 0) << before;

    // His own store holds the death, not his things.
    const auto saved = StoreValues(dir.path + "/Bob.db");
    EXPECT_EQ(Find(saved, "ITEM_", "_Bob"), "") << "items kept in the save of a dead character";
    EXPECT_EQ(Find(saved, "HEALTH", "_Bob"), "0");
    // The bag has them.
    const std::string sl = server.WaitFor(std::regex("bag of 'Bob' at [^\n]*"), 10);
    EXPECT_FALSE(sl.empty()) << server.Output();

    // Back, he starts anew: alive, at a spawn point, with a new character's things (a pistol again).
    App again;
    Play(again, "Bob", Script("back", "wait scene yard\nwait 3\nquit\n"), "bob2");
    ASSERT_TRUE(again.Exited(60)) << again.Output();
    const Track back = TrackOf(again.Output(), "Bob");
    ASSERT_TRUE(back.last()) << again.Output();
    EXPECT_FALSE(back.last()->dead);
    EXPECT_EQ(back.last()->hp, 100);
    EXPECT_EQ(Units(ItemsOf(again.Output(), "Bob"), "KD9"), 1) << again.Output();
    ASSERT_TRUE(ann.Exited(60)) << ann.Output();
}

TEST_F(SavesEndToEnd, ASecondConnectionOfAPlayingCharacterIsRefusedWithTheReason) {
    Host("yard");
    // Ann's character is made once; a copy of her store plays the very same character.
    App make;
    Play(make, "Ann", Script("make", "wait scene yard\nwait 1\nquit\n"), "make");
    ASSERT_TRUE(make.Exited(60)) << make.Output();
    std::filesystem::copy_file(dir.path + "/Ann.db", dir.path + "/Ann-copy.db");

    App first, second;
    Play(first, "Ann", Script("play", "wait scene yard\nwait 12\nquit\n"), "first");
    ASSERT_FALSE(first.WaitFor(std::regex("Joined the session"), 60).empty()) << first.Output();
    ASSERT_FALSE(server.WaitFor(std::regex("\"Ann\" id \\d+"), 30).empty()) << server.Output();
    ASSERT_TRUE(second.Start(clientExe,
                             {"--headless", "--connect", "127.0.0.1:" + port, "--character", "Ann", "--prefs",
                              dir.path + "/Ann-copy.db", "--input-script", Script("again", "wait 30\nquit\n"),
                              "--log-level", "debug", "--frames", "3000"},
                             dir.path + "/second.log"));
    ASSERT_TRUE(second.Exited(60)) << second.Output();
    const std::string s2 = second.Output();
    EXPECT_NE(s2.find("the character \"Ann\" is already playing on this server"), std::string::npos) << s2;
    EXPECT_NE(second.status, 0) << s2;
    ASSERT_TRUE(first.Exited(60)) << first.Output();
    EXPECT_EQ(first.status, 0) << first.Output();
    const std::string sl = server.Output();
    EXPECT_NE(sl.find("refused: the character \"Ann\" is already playing on this server"), std::string::npos) << sl;
    // Never two of her at once on the server.
    for (const Sighting& seen : Sightings(sl)) {
        int anns = 0;
        for (const Seen& c : seen) anns += c.name == "Ann" ? 1 : 0;
        EXPECT_LE(anns, 1) << sl;
    }
}

// One line to the server's admin socket; the answer (up to its empty line).
std::string AskConsole(const std::string& socketPath, const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socketPath.c_str());
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        const std::string l = line + "\n";
        (void)send(fd, l.data(), l.size(), MSG_NOSIGNAL);
        char c;
        while (recv(fd, &c, 1, 0) == 1) {
            out += c;
            if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) break;
        }
    }
    close(fd);
    return out;
}

// The server's store on a small file system of its own, filled to the brim mid-game.
struct FullStoreEndToEnd : LevelOnLoopback {
    std::string small;
    std::string sock = dir.path + "/admin.sock";
    bool mounted = false;
    void SetUp() override {
        small = dir.path + "/small";
        std::filesystem::create_directories(small);
        mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m") == 0;
        if (!mounted) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    void TearDown() override {
        LevelOnLoopback::TearDown();
        if (mounted) ::umount2(small.c_str(), MNT_DETACH);
    }
    // Writes until the file system is full.
    void Fill() {
        FILE* f = std::fopen((small + "/ballast").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string block(4096, 'b');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
};

TEST_F(FullStoreEndToEnd, TheServerPlaysOnAndWritesEverythingOnceSpaceReturns) {
    if (!mounted) return;
    ASSERT_TRUE(server.Start(serverExe,
                             {"--level", "buildyard", "--mode", "lan", "--address", "127.0.0.1", "--port", "0",
                              "--prefs", small + "/server.db", "--frames", "9000", "--log-level", "debug",
                              "--admin-socket", sock, "--metrics-port", "0", "--no-console"},
                             dir.path + "/server.log"));
    port = server.WaitFor(std::regex(R"(hosting buildyard \(lan\) on port (\d+))"), 30);
    ASSERT_FALSE(port.empty()) << server.Output();
    const std::string metricsPort = server.WaitFor(std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"), 5);
    ASSERT_FALSE(metricsPort.empty()) << server.Output();
    auto unsaved = [&] {
        return ParseMetrics(HttpBody(HttpAsk(std::stoi(metricsPort), "GET /metrics HTTP/1.0\r\n\r\n")))
            .Get("vantor_store_unsaved_writes");
    };
    EXPECT_NE(AskConsole(sock, "status").find("\nstore ok"), std::string::npos);
    EXPECT_EQ(unsaved(), 0);
    Fill();

    App bea;
    Play(bea, "Bea", Script("store", std::string(kStoreAndQuit).replace(std::string(kStoreAndQuit).find("quit"), 4,
                                                                          "wait 4\nquit")),
         "bea", {"--preset", "2"});
    ASSERT_FALSE(server.WaitFor(std::regex("cannot be written \\(database or disk is full\\)"), 60).empty())
        << server.Output();
    ASSERT_TRUE(bea.Exited(90)) << bea.Output();
    // Played to the end of its script, connected all along.
    EXPECT_EQ(bea.status, 0) << bea.Output();
    EXPECT_NE(bea.Output().find("stored Stone x 2"), std::string::npos) << bea.Output();
    EXPECT_FALSE(server.Exited(0)) << server.Output();
    // The operator sees it.
    const std::string status = AskConsole(sock, "status");
    EXPECT_NE(status.find("store cannot be written (database or disk is full)"), std::string::npos) << status;
    EXPECT_GT(unsaved(), 0);
    EXPECT_NE(AskConsole(sock, "save").find("error"), std::string::npos);

    std::filesystem::remove(small + "/ballast");
    ASSERT_FALSE(server.WaitFor(std::regex("is written again"), 60).empty()) << server.Output();
    EXPECT_NE(AskConsole(sock, "status").find("\nstore ok"), std::string::npos);
    EXPECT_EQ(unsaved(), 0);
    server.Stop();
    EXPECT_EQ(server.status, 0) << server.Output();
    const auto stored = StoreValues(small + "/server.db");
    std::string box;
    for (const auto& [k, v] : stored)
        if (v.find("KD3,KD4,") == 0) box = v;
    EXPECT_EQ(box, "KD3,KD4,|3,2,|-1,-1,|-1,-1,");
    EXPECT_NE(Find(stored, "buildyardOBJID").find("KD14"), std::string::npos);
}

}  // namespace
