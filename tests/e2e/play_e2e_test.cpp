// A server and two headless clients driven by input scripts: characters spawn everywhere, walk,
// are seen walking by the others, and a client killed in play comes back as it was saved.
#include <sqlite3.h>

#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

// Starts one LAN server for each test, drives headless clients against it with input scripts, and
// compares the characters that the logs of the different processes report. A script goes to a file
// first, the client is started with that file, and the logs are read once the client has exited or
// been killed. Client stores are named after the character, so a second run as the same character
// picks up what the first one saved. The integrity check here returns "ok" for a sound store and
// SQLite's complaint or an empty string otherwise.
std::string QuickCheck(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result;
    // Without the create flag a missing store is an error, where a new empty database would pass
    // the check. Write access lets SQLite recover from a journal that a killed client left behind.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
    } else {
        result = sqlite3_errmsg(db);
    }
    // SQLite normally hands out a handle even when opening fails, which is why the error text can
    // be read from it and why it is closed on both paths.
    sqlite3_close(db);
    return result;
}

struct PlayEndToEnd : ::testing::Test {
    TempDir dir;
    App server;
    std::string port;
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    const std::string clientExe = Bin("apps/vantor/vantor");

    void SetUp() override {
        if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
        // 9000 frames against the 6000 of a client started by Play(), so that the server is meant
        // to outlast its clients.
        ASSERT_TRUE(server.Start(serverExe,
                                 {"--level", "greyfield", "--mode", "lan", "--address", "127.0.0.1", "--port", "0",
                                  "--prefs", dir.path + "/server.db", "--frames", "9000", "--log-level", "debug"},
                                 dir.path + "/server.log"));
        port = server.WaitFor(std::regex(R"(hosting greyfield \(lan\) on port (\d+))"), 20);
        ASSERT_FALSE(port.empty()) << server.Output();
    }
    // GoogleTest calls this even when SetUp() skips, so Stop() is also reached with a server that
    // was never started.
    void TearDown() override { server.Stop(); }

    std::string Script(const std::string& name, const std::string& text) {
        std::string path = dir.path + "/" + name + ".input";
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before a client is given the path. Using a name twice in a test replaces the earlier
        // script.
        std::ofstream(path) << text;
        return path;
    }
    // The store depends on the character and the log on `logName`: two runs as "Ann" with logs
    // "ann1" and "ann2" share Ann.db but keep their output apart.
    void Play(App& client, const std::string& character, const std::string& script, const std::string& logName) {
        ASSERT_TRUE(client.Start(clientExe,
                                 {"--headless", "--connect", "127.0.0.1:" + port, "--character", character, "--prefs",
                                  dir.path + "/" + character + ".db", "--input-script", script, "--log-level", "debug",
                                  "--frames", "6000"},
                                 dir.path + "/" + logName + ".log"));
    }
};

