/*
 * Keeps settings as typed key and value pairs, either in memory alone or in an SQLite file. The
 * SQLite store reads its whole table into a memory cache on opening and answers reads from there;
 * a change updates the cache first and then goes to disk as one transaction. When the disk
 * refuses, the change joins a waiting set that a later write, Retry, Flush or the destructor tries
 * again. A file that already holds data is checked through a read-only connection before the
 * writable one is opened.
 */
#include "engine/preferences.h"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>

#include "engine/log.h"
#include "engine/text.h"

namespace vantor {

// ---- every store ----

void Preferences::SetValues(const Values& values) {
    // Stores the pairs one at a time in order, so a repeated key ends with its last value.
    // SqlitePreferences has its own version, which stores them as one transaction.
    for (const auto& [k, v] : values) {
        if (auto* s = std::get_if<std::string>(&v)) SetString(k, *s);
        else if (auto* i = std::get_if<int>(&v)) SetInt(k, *i);
        else SetFloat(k, std::get<float>(v));
    }
}

void Preferences::SetStrings(const StringPairs& values) {
    Values all;
    all.reserve(values.size());
    for (const auto& [k, v] : values) all.emplace_back(k, Value(v));
    SetValues(all);
}

// ---- in memory ----

void MemoryPreferences::SetString(std::string_view key, std::string_view value) {
    // Replaces the type along with the value: a key that held an int is a string from here on, and
    // GetInt then gives its fallback.
    values_[std::string(key)] = std::string(value);
}
void MemoryPreferences::SetInt(std::string_view key, int value) { values_[std::string(key)] = value; }
void MemoryPreferences::SetFloat(std::string_view key, float value) { values_[std::string(key)] = value; }

// The three getters convert nothing. After SetInt("volume", 3), GetFloat("volume", 1.0f) returns
// 1.0, because the stored type is not float.
std::string MemoryPreferences::GetString(std::string_view key, std::string_view fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::string(fallback);
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::string(fallback);
}
int MemoryPreferences::GetInt(std::string_view key, int fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<int>(&it->second)) return *v;
    return fallback;
}
float MemoryPreferences::GetFloat(std::string_view key, float fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<float>(&it->second)) return *v;
    return fallback;
}
bool MemoryPreferences::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }
void MemoryPreferences::DeleteKey(std::string_view key) {
    auto it = values_.find(key);
    if (it != values_.end()) values_.erase(it);
}
void MemoryPreferences::DeleteAll() { values_.clear(); }

// ---- fault points ----
//
// Every store opens its files through a thin layer over SQLite's own file system layer that
// counts the writes, so a test can stop the process at any one of them or make them fail as a
// full disk would.

namespace {

std::atomic<int> g_faultKind{-1};  // -1: off
// Number of the write at which the fault strikes, counting from 1.
std::atomic<int64_t> g_faultAt{0};
std::atomic<int64_t> g_writes{0};

// SQLite sees only `base`, which must stay the first member so that its pointer can be cast back
// to the whole struct.
struct CountedFile {
    sqlite3_file base;
    sqlite3_file* real;  // right behind this struct, in the same allocation
};

sqlite3_vfs* g_realVfs = nullptr;
sqlite3_vfs g_countingVfs;
sqlite3_io_methods g_countedMethods;
constexpr const char* kCountingVfs = "vantor-counted";

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->real; }

// With a fault armed at 3, Full lets writes 1 and 2 through and refuses 3 and all later ones
// before they reach the file. Kill carries out write 3 and then ends the process, so exactly three
// writes were handed to the real layer.
int CountedWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    const int64_t n = g_writes.fetch_add(1) + 1;
    const int kind = g_faultKind.load();
    if (kind == static_cast<int>(store_faults::Kind::Full) && n >= g_faultAt.load()) return SQLITE_FULL;
    const int rc = Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
    if (kind == static_cast<int>(store_faults::Kind::Kill) && n == g_faultAt.load()) ::raise(SIGKILL);
    return rc;
}

int CountedClose(sqlite3_file* f) {
    sqlite3_file* real = Real(f);
    // The real file has no methods when its open failed early; there is nothing to close then.
    int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}

int CountedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* mine = reinterpret_cast<CountedFile*>(f);
    mine->real = reinterpret_cast<sqlite3_file*>(mine + 1);
    // Cleared before the real open, which may fail without setting it; the test after the call
    // would otherwise read garbage.
    mine->real->pMethods = nullptr;
    int rc = g_realVfs->xOpen(g_realVfs, name, mine->real, flags, outFlags);
    // SQLite calls xClose on a file whose methods are set, even if the open failed. Copying the
    // real file's state here gets it closed in just the cases where the real layer needs that.
    f->pMethods = mine->real->pMethods ? &g_countedMethods : nullptr;
    return rc;
}

void InstallCountingVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The default file system layer can be looked up only once the library is initialized.
        sqlite3_initialize();
        g_realVfs = sqlite3_vfs_find(nullptr);
        g_countingVfs = *g_realVfs;  // the real layer's own calls read only its plain fields
        g_countingVfs.zName = kCountingVfs;
        // SQLite allocates this many bytes per open file: room for the wrapper and, right behind
        // it, the real layer's own file object.
        g_countingVfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + g_realVfs->szOsFile;
        g_countingVfs.xOpen = CountedOpen;
        g_countingVfs.pNext = nullptr;

        sqlite3_io_methods& m = g_countedMethods;
        // Version 3 tells SQLite that the shared-memory and fetch methods are filled in. WAL mode,
        // which the store uses, needs the shared-memory ones.
        m.iVersion = 3;
        m.xClose = CountedClose;
        m.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), d, n, o); };
        m.xWrite = CountedWrite;
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
        m.xSync = [](sqlite3_file* f, int fl) { return Real(f)->pMethods->xSync(Real(f), fl); };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
        m.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
        m.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
        m.xFileControl = [](sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); };
        m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
        m.xShmMap = [](sqlite3_file* f, int pg, int sz, int ext, void volatile** p) {
            return Real(f)->pMethods->xShmMap(Real(f), pg, sz, ext, p);
        };
        m.xShmLock = [](sqlite3_file* f, int off, int n, int fl) { return Real(f)->pMethods->xShmLock(Real(f), off, n, fl); };
        m.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
        m.xShmUnmap = [](sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); };
        m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); };
        m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); };
        // Registered but not made the default (0), so only connections that name this layer are
        // counted.
        sqlite3_vfs_register(&g_countingVfs, 0);
    });
}

}  // namespace

namespace store_faults {
void Arm(Kind kind, int64_t at) {
    // Switched off while the counter and the threshold change, and on again last, so a write on
    // another thread is not measured against half-set values.
    g_faultKind = -1;
    g_writes = 0;
    g_faultAt = at;
    g_faultKind = static_cast<int>(kind);
}
void Disarm() { g_faultKind = -1; }
// Writes are counted whether or not a fault is armed; only Arm sets the count back to zero, so it
// can still be read after Disarm.
int64_t WritesSinceArmed() { return g_writes.load(); }
}  // namespace store_faults

// ---- SQLite ----

namespace {
// These numbers are stored in the `kind` column, so changing one would make existing stores read
// back with the wrong types.
constexpr int kKindString = 0, kKindInt = 1, kKindFloat = 2;
constexpr int kSchemaVersion = 1;

// A steady clock, so setting the system time neither delays nor hurries the retries.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string PlainCount(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

// The connection and all the state behind the store. The cache holds the newest values at once,
// while the disk may lag behind it by exactly what `unsaved` and `unsavedClearAll` record.
struct SqlitePreferences::Impl {
    sqlite3* db = nullptr;
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* remove = nullptr;
    MemoryPreferences cache;  // reads never touch the disk
    std::string path;

    // Writes the disk refused, newest value per key (none: deleted), and whether everything
    // before them was deleted. Always written together, in one transaction.
    std::map<std::string, std::optional<Value>, std::less<>> unsaved;
    bool unsavedClearAll = false;
    StoreHealth health;
    // Seconds. The first two bound the pause between tries; the third is the least time between
    // repeated error lines.
    double firstDelay = 0.5, longestDelay = 8.0, logInterval = 30.0;
    // `delay` is the next pause to use. The other three are SteadySeconds times, and each is set
    // when a write fails.
    double delay = 0.5, nextTry = 0, nextLog = 0, failingSince = 0;
    bool failing = false;

