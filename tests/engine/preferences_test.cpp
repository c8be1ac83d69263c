// The device's key-value store: behaviour of both stores, durability across processes, damage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <sqlite3.h>

#include "engine/preferences.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// The same checks run against the memory and the SQLite store, and the SQLite one then faces
// reopening, a killed writer, damaged files and databases made by others. Refused files are
// compared with their earlier content to show that opening changed nothing. Every store file comes
// from TempPath, which puts it in a directory named after the process id, so parallel runs do not
// meet. It also removes an earlier file of that name with its -wal and -shm companions, which
// SQLite would otherwise take as part of the new database.
fs::path TempPath(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("vantor-prefs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path p = dir / name;
    fs::remove(p);
    fs::remove(p.string() + "-wal");
    fs::remove(p.string() + "-shm");
    return p;
}

// Needs an empty store, since it counts the keys, and leaves it empty again.
void ExerciseStore(Preferences& p) {
    p.SetString("user_name", "Ann");
    p.SetInt("CharacterIndex_A1", 2);
    p.SetFloat("FOOD", 75.5f);
    EXPECT_EQ(p.GetString("user_name"), "Ann");
    EXPECT_EQ(p.GetInt("CharacterIndex_A1"), 2);
    EXPECT_FLOAT_EQ(p.GetFloat("FOOD"), 75.5f);
    EXPECT_TRUE(p.HasKey("FOOD"));
    EXPECT_EQ(p.GetString("missing", "dflt"), "dflt");
    EXPECT_EQ(p.GetInt("user_name", -1), -1);  // stored as text: reads as the fallback
    // Writing under an existing key replaces the kind along with the value, so the float read that
    // follows gets its fallback and not 75.5.
    p.SetString("FOOD", "now text");
    EXPECT_FLOAT_EQ(p.GetFloat("FOOD", 1.0f), 1.0f);
    p.DeleteKey("FOOD");
    EXPECT_FALSE(p.HasKey("FOOD"));
    p.SetString("", "empty key");
    // The key must be handled as data. Pasted into a statement, its quote would end the string and
    // the rest would run as SQL.
    p.SetString("quote'; DROP TABLE prefs; --", "x");
    EXPECT_EQ(p.GetString("quote'; DROP TABLE prefs; --"), "x");
    // The four are user_name, CharacterIndex_A1, the empty key and the quoted one. FOOD was
    // deleted, and the empty key counts like any other.
    EXPECT_EQ(p.size(), 4u);
    p.DeleteAll();
    EXPECT_EQ(p.size(), 0u);
}

TEST(Preferences, MemoryAndSqliteStoresBehaveAlike) {
    MemoryPreferences mem;
    ExerciseStore(mem);
    SqlitePreferences sql(TempPath("alike.db").string());
    ExerciseStore(sql);
}

TEST(Preferences, ValuesSurviveReopening) {
    auto path = TempPath("reopen.db").string();
    {
        SqlitePreferences p(path);
        p.SetString("PLAYERS", "a|b|");
        p.SetInt("n", -7);
        p.SetFloat("f", 0.1f);
    }
    // The block above has closed the first store, so these values can only come from the file.
    SqlitePreferences p(path);
    EXPECT_EQ(p.GetString("PLAYERS"), "a|b|");
    EXPECT_EQ(p.GetInt("n"), -7);
    // Compared exactly, without tolerance: the stored form must keep enough digits to give back
    // the same float.
    EXPECT_EQ(p.GetFloat("f"), 0.1f);
}

// Runs the helper program in its own process and returns its output without trailing newlines.
// Arguments are wrapped in single quotes, so they must not contain one. If the program cannot be
// started the result is empty.
std::string RunTool(const std::vector<std::string>& args) {
    std::string cmd = VANTOR_PREFS_TOOL;
    for (auto& a : args) cmd += " '" + a + "'";
    std::array<char, 256> buf{};
    std::string out;
    // The deleter pclose also waits for the program to end, and it is not called when popen
    // returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    while (pipe && fgets(buf.data(), int(buf.size()), pipe.get())) out += buf.data();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(Preferences, AWriteThatReturnedSurvivesKill9OfTheWriter) {
    auto path = TempPath("kill9.db").string();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The writer's standard output becomes the pipe, so the parent can follow its progress.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        execl(VANTOR_PREFS_TOOL, VANTOR_PREFS_TOOL, "write", path.c_str(), "50", nullptr);
        // Reached only if execl failed. _exit leaves at once, so the forked copy does not go on to
        // run the remaining tests.
        _exit(127);
    }
    // While the parent held this end open, read would never report the end of the data, and a
    // writer that died early would leave the loop below hanging.
    close(fds[1]);
    // Read until the writer says the 20th write returned, then kill it on the spot.
    std::string seen;
    char c;
    while (seen.find("wrote 19\n") == std::string::npos && read(fds[0], &c, 1) == 1) seen += c;
    // SIGKILL cannot be caught, so the writer gets no chance to close or flush its store.
    kill(pid, SIGKILL);
    int status = 0;
    // Collects the child and makes sure it is gone before the file is opened again.
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_NE(seen.find("wrote 19\n"), std::string::npos) << seen;
    // A second process finds every write that had returned.
    EXPECT_EQ(RunTool({"read", path, "k19"}), "value-19");
    EXPECT_EQ(RunTool({"read", path, "k0"}), "value-0");
    SqlitePreferences p(path);
    // Counting starts at 0, so "wrote 19" vouches for k0 to k19. The writer may have got further
    // before the signal arrived, so later keys are not checked either way.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(p.HasKey("k" + std::to_string(i))) << i;
}

