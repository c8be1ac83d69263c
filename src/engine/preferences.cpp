/*
 * Stores typed key/value settings, either in memory alone or in a SQLite file with an in-memory
 * copy in front. Opening a store first inspects an existing file read-only, then creates or stamps
 * the schema, prepares the statements and loads every row into the cache. After that, reads are
 * answered from the cache, while a write goes to the database first and reaches the cache only if
 * it succeeded. Failures while opening or writing surface as PreferencesError.
 */
#include "engine/preferences.h"

#include <sqlite3.h>

#include <cstdlib>
#include <iterator>
#include <filesystem>

#include "engine/text.h"

namespace vantor {

// ---- in memory ----

void MemoryPreferences::SetString(std::string_view key, std::string_view value) {
    // A key holds one value of one type, so setting it again as another type replaces the old
    // value.
    values_[std::string(key)] = std::string(value);
}
void MemoryPreferences::SetInt(std::string_view key, int value) { values_[std::string(key)] = value; }
void MemoryPreferences::SetFloat(std::string_view key, float value) { values_[std::string(key)] = value; }

std::string MemoryPreferences::GetString(std::string_view key, std::string_view fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::string(fallback);
    // No conversion between types: a key stored as an int reads as the fallback here, just as if
    // it were absent.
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
    // Erasing by iterator reuses the lookup made with the view; an absent key is left as a no-op.
    if (it != values_.end()) values_.erase(it);
}
void MemoryPreferences::DeleteAll() { values_.clear(); }

// ---- SQLite ----

namespace {
// These numbers are written to the kind column, so changing one would make existing rows load as
// the wrong type.
constexpr int kKindString = 0, kKindInt = 1, kKindFloat = 2;
constexpr int kSchemaVersion = 1;
}  // namespace

// Owns the connection, the two reusable statements and the cache. Being a separate object held by
// unique_ptr, it is also cleaned up when the SqlitePreferences constructor throws halfway.
struct SqlitePreferences::Impl {
    sqlite3* db = nullptr;
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* remove = nullptr;
    MemoryPreferences cache;  // reads never touch the disk
    std::string path;

