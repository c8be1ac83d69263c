#pragma once
// A match table shared by several instances of the service (Redis in practice). Every instance
// writes its own matches with a time to live and renews them while it runs, so the matches of an
// instance that died expire on their own. Only password hashes are stored, never passwords.
// What comes back is checked as strictly as what a peer sends: a record with a field out of
// bounds is skipped (and logged once), never passed on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace vantor::matchmaking {

inline constexpr size_t kMaxPasswordHashBytes = 128;  // libsodium's encoded hashes are shorter
inline constexpr size_t kMaxInstanceBytes = 128;

struct StoredMatch {
    uint64_t id = 0;
    std::string name;
    int size = 1;  // players on the relay, host included
    int maxSize = 0;
    bool advertise = true;
    std::string passwordHash;  // "" = public
    int elo = 0;
    int domain = 0;
    std::string relayAddress;  // the relay of the instance that carries the match
    uint16_t relayPort = 0;
    std::string instance;
    std::string hostAddress;   // the host's machine, for the per-address limits
    int64_t created = 0;       // ordering: creation time (ms) on the creating instance
};

class MatchStore {
public:
    virtual ~MatchStore() = default;
    // Writes or renews the match for ttlMs.
    virtual bool Put(const StoredMatch& match, int64_t ttlMs) = 0;
    virtual void Remove(uint64_t id) = 0;
    // Every well-formed match not expired, oldest first; false (and `out` empty) when the table
    // could not be read.
    virtual bool List(std::vector<StoredMatch>& out) = 0;
    // The match, when it is there and well-formed.
    virtual std::optional<StoredMatch> Get(uint64_t id) = 0;
    // A node number no instance has handed out in this match (2 and up), 0 when the store failed.
    virtual uint64_t NextNode(uint64_t id) = 0;
    // An admitted join that the match's relay (on whatever instance) will accept once.
    virtual bool PutJoin(uint64_t id, uint64_t node, const std::string& token, const std::string& address,
                         int64_t ttlMs) = 0;
    // Takes the pending join away: false when there is none (expired, taken, never made).
    virtual bool TakeJoin(uint64_t id, uint64_t node, std::string& token, std::string& address) = 0;
    // A counter every instance shares: adds `by` and gives the new value; forgotten ttlMs after
    // its last change. Returns -1 when the store failed.
    virtual int64_t Count(const std::string& key, int64_t by, int64_t ttlMs) = 0;
    virtual uint64_t errors() const = 0;
    virtual uint64_t badRecords() const = 0;  // records skipped as malformed, each counted once
};

// The checks a stored match must pass: "" when it may be listed, else what is wrong with it.
std::string StoredMatchProblem(const StoredMatch& m);

// "redis://HOST:PORT" → a store (null with `error` set when the text is wrong, Redis is not
// reachable, or this build has no Redis client). `log` hears of malformed records.
std::unique_ptr<MatchStore> OpenMatchStore(const std::string& url, std::string& error,
                                           std::shared_ptr<spdlog::logger> log = nullptr);

}  // namespace vantor::matchmaking