TEST(Preferences, DamagedFileIsReportedAndLeftUntouched) {
    auto path = TempPath("damaged.db");
    const std::string garbage = "this is not a database, but the user's file all the same\n";
    {
        std::ofstream out(path, std::ios::binary);
        out << garbage;
        // 200 lines of 24 bytes add 4800 bytes, so the file is not refused merely for being too
        // short for a SQLite header.
        for (int i = 0; i < 200; ++i) out << "padding padding padding\n";
    }
    auto before = fs::file_size(path);
    try {
        SqlitePreferences p(path.string());
        FAIL() << "opened a damaged file";
    } catch (const PreferencesError& e) {
        // The message must name the file as well as the reason, so that a user can find it.
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::file_size(path), before);
    std::ifstream in(path, std::ios::binary);
    std::string head(garbage.size(), '\0');
    in.read(head.data(), std::streamsize(head.size()));
    EXPECT_EQ(head, garbage);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
}

TEST(Preferences, CorruptedPagesOfARealStoreAreReported) {
    auto path = TempPath("corrupt.db");
    {
        SqlitePreferences p(path.string());
        // 500 values of 200 bytes make about 100,000 bytes, enough to spread the table over many
        // pages.
        for (int i = 0; i < 500; ++i) p.SetString("key" + std::to_string(i), std::string(200, char('a' + i % 26)));
        p.Flush();
    }
    // With the log gone, no intact copy of a page can stand in for the ones overwritten below.
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The first page stays whole, so the file still passes for a SQLite database. The junk
        // covers bytes 4096 to 16383, three pages.
        f.seekp(4096);  // the header of the second page onwards
        std::string junk(3 * 4096, '\xAB');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    // The constructor itself must throw: the damage has to show on opening, not at some later
    // read.
    EXPECT_THROW(SqlitePreferences p(path.string()), PreferencesError);
}

// A database made by someone else, with the statements given.
void MakeDatabase(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    // Freeing null does nothing, so this also holds when the statements succeeded and err was not
    // set.
    sqlite3_free(err);
    // Closing the last connection moves a WAL journal's content into the main file, so Bytes sees
    // the complete database.
    sqlite3_close(db);
}

// A file that cannot be opened gives an empty string, so callers check that the first reading is
// not empty before they compare.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

constexpr const char* kPrefsTable =
    "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL);";

TEST(Preferences, AnotherProgramsDatabaseIsRefusedAndLeftByteForByte) {
    struct Case {
        const char* name;
        std::string sql;
        const char* expect;
    };
    // expect is the part of the error that says what was found. Some cases contain a correct prefs
    // table, which is not enough when another table, id or version stands beside it.
    const Case cases[] = {
        {"other tables", "CREATE TABLE scores(name TEXT, points INTEGER); INSERT INTO scores VALUES('ann', 3);",
         "table scores"},
        {"a prefs table of another shape",
         "CREATE TABLE prefs(key TEXT PRIMARY KEY, value TEXT); INSERT INTO prefs VALUES('user_name', 'Ann');",
         "prefs table"},
        {"a prefs table with a missing column", "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL);",
         "prefs table"},
        {"prefs beside other tables", std::string(kPrefsTable) + "CREATE TABLE extra(x);", "table extra"},
        {"another application's id", std::string("PRAGMA application_id=1234;") + kPrefsTable, "application id 1234"},
        {"an empty database of another schema", "PRAGMA user_version=7;", "schema 7"},
        {"in WAL mode", "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);", "table t"},
        {"only a view", "CREATE VIEW v AS SELECT 1;", "view v"},
        {"a store of a newer version",
         std::string("PRAGMA application_id=1448365648; PRAGMA user_version=2;") + kPrefsTable + "CREATE TABLE more(x);",
         "newer version"},
    };
    for (const Case& c : cases) {
        auto path = TempPath("foreign.db");
        MakeDatabase(path, c.sql);
        const std::string before = Bytes(path);
        ASSERT_FALSE(before.empty()) << c.name;
        try {
            SqlitePreferences p(path.string());
            // Records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "opened " << c.name;
        } catch (const PreferencesError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path.string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.expect), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find("left as it is"), std::string::npos) << what;
        }
        EXPECT_EQ(Bytes(path), before) << c.name;
        // An empty -wal is accepted because merely opening a database in WAL mode can create one.
        // Content in it would mean that something was written.
        EXPECT_TRUE(!fs::exists(path.string() + "-wal") || fs::file_size(path.string() + "-wal") == 0) << c.name;
    }
}

TEST(Preferences, EmptyFilesAndOlderStoresOpen) {
    auto empty = TempPath("empty.db");
    { std::ofstream touch(empty); }
    {
        SqlitePreferences p(empty.string());
        p.SetString("user_name", "Ann");
    }
    // The temporary store is opened for this one read and closed at the end of the statement, so
    // the value comes from the file.
    EXPECT_EQ(SqlitePreferences(empty.string()).GetString("user_name"), "Ann");

    // A store from before stores were stamped: the table alone, user version 1.
    auto older = TempPath("older.db");
    // No application id is set here. Table shape and user version 1 are all that mark this file as
    // a store, and it must be accepted where the foreign databases were refused.
    MakeDatabase(older, std::string(kPrefsTable) + "PRAGMA user_version=1; INSERT INTO prefs VALUES('UID', 0, 'u1');");
    EXPECT_EQ(SqlitePreferences(older.string()).GetString("UID"), "u1");
    EXPECT_EQ(SqlitePreferences(older.string()).GetString("UID"), "u1");  // and again once stamped
}

}  // namespace
}  // namespace vantor
