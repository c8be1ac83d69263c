// The shared match table on Redis through hiredis. Every command goes as an argument vector, so
// no name or address can change a command.
#include <hiredis/hiredis.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <cstring>

#include "matchmaking/match_store.h"

namespace vantor::matchmaking {

namespace {

// Keys under this prefix, for match 7: match:7 is a hash of its fields, nodes:7 its join counter
// and join:7:2 the pending join of node 2. The sorted set "matches" indexes the ids, scored by the
// wall-clock millisecond at which each match expires.
constexpr const char* kPrefix = "vantor:mm:";

// Index scores may be compared by another process than the one that wrote them, so a steady clock
// with its own starting point would not do.
int64_t WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Used only to space reconnects, where a change of the system time must not matter.
int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Owns one hiredis reply and frees it. It tests false for null and for an error reply, but a nil
// or a reply of an unexpected type tests true, so callers check the type too.
struct Reply {
    redisReply* r = nullptr;
    explicit Reply(void* p) : r(static_cast<redisReply*>(p)) {}
    ~Reply() {
        if (r) freeReplyObject(r);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    explicit operator bool() const { return r && r->type != REDIS_REPLY_ERROR; }
};

// Takes the whole text or nothing: "12a" and out-of-range numbers fail and leave out untouched.
// The longest 64-bit value, -9223372036854775808, has 20 characters. errno is cleared first
// because strtoll sets it only on error.
bool ToInt(const std::string& s, int64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size()) return false;
    out = v;
    return true;
}

// One blocking connection without a lock, so calls must not overlap. Replies arrive in the order
// commands were sent; each method must read one for every command it queues or close the
// connection, because a leftover would be taken for the next command's answer.
class RedisStore : public MatchStore {
public:
    RedisStore(std::string host, int port) : host_(std::move(host)), port_(port) {}
    ~RedisStore() override {
        if (c_) redisFree(c_);
    }

    bool Connect(std::string& error) {
        if (c_) redisFree(c_);
        timeval tv{1, 0};
        c_ = redisConnectWithTimeout(host_.c_str(), port_, tv);
        if (!c_ || c_->err) {
            error = "cannot reach Redis at " + host_ + ":" + std::to_string(port_) + (c_ ? std::string(": ") + c_->errstr : "");
            if (c_) redisFree(c_);
            c_ = nullptr;
            return false;
        }
        redisSetTimeout(c_, tv);
        // Run calls Ready, which returns at once because c_ is set and has no error, so this does
        // not loop back into Connect.
        Reply pong(Run({"PING"}));
        if (!pong) {
            error = "Redis at " + host_ + ":" + std::to_string(port_) + " does not answer PING";
            return false;
        }
        return true;
    }

    // Also works as a renewal: a second call rewrites the fields and moves the expiry on. Before
    // the first join there is no nodes key, and PEXPIRE then answers 0, which is not an error.
    bool Put(const StoredMatch& m, int64_t ttlMs) override {
        const std::string key = Key("match:", m.id), ttl = std::to_string(ttlMs);
        const std::string id = std::to_string(m.id);
        std::vector<std::vector<std::string>> cmds = {
            {"HSET", key, "name", m.name, "size", std::to_string(m.size), "max", std::to_string(m.maxSize), "adv",
             m.advertise ? "1" : "0", "hash", m.passwordHash, "elo", std::to_string(m.elo), "domain",
             std::to_string(m.domain), "relay", m.relayAddress, "port", std::to_string(m.relayPort), "instance",
             m.instance, "host", m.hostAddress, "created", std::to_string(m.created)},
            {"PEXPIRE", key, ttl},
            {"PEXPIRE", Key("nodes:", m.id), ttl},
            {"ZADD", std::string(kPrefix) + "matches", std::to_string(WallMs() + ttlMs), id},
        };
        return Pipeline(cmds);
    }

    void Remove(uint64_t id) override {
        Pipeline({{"DEL", Key("match:", id)}, {"DEL", Key("nodes:", id)},
                  {"ZREM", std::string(kPrefix) + "matches", std::to_string(id)}});
    }