    [[noreturn]] void Fail(const std::string& what) const {
        std::string msg = "preferences store " + path + ": " + what;
        // errmsg describes the latest call on the connection, so Fail has to come before any other
        // database work. With no connection open, the message is the reason alone.
        if (db) msg += std::string(" (") + sqlite3_errmsg(db) + ")";
        throw PreferencesError(msg);
    }
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // Copied and freed first, because Fail throws and would leak SQLite's buffer.
            std::string e = err ? err : "error";
            sqlite3_free(err);
            Fail(e);
        }
    }
    // Inserts or overwrites one row through the prepared upsert. Each value is stored as text,
    // with kind telling the loader how to read it back.
    void Write(std::string_view key, int kind, const std::string& text) {
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        sqlite3_reset(upsert);
        // TRANSIENT makes SQLite take its own copy, so the caller's buffers need not outlive the
        // call.
        sqlite3_bind_text(upsert, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(upsert, 2, kind);
        sqlite3_bind_text(upsert, 3, text.data(), int(text.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(upsert);
        // Resetting right after the step ends the statement, so it holds no lock between writes;
        // rc keeps the outcome.
        sqlite3_reset(upsert);
        if (rc != SQLITE_DONE) Fail("write of '" + std::string(key) + "' failed");
    }
    ~Impl() {
        // Statements go before the connection, since sqlite3_close refuses to close while any are
        // unfinalized.
        if (upsert) sqlite3_finalize(upsert);
        if (remove) sqlite3_finalize(remove);
        if (db) sqlite3_close(db);
    }
};

namespace {

// Stamped into every store this code creates, so another program's database is told apart.
constexpr int kApplicationId = 0x56544E50;  // "VTNP"

// Why an existing file is not this store's, or "" when it is (or when it is empty). Opens it
// read-only: nothing is written to a file before it is known to be ours.
std::string ForeignReason(const std::string& path, int& userVersion) {
    // Checks run from general to specific: readable, undamaged, application id, version, objects
    // present, then the table's columns. userVersion is handed back so the constructor knows
    // whether to set one.
    sqlite3* db = nullptr;
    // Every exit goes through here to close the connection. The reason string is built before the
    // call, so errmsg is still valid when it is read; closing a null handle is harmless.
    auto done = [&](std::string why) {
        sqlite3_close(db);
        return why;
    };
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return done(std::string("cannot open (") + (db ? sqlite3_errmsg(db) : "out of memory") + ")");
    // Waits up to two seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db, 2000);
    auto queryInt = [&](const char* sql, int& out) {
        sqlite3_stmt* st = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
        // On failure out keeps its old value; finalizing a null statement does nothing.
        if (ok) out = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return ok;
    };
    const std::string damaged = "the file is damaged or not a preferences store; it was left as it is";
    {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK) return done(damaged);
        // quick_check answers with a single row "ok" for a sound database and with problem
        // descriptions otherwise.
        bool ok = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0) &&
                  std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
        sqlite3_finalize(check);
        if (!ok) return done(damaged);
    }
    int appId = 0;
    userVersion = 0;
    if (!queryInt("PRAGMA application_id", appId) || !queryInt("PRAGMA user_version", userVersion))
        return done(damaged);
    // 0 is SQLite's default for a file nobody stamped, so it is not rejected here and the
    // structure checks below decide.
    if (appId != 0 && appId != kApplicationId)
        return done("another program's database (application id " + std::to_string(appId) + "); it was left as it is");
    // Only a stamped file can be called newer this early; an unstamped one must first prove to
    // have the right table.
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
        // sqlite_autoindex_prefs_1 is the index SQLite itself creates for the TEXT primary key.
        // Anything else is collected for the message, for example "table users, index by_name".
        if (t == "table" && n == "prefs") hasPrefs = true;
        else if (!(t == "index" && n == "sqlite_autoindex_prefs_1")) others += (others.empty() ? "" : ", ") + t + " " + n;
    }
    sqlite3_finalize(st);
    if (!others.empty())
        return done("another program's database (it holds " + others + "); it was left as it is");
    if (!hasPrefs) {
        // A database without objects but with a version set was prepared by some other program.
        if (userVersion != 0) return done("another program's database (schema " + std::to_string(userVersion) + "); it was left as it is");
        return done("");  // empty: made ours below
    }

    // The table's columns, as this code creates them.
    struct Column {
        const char* name;
        const char* type;
        int notNull, pk;
    };
    // Must match the CREATE TABLE statement in the constructor, including column order.
    const Column expect[] = {{"key", "TEXT", 1, 1}, {"kind", "INTEGER", 1, 0}, {"value", "TEXT", 1, 0}};
    size_t n = 0;
    bool same = sqlite3_prepare_v2(db, "PRAGMA table_info(prefs)", -1, &st, nullptr) == SQLITE_OK;
    while (same && sqlite3_step(st) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        // table_info returns the name in column 1, type in 2, not-null in 3 and primary key
        // position in 5. The bound on n comes first, so a fourth column ends the comparison
        // without reading past expect.
        same = n < std::size(expect) && name && type && std::string(name) == expect[n].name &&
               std::string(type) == expect[n].type && sqlite3_column_int(st, 3) == expect[n].notNull &&
               sqlite3_column_int(st, 5) == expect[n].pk;
        ++n;
    }
    sqlite3_finalize(st);
    // The count catches missing columns: a table with only key and kind matches row by row but
    // leaves n at 2.
    if (!same || n != std::size(expect))
        return done("its prefs table is not a preferences store's (other columns); it was left as it is");
    if (userVersion > kSchemaVersion)
        return done("written by a newer version (schema " + std::to_string(userVersion) + "); it was left as it is");
    return done("");
}

}  // namespace