    // Adds SQLite's own message when a connection exists. Thrown from the store's constructor,
    // this still closes the connection, because the finished Impl member is destroyed.
    [[noreturn]] void Fail(const std::string& what) const {
        std::string msg = "preferences store " + path + ": " + what;
        if (db) msg += std::string(" (") + sqlite3_errmsg(db) + ")";
        throw PreferencesError(msg);
    }
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // The message belongs to SQLite and must be freed, so it is copied before Fail throws.
            std::string e = err ? err : "error";
            sqlite3_free(err);
            Fail(e);
        }
    }

    // One transaction of the waiting writes plus `batch`; false (rolled back, nothing of it on
    // disk) when the disk refuses any part.
    bool TryWrite(const std::map<std::string, std::optional<Value>, std::less<>>& batch, bool clearAll) {
        // Resets the statement straight after its single step, so it is ready for the next key and
        // is not still running at the COMMIT.
        auto step = [&](sqlite3_stmt* st) {
            int rc = sqlite3_step(st);
            sqlite3_reset(st);
            return rc == SQLITE_DONE;
        };
        // Writes one key: an empty optional deletes its row, a value inserts or replaces it.
        // Deleting a key that has no row counts as success.
        auto put = [&](const std::string& key, const std::optional<Value>& v) {
            if (!v) {
                sqlite3_reset(remove);
                sqlite3_bind_text(remove, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
                return step(remove);
            }
            // Every value is stored as text, with its kind beside it so that loading can turn it
            // back into the right type.
            int kind = kKindString;
            std::string text;
            if (auto* s = std::get_if<std::string>(&*v)) text = *s;
            else if (auto* i = std::get_if<int>(&*v)) kind = kKindInt, text = FormatInt(*i);
            else kind = kKindFloat, text = FormatFloat(std::get<float>(*v));
            sqlite3_reset(upsert);
            sqlite3_bind_text(upsert, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(upsert, 2, kind);
            sqlite3_bind_text(upsert, 3, text.data(), int(text.size()), SQLITE_TRANSIENT);
            return step(upsert);
        };
        // IMMEDIATE takes the write lock at the start, so another process that is writing makes
        // this fail here, after the busy timeout, and not halfway through the batch.
        bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok && (clearAll || unsavedClearAll)) ok = sqlite3_exec(db, "DELETE FROM prefs", nullptr, nullptr, nullptr) == SQLITE_OK;
        // Waiting writes are older than the batch. A clear in this batch makes them void, and a
        // key present in both takes only the batch's value: with a=1 and b=2 waiting and a=5 new,
        // b=2 is written and then a=5.
        if (ok && !clearAll)
            for (const auto& [k, v] : unsaved)
                if (!batch.count(k) && !(ok = put(k, v))) break;
        if (ok)
            for (const auto& [k, v] : batch)
                if (!(ok = put(k, v))) break;
        if (ok) ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) {
            // Read before the ROLLBACK, which would replace the message with its own result.
            health.problem = sqlite3_errmsg(db);
            // SQLite rolls back by itself on some errors, such as a full disk, and a failed BEGIN
            // opened nothing; a rollback is sent only if a transaction is still open.
            if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return ok;
    }

    // Stores `batch` (and whatever waits), or keeps all of it for a later try.
    void Write(std::map<std::string, std::optional<Value>, std::less<>> batch, bool clearAll, bool force) {
        const double now = SteadySeconds();
        const bool waiting = !unsaved.empty() || unsavedClearAll;
        // During the pause after a failure, new changes join the waiting set without touching the
        // disk, so a broken disk does not slow down each call. No timer runs here: the next try
        // comes with the first call after `nextTry`, or with a forced one.
        if (waiting && !force && now < nextTry) {
            Keep(std::move(batch), clearAll);
            return;
        }
        // With nothing new and nothing waiting, no transaction is started, which makes an idle
        // Retry cheap.
        if (batch.empty() && !clearAll && !waiting) return;
        if (TryWrite(batch, clearAll)) {
            if (failing) {
                ++health.recoveries;
                Debug::Log("preferences store " + path + " is written again: " +
                           PlainCount(unsaved.size() + batch.size(), "write", "writes") + " that waited " +
                           FormatFixed(now - failingSince, 1) + " s are on disk");
            }
            unsaved.clear();
            unsavedClearAll = false;
            health.unsaved = 0;
            failing = false;
            health.problem.clear();
            // The next failure starts again from the shortest pause.
            delay = firstDelay;
            return;
        }
        ++health.failedWrites;
        // Done before the messages below, since they report the size of the waiting set with this
        // batch in it.
        Keep(std::move(batch), clearAll);
        // The first failure of a run is logged at once, later ones at most once per `logInterval`.
        if (!failing) {
            failing = true;
            failingSince = now;
            nextLog = now + logInterval;
            Debug::LogError("preferences store " + path + " cannot be written (" + health.problem + "): " +
                            PlainCount(unsaved.size(), "write is", "writes are") +
                            " kept in memory and tried again; what was stored before stays as it was");
        } else if (now >= nextLog) {
            nextLog = now + logInterval;
            Debug::LogError("preferences store " + path + " still cannot be written (" + health.problem + ") after " +
                            FormatFixed(now - failingSince, 0) + " s: " +
                            PlainCount(unsaved.size(), "write waits", "writes wait") + " in memory");
        }
        nextTry = now + delay;
        // Doubles up to the limit: with the default times the pauses run 0.5, 1, 2, 4, 8, 8
        // seconds.
        delay = std::min(delay * 2, longestDelay);
    }

    // Merges a batch into the waiting set. The clear must come first: with a=1 waiting, DeleteAll
    // drops it and sets the flag, and a later b=2 is kept beside the flag, so the next try empties
    // the table and then writes b.
    void Keep(std::map<std::string, std::optional<Value>, std::less<>> batch, bool clearAll) {
        if (clearAll) {
            unsaved.clear();
            unsavedClearAll = true;
        }
        for (auto& [k, v] : batch) unsaved[k] = std::move(v);
        // A waiting clear counts as one write, so health shows something unsaved even when no key
        // waits.
        health.unsaved = unsaved.size() + (unsavedClearAll ? 1 : 0);
    }

    void CacheSet(const std::string& key, const Value& v) {
        if (auto* s = std::get_if<std::string>(&v)) cache.SetString(key, *s);
        else if (auto* i = std::get_if<int>(&v)) cache.SetInt(key, *i);
        else cache.SetFloat(key, std::get<float>(v));
    }

    ~Impl() {
        if (db && (!unsaved.empty() || unsavedClearAll)) {
            // A last try that ignores the pause, since whatever still waits after this is lost
            // with the object.
            Write({}, false, true);
            if (!unsaved.empty() || unsavedClearAll)
                Debug::LogError("preferences store " + path + ": " +
                                PlainCount(unsaved.size(), "write", "writes") + " could not be stored (" +
                                health.problem + "); the store keeps what was written before");
        }
        // Statements go before the connection: sqlite3_close refuses to close one that still has
        // unfinalized statements.
        if (upsert) sqlite3_finalize(upsert);
        if (remove) sqlite3_finalize(remove);
        if (db) sqlite3_close(db);
    }
};

