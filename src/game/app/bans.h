#pragma once
// Addresses the server refuses, kept in the server's own preferences store so they outlive a restart.
#include <cstdint>
#include <string>
#include <vector>

namespace vantor {
class Preferences;
}

namespace vantor::game {

struct Ban {
    std::string address;  // normalised
    int64_t until = 0;    // Unix seconds; 0 = for good
    std::string reason;
};

class BanList {
public:
    static constexpr const char* kKey = "server_bans";
    static constexpr size_t kMaxBans = 10000;
    static constexpr size_t kMaxReason = 200;

    explicit BanList(Preferences& store);

    // The canonical text of an IPv4 or IPv6 address, or "" when `text` is not one.
    static std::string NormaliseAddress(const std::string& text);

    // Adds or replaces the ban of that address (written through at once). False when the list is full.
    bool Add(Ban ban);
    bool Remove(const std::string& address);
    // The ban in force for the address at `now` (Unix seconds), or null.
    const Ban* Find(const std::string& address, int64_t now) const;
    // Every ban still in force; drops (and forgets in the store) the expired ones.
    std::vector<Ban> List(int64_t now);

    static int64_t Now();

private:
    void Load();
    void Save();
    Preferences& store_;
    std::vector<Ban> bans_;
};

}  // namespace vantor::game