SqlitePreferences::SqlitePreferences(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
    impl_->path = path_;
    namespace fs = std::filesystem;
    // The error_code overloads do not throw; a path that cannot be used shows up when the database
    // is opened.
    std::error_code ec;
    fs::path p(path_);
    int userVersion = 0;
    const bool existed = fs::exists(p, ec);
    if (existed && fs::is_directory(p, ec)) impl_->Fail("is a folder");
    // SQLite treats a zero-length file as an empty database, so there is nothing to inspect and it
    // is set up like a new one.
    if (existed && fs::file_size(p, ec) > 0) {
        std::string why = ForeignReason(path_, userVersion);
        if (!why.empty()) impl_->Fail(why);
    }
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    // Writable access starts only here, after the checks have accepted the file.
    if (sqlite3_open_v2(path_.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        impl_->Fail("cannot open");
    sqlite3_busy_timeout(impl_->db, 2000);

    impl_->Exec("PRAGMA journal_mode=WAL");
    // NORMAL in WAL mode: a committed write survives the process being killed (not a power cut
    // before the next checkpoint); Flush() checkpoints.
    impl_->Exec("PRAGMA synchronous=NORMAL");
    impl_->Exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL)");
    // Version 0 means a new or never versioned store; a version already present is kept.
    if (userVersion == 0) impl_->Exec("PRAGMA user_version=1");
    // Also stamps an older unstamped store that passed the column check, so later opens recognise
    // it by id.
    impl_->Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());

    // On an existing key both kind and value are overwritten, so a type change cannot leave the
    // old kind beside the new text.
    if (sqlite3_prepare_v2(impl_->db,
                           "INSERT INTO prefs(key, kind, value) VALUES(?1, ?2, ?3) "
                           "ON CONFLICT(key) DO UPDATE SET kind=excluded.kind, value=excluded.value",
                           -1, &impl_->upsert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(impl_->db, "DELETE FROM prefs WHERE key=?1", -1, &impl_->remove, nullptr) != SQLITE_OK)
        impl_->Fail("cannot prepare statements");

    // The only bulk read. Changes another process makes later are not seen by this object, because
    // its getters use the cache.
    sqlite3_stmt* all = nullptr;
    if (sqlite3_prepare_v2(impl_->db, "SELECT key, kind, value FROM prefs", -1, &all, nullptr) != SQLITE_OK)
        impl_->Fail("cannot read");
    while (sqlite3_step(all) == SQLITE_ROW) {
        // Taking the length from column_bytes keeps any zero byte inside the text.
        std::string key(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)), size_t(sqlite3_column_bytes(all, 0)));
        int kind = sqlite3_column_int(all, 1);
        std::string value(reinterpret_cast<const char*>(sqlite3_column_text(all, 2)), size_t(sqlite3_column_bytes(all, 2)));
        // A kind other than int or float, including an unknown one, loads as a string.
        if (kind == kKindInt) impl_->cache.SetInt(key, ToInt(value));
        else if (kind == kKindFloat) impl_->cache.SetFloat(key, ToFloat(value));
        else impl_->cache.SetString(key, value);
    }
    sqlite3_finalize(all);
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
SqlitePreferences::~SqlitePreferences() = default;

void SqlitePreferences::SetString(std::string_view key, std::string_view value) {
    // Write throws on failure, so the cache keeps the old value and still agrees with the file.
    impl_->Write(key, kKindString, std::string(value));
    impl_->cache.SetString(key, value);
}
// Stores all pairs or none. When a key is repeated, the later pair wins in both the table and the
// cache.
void SqlitePreferences::SetStrings(const StringPairs& values) {
    // IMMEDIATE takes the write lock up front, so a competing writer is met here and not midway
    // through the pairs.
    impl_->Exec("BEGIN IMMEDIATE");
    try {
        for (const auto& [k, v] : values) impl_->Write(k, kKindString, v);
    } catch (...) {
        // Uses the raw call because Exec could throw and replace the original error.
        sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    impl_->Exec("COMMIT");
    // Runs after the commit, so the cache never shows values from a batch that was rolled back.
    for (const auto& [k, v] : values) impl_->cache.SetString(k, v);
}
void SqlitePreferences::SetInt(std::string_view key, int value) {
    impl_->Write(key, kKindInt, FormatInt(value));
    impl_->cache.SetInt(key, value);
}
void SqlitePreferences::SetFloat(std::string_view key, float value) {
    impl_->Write(key, kKindFloat, FormatFloat(value));
    impl_->cache.SetFloat(key, value);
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
    sqlite3_reset(impl_->remove);
    sqlite3_bind_text(impl_->remove, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(impl_->remove);
    sqlite3_reset(impl_->remove);
    // Deleting a key that has no row still ends in SQLITE_DONE, so it is not an error.
    if (rc != SQLITE_DONE) impl_->Fail("delete of '" + std::string(key) + "' failed");
    impl_->cache.DeleteKey(key);
}
void SqlitePreferences::DeleteAll() {
    impl_->Exec("DELETE FROM prefs");
    impl_->cache.DeleteAll();
}
// Copies the write-ahead log into the database file; FULL waits for other connections within the
// busy timeout.
void SqlitePreferences::Flush() { sqlite3_wal_checkpoint_v2(impl_->db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr); }
size_t SqlitePreferences::size() const { return impl_->cache.size(); }

std::string DefaultPreferencesPath() {
    namespace fs = std::filesystem;
    // A variable that is set but empty counts as unset. With HOME=/home/u and no XDG_DATA_HOME the
    // result is /home/u/.local/share/vantor/prefs.db.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return (fs::path(xdg) / "vantor" / "prefs.db").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (fs::path(home) / ".local" / "share" / "vantor" / "prefs.db").string();
    // With neither variable, the file is relative to the working directory.
    return "vantor-prefs.db";
}

}  // namespace vantor
