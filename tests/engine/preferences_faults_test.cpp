// The store under faults: a process killed at any one file write of a write of several values,
// a disk that fills up and empties again, a store that cannot be written at all.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sqlite3.h>

#include "engine/preferences.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

fs::path FreshDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("vantor-faults-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs `write` in a child process killed right after file write 1, 2, 3, ... until one run finishes
// without reaching the fault; `check` judges the store each run left. Returns the runs killed.
int KillAtEachWrite(const std::string& path, const std::function<void(Preferences&)>& write,
                    const std::function<void(Preferences&, int at)>& check) {
    for (int at = 1; at < 500; ++at) {
        pid_t pid = fork();
        if (pid == 0) {
            int code = 0;
            {
                SqlitePreferences p(path);
                store_faults::Arm(store_faults::Kind::Kill, at);
                write(p);
                store_faults::Disarm();
                code = p.health().unsaved == 0 ? 0 : 3;
            }
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        {
            SqlitePreferences p(path);
            check(p, at);
        }
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            return at - 1;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "run " << at;
    }
    ADD_FAILURE() << "the write never finished";
    return 0;
}

// Spread over several pages of the file, as a player's item texts are.
Preferences::Values Record(int generation) {
    const std::string g = std::to_string(generation);
    return {{"ITEM_k", Preferences::Value("wood-" + g + std::string(3000, 'w'))},
            {"EQUIP_k", Preferences::Value("helmet-" + g + std::string(3000, 'e'))}, {"POSk", Preferences::Value(g + ",0," + g)},
            {"FOODk", Preferences::Value(generation * 10)}, {"HEALTHk", Preferences::Value(generation + 50)},
            {"SPEEDk", Preferences::Value(float(generation) + 0.5f)}};
}

// Which generation of Record the store holds, or -1 for a mix of two.
int Generation(const Preferences& p) {
    for (int g : {1, 2}) {
        bool all = true;
        for (const auto& [k, v] : Record(g)) {
            if (auto* s = std::get_if<std::string>(&v)) all = all && p.GetString(k) == *s;
            else if (auto* i = std::get_if<int>(&v)) all = all && p.GetInt(k) == *i;
            else all = all && p.GetFloat(k) == std::get<float>(v);
        }
        if (all) return g;
    }
    return -1;
}

// Nothing armed outlives a test.
struct StoreFaults : ::testing::Test {
    void TearDown() override { store_faults::Disarm(); }
};

// What the file holds, read without writing anything (the fault points count and fail writes).
std::string OnDisk(const std::string& path, const std::string& key) {
    sqlite3* db = nullptr;
    std::string out = "<absent>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key=?1", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return out;
}

TEST_F(StoreFaults, AKillAtAnyWriteOfSeveralValuesLeavesTheOldOrTheNewValues) {
    const std::string path = (FreshDir("kill") / "prefs.db").string();
    {
        SqlitePreferences p(path);
        p.SetValues(Record(1));
    }
    int olds = 0, news = 0;
    const int killed = KillAtEachWrite(
        path, [](Preferences& p) { p.SetValues(Record(2)); },
        [&](Preferences& p, int at) {
            const int g = Generation(p);
            EXPECT_NE(g, -1) << "a mix after a kill at write " << at;
            (g == 1 ? olds : news)++;
            p.SetValues(Record(1));  // the next run starts from the old values again
        });
    EXPECT_GE(killed, 4);  // several pages, each a frame of two writes
    EXPECT_GT(news, 1);
    EXPECT_GT(olds, 0);
    std::printf("killed at each of %d write indexes: %d of %d runs left the old or the new values (%d old, %d new)\n",
                killed, olds + news - 1, killed, olds, news - 1);
}

TEST_F(StoreFaults, TheKillingFaultPointCatchesValuesWrittenOneByOne) {
    // The same kill loop over single writes finds the mix: the test above can see one.
    const std::string path = (FreshDir("kill-single") / "prefs.db").string();
    {
        SqlitePreferences p(path);
        p.SetValues(Record(1));
    }
    int mixes = 0;
    const int killed = KillAtEachWrite(
        path,
        [](Preferences& p) {
            for (const auto& one : Record(2)) p.SetValues({one});
        },
        [&](Preferences& p, int) {
            mixes += Generation(p) == -1 ? 1 : 0;
            p.SetValues(Record(1));
        });
    EXPECT_GT(mixes, 0);
    std::printf("written one value at a time, killed at each of %d write indexes: %d runs left a mix\n", killed, mixes);
}

TEST_F(StoreFaults, AFullDiskKeepsTheWritesInMemoryAndTheOldOnDiskUntilSpaceReturns) {
    const std::string path = (FreshDir("full") / "prefs.db").string();
    SqlitePreferences p(path);
    p.SetRetryTimes(0.0, 0.0, 3600);
    p.SetValues(Record(1));
    store_faults::Arm(store_faults::Kind::Full, 1);
    EXPECT_NO_THROW(p.SetValues(Record(2)));
    EXPECT_NO_THROW(p.SetString("bans", "10.0.0.1"));
    EXPECT_NO_THROW(p.DeleteKey("POSk"));
    // Play goes on with what was written...
    EXPECT_EQ(p.GetString("bans"), "10.0.0.1");
    EXPECT_FALSE(p.HasKey("POSk"));
    StoreHealth h = p.health();
    EXPECT_EQ(h.unsaved, Record(2).size() + 1);
    EXPECT_GE(h.failedWrites, 3u);
    EXPECT_NE(h.problem.find("full"), std::string::npos) << h.problem;
    EXPECT_FALSE(p.Retry(true));
    // ...while the disk still holds the values before, whole.
    EXPECT_EQ(OnDisk(path, "ITEM_k").substr(0, 6), "wood-1");
    EXPECT_EQ(OnDisk(path, "FOODk"), "10");
    EXPECT_EQ(OnDisk(path, "POSk"), "1,0,1");
    EXPECT_EQ(OnDisk(path, "bans"), "<absent>");
    store_faults::Disarm();
    EXPECT_TRUE(p.Retry(true));
    EXPECT_EQ(p.health().unsaved, 0u);
    EXPECT_EQ(p.health().recoveries, 1u);
    EXPECT_TRUE(p.health().problem.empty());
    SqlitePreferences after(path);
    EXPECT_EQ(after.GetString("ITEM_k").substr(0, 6), "wood-2");
    EXPECT_EQ(after.GetInt("FOODk"), 20);
    EXPECT_FALSE(after.HasKey("POSk"));
    EXPECT_EQ(after.GetString("bans"), "10.0.0.1");
}

TEST_F(StoreFaults, WritesWaitOutTheBackOffAndGoInTogether) {
    const std::string path = (FreshDir("backoff") / "prefs.db").string();
    SqlitePreferences p(path);
    p.SetRetryTimes(3600, 3600, 3600);
    store_faults::Arm(store_faults::Kind::Full, 1);
    p.SetString("a", "1");
    const int64_t writes = store_faults::WritesSinceArmed();
    const uint64_t failed = p.health().failedWrites;
    store_faults::Disarm();
    // Within the back-off a write does not touch the disk: it joins the ones waiting.
    p.SetString("b", "2");
    EXPECT_EQ(p.health().failedWrites, failed);
    EXPECT_EQ(p.health().unsaved, 2u);
    EXPECT_FALSE(p.Retry(false));
    EXPECT_EQ(store_faults::WritesSinceArmed(), writes);
    EXPECT_TRUE(p.Retry(true));
    SqlitePreferences after(path);
    EXPECT_EQ(after.GetString("a"), "1");
    EXPECT_EQ(after.GetString("b"), "2");
}

TEST_F(StoreFaults, WritesStillWaitingWhenTheStoreClosesAreTriedOnceMore) {
    const std::string path = (FreshDir("close") / "prefs.db").string();
    {
        SqlitePreferences p(path);
        p.SetRetryTimes(3600, 3600, 3600);
        store_faults::Arm(store_faults::Kind::Full, 1);
        p.SetString("a", "1");
        store_faults::Disarm();
    }
    EXPECT_EQ(SqlitePreferences(path).GetString("a"), "1");
}

// A good store in WAL mode, left with its journal files as a killed writer leaves it.
void MakeGoodWalStore(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        auto* p = new SqlitePreferences(path);
        for (int i = 0; i < 50; ++i) p->SetString("key" + std::to_string(i), std::string(100, 'x'));
        _exit(0);  // no close: the -wal and -shm files stay
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

TEST_F(StoreFaults, AGoodStoreThatCannotBeWrittenIsCalledReadOnlyNotDamaged) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path& dir)> makeReadOnly;  // false: cannot be set up here
        std::function<void(const fs::path& dir)> undo;
        const char* expect;
    };
    const Case cases[] = {
        {"a read-only file system",
         [](const fs::path& dir) {
             // Root only: the folder becomes a read-only view of itself.
             return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         },
         [](const fs::path& dir) { ::umount2(dir.c_str(), MNT_DETACH); }, "read-only file system"},
        {"a read-only file and folder",
         [](const fs::path& dir) {
             if (::geteuid() == 0) return false;  // root writes through permissions
             fs::permissions(dir / "prefs.db", fs::perms::owner_read);
             fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
             return true;
         },
         [](const fs::path& dir) {
             fs::permissions(dir, fs::perms::owner_all);
             fs::permissions(dir / "prefs.db", fs::perms::owner_read | fs::perms::owner_write);
         },
         "read-only"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        const fs::path dir = FreshDir("readonly");
        const std::string path = (dir / "prefs.db").string();
        MakeGoodWalStore(path);
        ASSERT_TRUE(fs::exists(path + "-wal")) << c.name;
        if (!c.makeReadOnly(dir)) {
            c.undo(dir);
            continue;
        }
        ++ran;
        try {
            SqlitePreferences p(path);
            ADD_FAILURE() << "opened a store that cannot be written: " << c.name;
        } catch (const PreferencesError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.expect), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find("quick_check ok"), std::string::npos) << c.name << ": " << what;
            EXPECT_EQ(what.find("damaged"), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find(path), std::string::npos) << what;
        }
        c.undo(dir);
        // Writable again, it opens with everything in it.
        SqlitePreferences p(path);
        EXPECT_EQ(p.size(), 50u) << c.name;
    }
    if (ran == 0) GTEST_SKIP() << "neither a read-only mount nor read-only permissions can be made here";
}

TEST_F(StoreFaults, ADamagedStoreThatCannotBeWrittenIsStillCalledDamaged) {
    const fs::path dir = FreshDir("readonly-damaged");
    const fs::path path = dir / "prefs.db";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 200; ++i) out << "not a database at all\n";
    }
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "no mounts here";
    if (::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ::umount2(dir.c_str(), MNT_DETACH);
        GTEST_SKIP() << "no read-only remounts here";
    }
    try {
        SqlitePreferences p(path.string());
        ADD_FAILURE() << "opened";
    } catch (const PreferencesError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("read-only"), std::string::npos) << what;
        EXPECT_NE(what.find("damaged"), std::string::npos) << what;
    }
    ::umount2(dir.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace vantor