    std::vector<StoredMatch> List() override {
        std::vector<StoredMatch> out;
        // With a ttl of 30000, a match stored at 1000000 has score 1030000 and is pruned by score
        // from 1090000 on. One found expired before that is removed through the stale list.
        const std::string index = std::string(kPrefix) + "matches";
        // Entries whose renewals stopped long ago are gone from the index too.
        Reply pruned(Run({"ZREMRANGEBYSCORE", index, "-inf", std::to_string(WallMs() - 60000)}));
        Reply ids(Run({"ZRANGE", index, "0", "-1"}));
        if (!ids || ids.r->type != REDIS_REPLY_ARRAY) return out;
        std::vector<uint64_t> wanted;
        for (size_t i = 0; i < ids.r->elements; ++i) {
            int64_t v = 0;
            if (ToInt(std::string(ids.r->element[i]->str, ids.r->element[i]->len), v) && v > 0)
                wanted.push_back(static_cast<uint64_t>(v));
        }
        if (!Ready()) return out;
        for (uint64_t id : wanted) {
            std::string key = Key("match:", id);
            const char* argv[] = {"HGETALL", key.c_str()};
            size_t lens[] = {7, key.size()};
            redisAppendCommandArgv(c_, 2, argv, lens);
        }
        // Collected first and removed after the loop: a command sent while HGETALL replies are
        // still unread would receive one of those instead of its own.
        std::vector<uint64_t> stale;
        for (uint64_t id : wanted) {
            void* raw = nullptr;
            // Fail closes the connection, so the unread replies go with it. The matches read so
            // far are returned unsorted.
            if (redisGetReply(c_, &raw) != REDIS_OK) {
                Fail();
                return out;
            }
            Reply r(raw);
            std::optional<StoredMatch> m = Parse(id, r.r);
            if (m) out.push_back(std::move(*m));
            else stale.push_back(id);
        }
        for (uint64_t id : stale) Reply removed(Run({"ZREM", index, std::to_string(id)}));
        std::stable_sort(out.begin(), out.end(), [](const StoredMatch& a, const StoredMatch& b) {
            return a.created != b.created ? a.created < b.created : a.id < b.id;
        });
        return out;
    }

    std::optional<StoredMatch> Get(uint64_t id) override {
        Reply r(Run({"HGETALL", Key("match:", id)}));
        if (!r) return std::nullopt;
        return Parse(id, r.r);
    }

    // INCR is atomic and takes a missing key to 1, so the first joiner gets 2, and two processes
    // cannot draw the same number while the key lives. 0 means failure.
    uint64_t NextNode(uint64_t id) override {
        Reply r(Run({"INCR", Key("nodes:", id)}));
        if (!r || r.r->type != REDIS_REPLY_INTEGER) return 0;
        return static_cast<uint64_t>(r.r->integer) + 1;  // the host is node 1
    }

    bool PutJoin(uint64_t id, uint64_t node, const std::string& token, const std::string& address,
                 int64_t ttlMs) override {
        std::string key = Key("join:", id) + ":" + std::to_string(node);
        return Pipeline({{"HSET", key, "token", token, "address", address}, {"PEXPIRE", key, std::to_string(ttlMs)}});
    }

    // Reads and deletes inside MULTI/EXEC, so of two processes asking for the same join only one
    // gets the token.
    bool TakeJoin(uint64_t id, uint64_t node, std::string& token, std::string& address) override {
        std::string key = Key("join:", id) + ":" + std::to_string(node);
        if (!Ready()) return false;
        for (const auto& cmd : std::vector<std::vector<std::string>>{{"MULTI"}, {"HGETALL", key}, {"DEL", key}, {"EXEC"}})
            Append(cmd);
        Reply exec(nullptr);
        // The replies are OK, QUEUED, QUEUED, then EXEC's array with the HGETALL result and the
        // DEL count. Only the fourth is kept, but the others must still be read.
        for (int i = 0; i < 4; ++i) {
            void* raw = nullptr;
            if (redisGetReply(c_, &raw) != REDIS_OK) {
                Fail();
                return false;
            }
            if (i == 3) exec.r = static_cast<redisReply*>(raw);
            else freeReplyObject(raw);
        }
        if (!exec || exec.r->type != REDIS_REPLY_ARRAY || exec.r->elements < 1) return false;
        redisReply* h = exec.r->element[0];
        if (h->type != REDIS_REPLY_ARRAY || h->elements == 0) return false;
        token.clear();
        address.clear();
        for (size_t i = 0; i + 1 < h->elements; i += 2) {
            std::string f(h->element[i]->str, h->element[i]->len), v(h->element[i + 1]->str, h->element[i + 1]->len);
            if (f == "token") token = v;
            else if (f == "address") address = v;
        }
        return !token.empty();
    }