TEST_F(PlayEndToEnd, EachCharacterSpawnsOnEveryPeerAndTheOthersSeeItWalk) {
    App ann, bob;
    Play(ann, "Ann",
         Script("walk", "wait scene greyfield\nwait 4\nlog walking\naxis Vertical 1\nwait 3\naxis Vertical off\n"
                        "log stopped\nwait 4\nquit\n"),
         "ann");
    // After the scene loads, Ann's waits add up to 4 + 3 + 4 = 11 and Bob's to 15, so Bob is still
    // watching when she has stopped.
    Play(bob, "Bob", Script("stand", "wait scene greyfield\nwait 15\nquit\n"), "bob");
    ASSERT_TRUE(ann.Exited(90)) << ann.Output();
    ASSERT_TRUE(bob.Exited(90)) << bob.Output();
    const std::string a = ann.Output(), b = bob.Output(), s = server.Output();
    EXPECT_EQ(ann.status, 0) << a;
    EXPECT_EQ(bob.status, 0) << b;

    // Both characters on all three peers, each "mine" only on its own client.
    for (const auto& [log, mine] : {std::pair{&a, "Ann"}, std::pair{&b, "Bob"}, std::pair{&s, ""}}) {
        // Peers join at different times, so sightings with just one of the two are passed over,
        // but at least one must hold both. For the server `mine` is "", which makes both
        // comparisons expect false.
        bool both = false;
        for (const Sighting& seen : Sightings(*log)) {
            const Seen* x = Find(seen, "Ann");
            const Seen* y = Find(seen, "Bob");
            if (!x || !y) continue;
            both = true;
            EXPECT_EQ(x->mine, std::string(mine) == "Ann") << *log;
            EXPECT_EQ(y->mine, std::string(mine) == "Bob") << *log;
        }
        EXPECT_TRUE(both) << "a peer never had both characters:\n" << *log;
    }

    Track own = TrackOf(a, "Ann"), seenByBob = TrackOf(b, "Ann"), seenByServer = TrackOf(s, "Ann");
    ASSERT_TRUE(own.first() && seenByBob.first() && seenByServer.first()) << a << b;
    // This is the straight distance between the first and last sighting, not the length of the
    // path, so the script walks one way and never back.
    EXPECT_GT(Apart(*own.first(), *own.last()), 1.0) << "Ann did not walk:\n" << a;
    EXPECT_GT(Apart(*seenByBob.first(), *seenByBob.last()), 1.0) << "Bob did not see Ann walk:\n" << b;
    EXPECT_GT(Apart(*seenByServer.first(), *seenByServer.last()), 1.0) << s;
    // Where she stopped, as her own client and the others saw it.
    EXPECT_LT(Apart(*own.last(), *seenByBob.last()), 0.5) << a << b;
    EXPECT_LT(Apart(*own.last(), *seenByServer.last()), 0.5) << a << s;
    // The dedicated server itself plays no character.
    EXPECT_NE(s.find("the dedicated server plays no character of its own"), std::string::npos) << s;
    // Ann and Bob make two; a character of the server's own would be a third.
    for (const Sighting& seen : Sightings(s)) EXPECT_LE(seen.size(), 2u) << s;
    Track bobStill = TrackOf(b, "Bob");
    ASSERT_TRUE(bobStill.first());
    EXPECT_LT(Apart(*bobStill.first(), *bobStill.last()), 0.2) << "Bob moved without input:\n" << b;
}

TEST_F(PlayEndToEnd, AClientKilledInPlayComesBackWhereItWasSavedWithItsItems) {
    App ann;
    // The long last wait keeps the client in play until the test kills it; without it the script
    // would run out.
    Play(ann, "Ann",
         Script("walk", "wait scene greyfield\nwait 3\naxis Vertical 1\nwait 2\naxis Vertical off\nlog stopped\n"
                        "wait 120\n"),
         "ann1");
    ASSERT_FALSE(ann.WaitFor(std::regex("input script: stopped"), 60).empty()) << ann.Output();
    // Two saves' time standing still, then the last position it reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(11000));
    // The client does not get to quit in the normal way, so what comes back later has to come from
    // a save made during play.
    ann.Kill9();
    const std::string before = ann.Output();
    Track t1 = TrackOf(before, "Ann");
    ASSERT_TRUE(t1.last()) << before;
    const Seen saved = *t1.last();
    ASSERT_TRUE(saved.mine) << before;
    EXPECT_GT(Apart(*t1.first(), saved), 1.0) << "Ann did not walk:\n" << before;
    EXPECT_FALSE(saved.items.empty()) << "no items to take back:\n" << before;
    EXPECT_EQ(QuickCheck(dir.path + "/Ann.db"), "ok");
    // The server must have dropped the old connection before the same character joins again, or
    // the two could overlap.
    ASSERT_FALSE(server.WaitFor(std::regex("connection \\d+ disconnected"), 30).empty()) << server.Output();

    App again;
    // The idle script moves nothing, so the position compared below is the restored one and not
    // the result of new input.
    Play(again, "Ann", Script("idle", "wait scene greyfield\nwait 4\nquit\n"), "ann2");
    ASSERT_TRUE(again.Exited(60)) << again.Output();
    const std::string after = again.Output();
    EXPECT_EQ(again.status, 0) << after;
    Track t2 = TrackOf(after, "Ann");
    ASSERT_TRUE(t2.last()) << after;
    EXPECT_TRUE(t2.last()->mine);
    EXPECT_LT(Apart(*t2.last(), saved), 0.5) << "not back where it was saved:\n" << after;
    EXPECT_EQ(t2.last()->items, saved.items) << after;
    // The server saw it come back there too.
    const std::string s = server.Output();
    Track onServer = TrackOf(s, "Ann");
    ASSERT_TRUE(onServer.last()) << s;
    EXPECT_LT(Apart(*onServer.last(), saved), 0.5) << s;
}

}  // namespace