namespace {

// Stamped into every store this code creates, so another program's database is told apart.
constexpr int kApplicationId = 0x56544E50;  // "VTNP"

// A path as an SQLite file URI.
std::string FileUri(const std::string& path) {
    std::string uri = "file:";
    // Unsigned, so the bytes of UTF-8 names do not turn negative and pass the `< 0x20` test.
    // Characters with a meaning in a URI are escaped: "/a#1" becomes "file:/a%231".
    for (unsigned char c : path) {
        if (c == '?' || c == '#' || c == '%' || c < 0x20) {
            static const char* hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri;
}

// Why the store at `path` (or the folder it goes in) cannot be written, or "" when it can.
std::string ReadOnlyReason(const std::filesystem::path& path, bool existed) {
    // A bare file name has no parent path; its folder is the working directory.
    std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    struct statvfs fs{};
    // Asks about the file itself when it exists, since it can lie on another file system than its
    // folder, for example through a link.
    if (statvfs((existed ? path : dir).c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return "it is on a read-only file system";
    // Only refusals of permission count here. Other errors, such as a missing path, are left for
    // the open to report.
    if (existed && ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        return "the file is read-only (no write permission)";
    // The journal files go beside the store.
    if (::access(dir.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        return "its folder is read-only (no write permission)";
    return "";
}

// Why an existing file is not this store's, or "" when it is (or when it is empty). Opens it
// read-only: nothing is written to a file before it is known to be ours. `immutable`: the file
// cannot be written at all, so it is read as it lies, without the locks and the shared-memory file
// a read-only open of a WAL store would have to make beside it.
std::string ForeignReason(const std::string& path, int& userVersion, bool immutable = false) {
    InstallCountingVfs();
    sqlite3* db = nullptr;
    // Each return goes through this, so the connection is closed on every path. The reason is
    // already a string of its own by then, so closing does not disturb text taken from
    // sqlite3_errmsg.
    auto done = [&](std::string why) {
        sqlite3_close(db);
        return why;
    };
    const std::string name = immutable ? FileUri(path) + "?immutable=1" : path;
    if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | (immutable ? SQLITE_OPEN_URI : 0), kCountingVfs) !=
        SQLITE_OK)
        return done(std::string("cannot open (") + (db ? sqlite3_errmsg(db) : "out of memory") + ")");
    // Waits up to two seconds for a lock held by another process before taking the file for a bad
    // one.
    sqlite3_busy_timeout(db, 2000);
    // Reads one integer; `out` keeps its value when the query fails. Finalizing a null statement
    // does nothing, so a failed prepare needs no special case.
    auto queryInt = [&](const char* sql, int& out) {
        sqlite3_stmt* st = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
        if (ok) out = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return ok;
    };
    const std::string damaged = "the file is damaged or not a preferences store; it was left as it is";
    {
        sqlite3_stmt* check = nullptr;
        // Comes before the other questions, since answers from a damaged file would mean nothing.
        // A sound database gives a single row, "ok".
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK) return done(damaged);
        bool ok = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0) &&
                  std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
        sqlite3_finalize(check);
        if (!ok) return done(damaged);
    }
    int appId = 0;
    userVersion = 0;
    if (!queryInt("PRAGMA application_id", appId) || !queryInt("PRAGMA user_version", userVersion))
        return done(damaged);
    // 0 is what SQLite reports for a file nobody stamped, so such a file is not refused here but
    // judged by its tables below.
    if (appId != 0 && appId != kApplicationId)
        return done("another program's database (application id " + std::to_string(appId) + "); it was left as it is");
    if (appId == kApplicationId && userVersion > kSchemaVersion)
        return done("written by a newer version (schema " + std::to_string(userVersion) + "); it was left as it is");

    // Only the prefs table (and its key index) may be there.
    std::string others;
    bool hasPrefs = false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_master", -1, &st, nullptr) != SQLITE_OK)
        return done(damaged);
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        std::string t = type ? type : "", n = name ? name : "";
        // SQLite makes sqlite_autoindex_prefs_1 itself for the text primary key. Any other table,
        // index, view or trigger marks the file as foreign.
        if (t == "table" && n == "prefs") hasPrefs = true;
        else if (!(t == "index" && n == "sqlite_autoindex_prefs_1")) others += (others.empty() ? "" : ", ") + t + " " + n;
    }
    sqlite3_finalize(st);
    if (!others.empty())
        return done("another program's database (it holds " + others + "); it was left as it is");
    if (!hasPrefs) {
        if (userVersion != 0) return done("another program's database (schema " + std::to_string(userVersion) + "); it was left as it is");
        return done("");  // empty: made ours below
    }

    // The table's columns, as this code creates them.
    struct Column {
        const char* name;
        const char* type;
        int notNull, pk;
    };
    // Must match the CREATE TABLE statement in the constructor, or the store would refuse its own
    // files.
    const Column expect[] = {{"key", "TEXT", 1, 1}, {"kind", "INTEGER", 1, 0}, {"value", "TEXT", 1, 0}};
    size_t n = 0;
    bool same = sqlite3_prepare_v2(db, "PRAGMA table_info(prefs)", -1, &st, nullptr) == SQLITE_OK;
    while (same && sqlite3_step(st) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        // Columns 1, 2, 3 and 5 of table_info are name, type, not-null flag and place in the
        // primary key. The test of `n` comes first so that a fourth column ends the loop without
        // reading past `expect`; a missing one shows in the count afterwards.
        same = n < std::size(expect) && name && type && std::string(name) == expect[n].name &&
               std::string(type) == expect[n].type && sqlite3_column_int(st, 3) == expect[n].notNull &&
               sqlite3_column_int(st, 5) == expect[n].pk;
        ++n;
    }
    sqlite3_finalize(st);
    if (!same || n != std::size(expect))
        return done("its prefs table is not a preferences store's (other columns); it was left as it is");
    // Catches a newer version in a file without the stamp, which the earlier version test lets
    // pass.
    if (userVersion > kSchemaVersion)
        return done("written by a newer version (schema " + std::to_string(userVersion) + "); it was left as it is");
    return done("");
}

}  // namespace

SqlitePreferences::SqlitePreferences(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
    // Set before anything can fail, because Fail puts the path in its message.
    impl_->path = path_;
    InstallCountingVfs();
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path_);
    int userVersion = 0;
    // Noted before SQLite can create the file. The error_code forms are used so that file system
    // errors do not throw here; a folder that could not be made shows up in the steps below.
    const bool existed = fs::exists(p, ec);
    if (existed && fs::is_directory(p, ec)) impl_->Fail("is a folder");
    if (p.has_parent_path() && !existed) fs::create_directories(p.parent_path(), ec);
    // A store that cannot be written is refused for that, after a look (that writes nothing) at
    // whether the store itself is sound, so nobody deletes a good store as a damaged one.
    if (std::string readOnly = ReadOnlyReason(p, existed); !readOnly.empty()) {
        if (!existed || fs::file_size(p, ec) == 0) impl_->Fail("cannot be made: " + readOnly);
        // The version does not matter here, as the store is refused either way.
        int ignored = 0;
        std::string why = ForeignReason(path_, ignored, true);
        impl_->Fail("cannot be written: " + readOnly + "; " +
                    (why.empty() ? std::string("the store itself is sound (quick_check ok) and was left as it is")
                                 : "besides, " + why));
    }
    // An empty file skips the check and is set up like a new one. Otherwise the check also fills
    // in `userVersion`, which decides about the version stamp below.
    if (existed && fs::file_size(p, ec) > 0) {
        std::string why = ForeignReason(path_, userVersion);
        if (!why.empty()) impl_->Fail(why);
    }
    if (sqlite3_open_v2(path_.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kCountingVfs) != SQLITE_OK)
        impl_->Fail("cannot open");
    sqlite3_busy_timeout(impl_->db, 2000);

    impl_->Exec("PRAGMA journal_mode=WAL");
    // NORMAL in WAL mode: a committed write survives the process being killed (not a power cut
    // before the next checkpoint); Flush() checkpoints.
    impl_->Exec("PRAGMA synchronous=NORMAL");
    impl_->Exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL)");
    // Stamped only after the table exists. If the process stops in between, the next open finds
    // the table with version 0 and carries on; a version without the table would be refused as
    // another program's file.
    if (userVersion == 0) impl_->Exec("PRAGMA user_version=1");
    impl_->Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());

    // Prepared once and reused for each write; this needs the table to exist. The upsert replaces
    // the kind as well, so a key can change its type.
    if (sqlite3_prepare_v2(impl_->db,
                           "INSERT INTO prefs(key, kind, value) VALUES(?1, ?2, ?3) "
                           "ON CONFLICT(key) DO UPDATE SET kind=excluded.kind, value=excluded.value",
                           -1, &impl_->upsert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(impl_->db, "DELETE FROM prefs WHERE key=?1", -1, &impl_->remove, nullptr) != SQLITE_OK)
        impl_->Fail("cannot prepare statements");

    sqlite3_stmt* all = nullptr;
    if (sqlite3_prepare_v2(impl_->db, "SELECT key, kind, value FROM prefs", -1, &all, nullptr) != SQLITE_OK)
        impl_->Fail("cannot read");
    while (sqlite3_step(all) == SQLITE_ROW) {
        // Built with the stored byte length, so a zero byte inside a key or value does not cut it
        // short.
        std::string key(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)), size_t(sqlite3_column_bytes(all, 0)));
        int kind = sqlite3_column_int(all, 1);
        std::string value(reinterpret_cast<const char*>(sqlite3_column_text(all, 2)), size_t(sqlite3_column_bytes(all, 2)));
        if (kind == kKindInt) impl_->cache.SetInt(key, ToInt(value));
        else if (kind == kKindFloat) impl_->cache.SetFloat(key, ToFloat(value));
        else impl_->cache.SetString(key, value);
    }
    sqlite3_finalize(all);
}