    // Each call restarts the expiry, so the counter disappears ttlMs after the last call, not the
    // first. On a fresh key, adding 1 and then 2 returns 1 and 3. A failed increment returns -1.
    int64_t Count(const std::string& key, int64_t by, int64_t ttlMs) override {
        std::string k = std::string(kPrefix) + "count:" + key;
        if (!Ready()) return -1;
        Append({"INCRBY", k, std::to_string(by)});
        Append({"PEXPIRE", k, std::to_string(ttlMs)});
        void* a = nullptr;
        void* b = nullptr;
        if (redisGetReply(c_, &a) != REDIS_OK) {
            Fail();
            return -1;
        }
        Reply first(a);
        if (redisGetReply(c_, &b) != REDIS_OK) {
            Fail();
            return -1;
        }
        Reply second(b);
        if (!first || first.r->type != REDIS_REPLY_INTEGER) return -1;
        return first.r->integer;
    }

    uint64_t errors() const override { return errors_; }

private:
    std::string Key(const char* kind, uint64_t id) const { return std::string(kPrefix) + kind + std::to_string(id); }

    // A lost connection is tried again, at most once a second.
    bool Ready() {
        if (c_ && !c_->err) return true;
        int64_t now = SteadyMs();
        // After a failed try at 5000 ms, a call at 5400 returns false at once and one at 6000
        // tries again, so an outage does not cost every call the connect timeout.
        if (now - lastTryMs_ < 1000) return false;
        lastTryMs_ = now;
        std::string ignored;
        return Connect(ignored);
    }
    // A hiredis context cannot be used again after an I/O error or timeout, so it is freed here
    // and a later call reconnects through Ready.
    void Fail() {
        ++errors_;
        if (c_) {
            redisFree(c_);
            c_ = nullptr;
        }
    }
    void Append(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        redisAppendCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data());
    }
    // The caller owns the result and should wrap it in Reply. Null means the connection is missing
    // or failed; an error reply is counted but still returned.
    void* Run(const std::vector<std::string>& args) {
        if (!Ready()) {
            ++errors_;
            return nullptr;
        }
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        void* r = redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data());
        if (!r) Fail();
        else if (static_cast<redisReply*>(r)->type == REDIS_REPLY_ERROR) ++errors_;
        return r;
    }
    // Sends all commands together, but not as a transaction. After an error reply it reads on to
    // keep the stream in step, then returns false; commands that succeeded stay applied.
    bool Pipeline(const std::vector<std::vector<std::string>>& cmds) {
        if (!Ready()) {
            ++errors_;
            return false;
        }
        for (const auto& c : cmds) Append(c);
        bool ok = true;
        for (size_t i = 0; i < cmds.size(); ++i) {
            void* raw = nullptr;
            if (redisGetReply(c_, &raw) != REDIS_OK) {
                Fail();
                return false;
            }
            Reply r(raw);
            if (!r) {
                ok = false;
                ++errors_;
            }
        }
        return ok;
    }
    // HGETALL gives fields and values in turn. Unknown fields are skipped and a bad number leaves
    // the default, so the last check decides whether the match is usable.
    static std::optional<StoredMatch> Parse(uint64_t id, redisReply* r) {
        if (!r || r->type != REDIS_REPLY_ARRAY || r->elements == 0) return std::nullopt;
        StoredMatch m;
        m.id = id;
        int64_t v = 0;
        bool haveName = false;
        for (size_t i = 0; i + 1 < r->elements; i += 2) {
            std::string f(r->element[i]->str, r->element[i]->len);
            std::string s(r->element[i + 1]->str, r->element[i + 1]->len);
            bool num = ToInt(s, v);
            if (f == "name") m.name = s, haveName = true;
            else if (f == "size" && num) m.size = static_cast<int>(v);
            else if (f == "max" && num) m.maxSize = static_cast<int>(v);
            else if (f == "adv") m.advertise = s == "1";
            else if (f == "hash") m.passwordHash = s;
            else if (f == "elo" && num) m.elo = static_cast<int>(v);
            else if (f == "domain" && num) m.domain = static_cast<int>(v);
            else if (f == "relay") m.relayAddress = s;
            else if (f == "port" && num && v > 0 && v < 65536) m.relayPort = static_cast<uint16_t>(v);
            else if (f == "instance") m.instance = s;
            else if (f == "host") m.hostAddress = s;
            else if (f == "created" && num) m.created = v;
        }
        if (!haveName || m.maxSize < 1 || m.relayPort == 0) return std::nullopt;  // partly written or damaged
        return m;
    }

    std::string host_;
    int port_;
    redisContext* c_ = nullptr;
    uint64_t errors_ = 0;
    int64_t lastTryMs_ = 0;
};

}  // namespace

// Redis must be reachable at this point; later losses are retried by Ready and show up as failed
// calls.
std::unique_ptr<MatchStore> OpenRedisStore(const std::string& host, int port, std::string& error) {
    auto store = std::make_unique<RedisStore>(host, port);
    if (!store->Connect(error)) return nullptr;
    return store;
}

}  // namespace vantor::matchmaking
