#include "engine/preferences.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "engine/text.h"

namespace vantor {

// ---- in memory ----

void MemoryPreferences::SetString(std::string_view key, std::string_view value) {
    values_[std::string(key)] = std::string(value);
}
void MemoryPreferences::SetInt(std::string_view key, int value) { values_[std::string(key)] = value; }
void MemoryPreferences::SetFloat(std::string_view key, float value) { values_[std::string(key)] = value; }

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

// ---- SQLite ----

namespace {
constexpr int kKindString = 0, kKindInt = 1, kKindFloat = 2;
constexpr int kSchemaVersion = 1;
}  // namespace

struct SqlitePreferences::Impl {
    sqlite3* db = nullptr;
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* remove = nullptr;
    MemoryPreferences cache;  // reads never touch the disk
    std::string path;

    [[noreturn]] void Fail(const std::string& what) const {
        std::string msg = "preferences store " + path + ": " + what;
        if (db) msg += std::string(" (") + sqlite3_errmsg(db) + ")";
        throw PreferencesError(msg);
    }
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string e = err ? err : "error";
            sqlite3_free(err);
            Fail(e);
        }
    }
    void Write(std::string_view key, int kind, const std::string& text) {
        sqlite3_reset(upsert);
        sqlite3_bind_text(upsert, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(upsert, 2, kind);
        sqlite3_bind_text(upsert, 3, text.data(), int(text.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(upsert);
        sqlite3_reset(upsert);
        if (rc != SQLITE_DONE) Fail("write of '" + std::string(key) + "' failed");
    }
    ~Impl() {
        if (upsert) sqlite3_finalize(upsert);
        if (remove) sqlite3_finalize(remove);
        if (db) sqlite3_close(db);
    }
};

SqlitePreferences::SqlitePreferences(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
    impl_->path = path_;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path_);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    if (sqlite3_open_v2(path_.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        impl_->Fail("cannot open");
    sqlite3_busy_timeout(impl_->db, 2000);
    // Reading the schema first: a file that is not a database fails here, before anything is written.
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(impl_->db, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK)
        impl_->Fail("the file is damaged or not a preferences store; it was left as it is");
    bool ok = sqlite3_step(check) == SQLITE_ROW &&
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    if (!ok) impl_->Fail("the file is damaged or not a preferences store; it was left as it is");

    sqlite3_stmt* ver = nullptr;
    int userVersion = 0;
    if (sqlite3_prepare_v2(impl_->db, "PRAGMA user_version", -1, &ver, nullptr) == SQLITE_OK &&
        sqlite3_step(ver) == SQLITE_ROW)
        userVersion = sqlite3_column_int(ver, 0);
    sqlite3_finalize(ver);
    if (userVersion > kSchemaVersion)
        impl_->Fail("written by a newer version (schema " + std::to_string(userVersion) + "); it was left as it is");

    impl_->Exec("PRAGMA journal_mode=WAL");
    // NORMAL in WAL mode: a committed write survives the process being killed (not a power cut
    // before the next checkpoint); Flush() checkpoints.
    impl_->Exec("PRAGMA synchronous=NORMAL");
    impl_->Exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL)");
    if (userVersion == 0) impl_->Exec("PRAGMA user_version=1");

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
        std::string key(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)), size_t(sqlite3_column_bytes(all, 0)));
        int kind = sqlite3_column_int(all, 1);
        std::string value(reinterpret_cast<const char*>(sqlite3_column_text(all, 2)), size_t(sqlite3_column_bytes(all, 2)));
        if (kind == kKindInt) impl_->cache.SetInt(key, ToInt(value));
        else if (kind == kKindFloat) impl_->cache.SetFloat(key, ToFloat(value));
        else impl_->cache.SetString(key, value);
    }
    sqlite3_finalize(all);
}

SqlitePreferences::~SqlitePreferences() = default;

void SqlitePreferences::SetString(std::string_view key, std::string_view value) {
    impl_->Write(key, kKindString, std::string(value));
    impl_->cache.SetString(key, value);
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
    if (rc != SQLITE_DONE) impl_->Fail("delete of '" + std::string(key) + "' failed");
    impl_->cache.DeleteKey(key);
}
void SqlitePreferences::DeleteAll() {
    impl_->Exec("DELETE FROM prefs");
    impl_->cache.DeleteAll();
}
void SqlitePreferences::Flush() { sqlite3_wal_checkpoint_v2(impl_->db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr); }
size_t SqlitePreferences::size() const { return impl_->cache.size(); }

std::string DefaultPreferencesPath() {
    namespace fs = std::filesystem;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return (fs::path(xdg) / "vantor" / "prefs.db").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (fs::path(home) / ".local" / "share" / "vantor" / "prefs.db").string();
    return "vantor-prefs.db";
}

}  // namespace vantor
