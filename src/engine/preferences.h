#pragma once
// The device's key-value store. Every write that returned is on disk (survives the process
// being killed); a damaged file is reported and left as it is.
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

class Preferences {
public:
    virtual ~Preferences() = default;
    virtual void SetString(std::string_view key, std::string_view value) = 0;
    virtual void SetInt(std::string_view key, int value) = 0;
    virtual void SetFloat(std::string_view key, float value) = 0;
    // Several strings at once: after a crash either all of them are stored or none.
    using StringPairs = std::vector<std::pair<std::string, std::string>>;
    virtual void SetStrings(const StringPairs& values) {
        for (const auto& [k, v] : values) SetString(k, v);
    }
    // A key stored with another kind reads as the fallback.
    virtual std::string GetString(std::string_view key, std::string_view fallback = "") const = 0;
    virtual int GetInt(std::string_view key, int fallback = 0) const = 0;
    virtual float GetFloat(std::string_view key, float fallback = 0.0f) const = 0;
    virtual bool HasKey(std::string_view key) const = 0;
    virtual void DeleteKey(std::string_view key) = 0;
    virtual void DeleteAll() = 0;
    // Makes everything written so far part of the main file (writes are already durable).
    virtual void Flush() = 0;
    virtual size_t size() const = 0;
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
    using Value = std::variant<std::string, int, float>;
    std::map<std::string, Value, std::less<>> values_;
};

// SQLite file in WAL mode. Throws PreferencesError (naming the path) when the file cannot be
// opened or is not a sound preferences database.
class SqlitePreferences : public Preferences {
public:
    explicit SqlitePreferences(std::string path);
    ~SqlitePreferences() override;

    void SetString(std::string_view key, std::string_view value) override;
    void SetInt(std::string_view key, int value) override;
    void SetFloat(std::string_view key, float value) override;
    void SetStrings(const StringPairs& values) override;  // one transaction
    std::string GetString(std::string_view key, std::string_view fallback = "") const override;
    int GetInt(std::string_view key, int fallback = 0) const override;
    float GetFloat(std::string_view key, float fallback = 0.0f) const override;
    bool HasKey(std::string_view key) const override;
    void DeleteKey(std::string_view key) override;
    void DeleteAll() override;
    void Flush() override;
    size_t size() const override;

    const std::string& path() const { return path_; }

private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

// The default store location: $XDG_DATA_HOME/vantor/prefs.db or ~/.local/share/vantor/prefs.db.
std::string DefaultPreferencesPath();

}  // namespace vantor
