#pragma once
// The device's key-value store. Every write that returned is on disk (survives the process
// being killed), or, when the disk refuses it (full, read-only, failing), kept in memory and
// tried again with a back-off until it is: reads always see it, health() tells how many wait,
// and what was on disk before stays as it was. A write of several values is one transaction:
// after a crash either all of them are stored or none. A damaged file is reported and left as
// it is.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantor {

class PreferencesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the store's writes fare.
struct StoreHealth {
    size_t unsaved = 0;         // writes held in memory only, waiting for the disk to take them
    uint64_t failedWrites = 0;  // write attempts the disk refused since the store opened
    uint64_t recoveries = 0;    // times the waiting writes went in after a failure
    std::string problem;        // why the last attempt failed ("" while writes go through)
};

class Preferences {
public:
    using Value = std::variant<std::string, int, float>;
    using Values = std::vector<std::pair<std::string, Value>>;
    using StringPairs = std::vector<std::pair<std::string, std::string>>;

    virtual ~Preferences() = default;
    virtual void SetString(std::string_view key, std::string_view value) = 0;
    virtual void SetInt(std::string_view key, int value) = 0;
    virtual void SetFloat(std::string_view key, float value) = 0;
    // Several values at once: after a crash either all of them are stored or none.
    virtual void SetValues(const Values& values);
    void SetStrings(const StringPairs& values);
    // A key stored with another kind reads as the fallback.
    virtual std::string GetString(std::string_view key, std::string_view fallback = "") const = 0;
    virtual int GetInt(std::string_view key, int fallback = 0) const = 0;
    virtual float GetFloat(std::string_view key, float fallback = 0.0f) const = 0;
    virtual bool HasKey(std::string_view key) const = 0;
    virtual void DeleteKey(std::string_view key) = 0;
    virtual void DeleteAll() = 0;
    // Makes everything written so far part of the main file (writes are already durable), after
    // one more try of any write still waiting.
    virtual void Flush() = 0;
    virtual size_t size() const = 0;

    virtual StoreHealth health() const { return {}; }
    // Tries the waiting writes again once their back-off has passed (`now`: at once). True when
    // nothing waits any more.
    virtual bool Retry(bool now = false) {
        (void)now;
        return true;
    }
};

// In memory only: for unit tests.
class MemoryPreferences : public Preferences {
public:
    void SetString(std::string_view key, std::string_view value) override;
    void SetInt(std::string_view key, int value) override;
    void SetFloat(std::string_view key, float value) override;
    std::string GetString(std::string_view key, std::string_view fallback = "") const override;
    int GetInt(std::string_view key, int fallback = 0) const override;
    float GetFloat(std::string_view key, float fallback = 0.0f) const override;
    bool HasKey(std::string_view key) const override;
    void DeleteKey(std::string_view key) override;
    void DeleteAll() override;
    void Flush() override {}
    size_t size() const override { return values_.size(); }

protected:
    std::map<std::string, Value, std::less<>> values_;
};

// SQLite file in WAL mode. Throws PreferencesError (naming the path) when the file cannot be
// opened, cannot be written (a read-only file or file system: said so, and whether the store
// itself is sound) or is not a sound preferences database. Writes never throw.
class SqlitePreferences : public Preferences {
public:
    explicit SqlitePreferences(std::string path);
    ~SqlitePreferences() override;

    void SetString(std::string_view key, std::string_view value) override;
    void SetInt(std::string_view key, int value) override;
    void SetFloat(std::string_view key, float value) override;
    void SetValues(const Values& values) override;  // one transaction
    std::string GetString(std::string_view key, std::string_view fallback = "") const override;
    int GetInt(std::string_view key, int fallback = 0) const override;
    float GetFloat(std::string_view key, float fallback = 0.0f) const override;
    bool HasKey(std::string_view key) const override;
    void DeleteKey(std::string_view key) override;
    void DeleteAll() override;
    void Flush() override;
    size_t size() const override;
    StoreHealth health() const override;
    bool Retry(bool now = false) override;

    // The first wait after a refused write, the longest (it doubles up to there) and how often a
    // store that keeps failing says so in the log, in seconds.
    void SetRetryTimes(double firstDelay, double longestDelay, double logInterval);

    const std::string& path() const { return path_; }

private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

// The default store location: $XDG_DATA_HOME/vantor/prefs.db or ~/.local/share/vantor/prefs.db.
std::string DefaultPreferencesPath();

// Fault points in the stores' file writes, for tests (process-wide; off unless armed). Writes are
// counted from the arming on; `at` 1 is the next one.
namespace store_faults {
enum class Kind {
    Kill,  // the process is killed (SIGKILL) as soon as write `at` is done
    Full,  // write `at` and every later one fail as on a full disk, until Disarm
};
void Arm(Kind kind, int64_t at);
void Disarm();
int64_t WritesSinceArmed();
}  // namespace store_faults

}  // namespace vantor