// Defined here because destroying the unique_ptr needs the complete Impl.
SqlitePreferences::~SqlitePreferences() = default;

// The single setters go through this class's own SetValues. The base version calls the setters
// back, so relying on it would never end.
void SqlitePreferences::SetString(std::string_view key, std::string_view value) {
    SetValues({{std::string(key), Value(std::string(value))}});
}
void SqlitePreferences::SetInt(std::string_view key, int value) { SetValues({{std::string(key), Value(value)}}); }
void SqlitePreferences::SetFloat(std::string_view key, float value) { SetValues({{std::string(key), Value(value)}}); }
void SqlitePreferences::SetValues(const Values& values) {
    std::map<std::string, std::optional<Value>, std::less<>> batch;
    for (const auto& [k, v] : values) {
        // A key given twice keeps its last value and costs one row write. The cache takes each
        // value before the disk is tried, so reads see it even if the write fails.
        batch[k] = v;
        impl_->CacheSet(k, v);
    }
    impl_->Write(std::move(batch), false, false);
}
std::string SqlitePreferences::GetString(std::string_view key, std::string_view fallback) const {
    return impl_->cache.GetString(key, fallback);
}
int SqlitePreferences::GetInt(std::string_view key, int fallback) const { return impl_->cache.GetInt(key, fallback); }
float SqlitePreferences::GetFloat(std::string_view key, float fallback) const {
    return impl_->cache.GetFloat(key, fallback);
}
bool SqlitePreferences::HasKey(std::string_view key) const { return impl_->cache.HasKey(key); }
void SqlitePreferences::DeleteKey(std::string_view key) {
    std::map<std::string, std::optional<Value>, std::less<>> batch;
    // The empty optional records the deletion, so that it also overrides an older value of the key
    // still waiting to be written.
    batch[std::string(key)] = std::nullopt;
    impl_->cache.DeleteKey(key);
    impl_->Write(std::move(batch), false, false);
}
void SqlitePreferences::DeleteAll() {
    impl_->cache.DeleteAll();
    // The batch is empty, but the clear flag carries it past the nothing-to-do test in Write.
    impl_->Write({}, true, false);
}
void SqlitePreferences::Flush() {
    // Forces out what waits first, so the checkpoint can move it from the write-ahead log into the
    // main file as well.
    Retry(true);
    sqlite3_wal_checkpoint_v2(impl_->db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
}
// Counts what the cache holds, including values that are not on disk yet.
size_t SqlitePreferences::size() const { return impl_->cache.size(); }
StoreHealth SqlitePreferences::health() const { return impl_->health; }
bool SqlitePreferences::Retry(bool now) {
    // An empty batch just pushes what already waits. Without `now`, a call during the pause does
    // nothing; the result is true once nothing waits.
    impl_->Write({}, false, now);
    return impl_->unsaved.empty() && !impl_->unsavedClearAll;
}
void SqlitePreferences::SetRetryTimes(double firstDelay, double longestDelay, double logInterval) {
    // Also resets the current pause, so the new time holds from the next failure on; a try already
    // scheduled keeps its time.
    impl_->firstDelay = impl_->delay = firstDelay;
    impl_->longestDelay = longestDelay;
    impl_->logInterval = logInterval;
}

std::string DefaultPreferencesPath() {
    namespace fs = std::filesystem;
    // An empty variable counts as unset. XDG_DATA_HOME=/data gives /data/vantor/prefs.db; with
    // neither variable set, the file goes in the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return (fs::path(xdg) / "vantor" / "prefs.db").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (fs::path(home) / ".local" / "share" / "vantor" / "prefs.db").string();
    return "vantor-prefs.db";
}

}  // namespace vantor
