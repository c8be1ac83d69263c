// The shared match table on Redis through hiredis. Every command goes as an argument vector, so
// no name or address can change a command.
#include <hiredis/hiredis.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "matchmaking/match_store.h"
#include "matchmaking/protocol.h"

namespace vantor::matchmaking {

namespace {

// Goes in front of each key used here, so match 42 lives at "vantor:mm:match:42" and the index of
// ids at "vantor:mm:matches".
constexpr const char* kPrefix = "vantor:mm:";

// Wall-clock time, because index scores written by one process are compared with the clock of
// another.
int64_t WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Time for measuring the gap between reconnects; unlike the wall clock it does not jump when the
// system time is set.
int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Owns one hiredis reply and frees it at scope end. Copying is deleted because two owners would
// free the same reply twice. It takes a void pointer since that is what hiredis and Run hand out,
// and null is allowed.
struct Reply {
    redisReply* r = nullptr;
    explicit Reply(void* p) : r(static_cast<redisReply*>(p)) {}
    ~Reply() {
        if (r) freeReplyObject(r);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    // False for a lost connection (null) and for an error reply alike, so a caller tests once
    // before looking at the reply's type.
    explicit operator bool() const { return r && r->type != REDIS_REPLY_ERROR; }
};

constexpr size_t kMaxReported = 4096;  // malformed records remembered so each is logged once

// A decimal integer and nothing else: no spaces, no '+', no leading zeros past the first digit.
bool ToInt(std::string_view s, int64_t& out) {
    bool negative = !s.empty() && s[0] == '-';
    std::string_view digits = negative ? s.substr(1) : s;
    // Nineteen digits at most keep the sum below from wrapping: 9999999999999999999 still fits in
    // 64 unsigned bits. The sign is already off, so "-5" passes, while "", "-" and "007" fail.
    if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return false;
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Also refuses the lowest 64-bit value, whose magnitude is one more than INT64_MAX, so the
    // negation below cannot overflow.
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// A null text pointer counts as a text only when the length is zero; View then turns it into an
// empty view. The view points into the reply and must not outlive it.
bool IsString(const redisReply* r) { return r && r->type == REDIS_REPLY_STRING && (r->str || r->len == 0); }
std::string_view View(const redisReply* r) { return {r->str ? r->str : "", r->len}; }

// A stored text for a log line: short and without control characters.
std::string Shown(std::string_view s) {
    // Cut before cleaning, so a huge stored value costs no more than 40 bytes of work. A 100-byte
    // text shows its first 40 bytes followed by "... (100 bytes)".
    std::string out = LogSafe(s.substr(0, 40));
    if (s.size() > 40) out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

// Keeps matches as Redis hashes that expire by themselves, plus a sorted set of ids scored by
// expiry time, which List walks. All commands share one connection and replies come back in the
// order of the commands, so each queued command must have its reply read before the next call, and
// calls must not overlap.
class RedisStore : public MatchStore {
public:
    RedisStore(std::string host, int port, std::shared_ptr<spdlog::logger> log)
        : host_(std::move(host)), port_(port), log_(std::move(log)) {}
    ~RedisStore() override {
        if (c_) redisFree(c_);
    }

    bool Connect(std::string& error) {
        if (c_) redisFree(c_);
        // One second, used for connecting and, further down, for each read and write, so an
        // unresponsive server cannot block the caller without end.
        timeval tv{1, 0};
        c_ = redisConnectWithTimeout(host_.c_str(), port_, tv);
        // hiredis returns null only when it cannot allocate the context; other failures come as a
        // context with err set, which still has to be freed after its text is copied.
        if (!c_ || c_->err) {
            error = "cannot reach Redis at " + host_ + ":" + std::to_string(port_) + (c_ ? std::string(": ") + c_->errstr : "");
            if (c_) redisFree(c_);
            c_ = nullptr;
            return false;
        }
        redisSetTimeout(c_, tv);
        // A connection can open and yet not be served, hence the round trip. Run calls Ready
        // first, which sees the fresh context and returns at once, so this does not loop back into
        // Connect.
        Reply pong(Run({"PING"}));
        if (!pong) {
            error = "Redis at " + host_ + ":" + std::to_string(port_) + " does not answer PING";
            return false;
        }
        return true;
    }

    // Writes the whole record and renews its lifetime; calling it again for the same id overwrites
    // the fields and pushes the expiry forward. HSET comes before PEXPIRE because an expiry set on
    // a key that does not exist has no effect.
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

    // The result is dropped: a record that could not be deleted still expires, and List clears its
    // index entry afterwards. Pending joins are not touched here; they carry their own lifetime.
    void Remove(uint64_t id) override {
        Pipeline({{"DEL", Key("match:", id)}, {"DEL", Key("nodes:", id)},
                  {"ZREM", std::string(kPrefix) + "matches", std::to_string(id)}});
    }

    // Reads the index, then all records in one batch, and returns them oldest first. False means
    // the table could not be read, which differs from true with an empty list. Malformed records
    // are skipped and do not fail the call.
    bool List(std::vector<StoredMatch>& out) override {
        out.clear();
        const std::string index = std::string(kPrefix) + "matches";
        // Entries whose renewals stopped long ago are gone from the index too.
        Reply pruned(Run({"ZREMRANGEBYSCORE", index, "-inf", std::to_string(WallMs() - 60000)}));
        Reply ids(Run({"ZRANGE", index, "0", "-1"}));
        if (!ids || ids.r->type != REDIS_REPLY_ARRAY) return false;
        std::vector<uint64_t> wanted;
        for (size_t i = 0; i < ids.r->elements; ++i) {
            const redisReply* e = ids.r->element[i];
            int64_t v = 0;
            // Ids are stored as signed decimals here, so zero, negative numbers and other texts
            // are reported and passed over.
            if (IsString(e) && ToInt(View(e), v) && v > 0) wanted.push_back(static_cast<uint64_t>(v));
            else ReportIndexEntry(IsString(e) ? View(e) : std::string_view("(not a text)"));
        }
        if (!Ready()) return false;
        // The requests are only buffered here; the first redisGetReply sends them together, so a
        // hundred matches cost one round trip and not a hundred. The 7 is the length of "HGETALL".
        for (uint64_t id : wanted) {
            std::string key = Key("match:", id);
            const char* argv[] = {"HGETALL", key.c_str()};
            size_t lens[] = {7, key.size()};
            redisAppendCommandArgv(c_, 2, argv, lens);
        }
        std::vector<uint64_t> stale;
        for (uint64_t id : wanted) {
            void* raw = nullptr;
            if (redisGetReply(c_, &raw) != REDIS_OK) {
                // Replies still outstanding are lost with the connection. The matches gathered so
                // far are cleared, so that a caller does not take part of the table for all of it.
                Fail();
                out.clear();
                return false;
            }
            Reply r(raw);
            bool gone = false;
            std::optional<StoredMatch> m = Checked(id, r.r, gone);
            // A record that exists but is malformed goes to neither list: it is not offered, and
            // its index entry stays so that a repaired record shows up again.
            if (m) out.push_back(std::move(*m));
            else if (gone) stale.push_back(id);  // expired: its index entry goes too
        }
        // Must wait until every HGETALL reply has been read; sent inside the loop above, ZREM
        // would receive the next match's record as its answer.
        for (uint64_t id : stale) Reply removed(Run({"ZREM", index, std::to_string(id)}));
        std::stable_sort(out.begin(), out.end(), [](const StoredMatch& a, const StoredMatch& b) {
            // The id breaks ties, so matches created at the same moment keep the same order from
            // one call to the next.
            return a.created != b.created ? a.created < b.created : a.id < b.id;
        });
        return true;
    }

    // Nothing comes back for an expired match, a malformed one and an unreachable Redis alike;
    // errors() and badRecords() tell the last two apart from the first.
    std::optional<StoredMatch> Get(uint64_t id) override {
        Reply r(Run({"HGETALL", Key("match:", id)}));
        if (!r) return std::nullopt;
        bool gone = false;
        return Checked(id, r.r, gone);
    }

    // INCR is atomic, so two instances asking at once get different numbers. It counts an absent
    // key from zero: the first call yields 1 and returns node 2, the second returns node 3. Zero
    // means no node could be given out.
    uint64_t NextNode(uint64_t id) override {
        Reply r(Run({"INCR", Key("nodes:", id)}));
        if (!r || r.r->type != REDIS_REPLY_INTEGER) return 0;
        // The host is node 1; a counter set below 1 (or at its end) would hand out taken nodes.
        if (r.r->integer < 1 || r.r->integer == INT64_MAX) {
            Report(Key("nodes:", id), "node counter out of range");
            return 0;
        }
        return static_cast<uint64_t>(r.r->integer) + 1;
    }

    // Stores the admission of one node under match and node, for instance "vantor:mm:join:42:3".
    // TakeJoin consumes it; one that is not claimed vanishes after ttlMs.
    bool PutJoin(uint64_t id, uint64_t node, const std::string& token, const std::string& address,
                 int64_t ttlMs) override {
        std::string key = Key("join:", id) + ":" + std::to_string(node);
        return Pipeline({{"HSET", key, "token", token, "address", address}, {"PEXPIRE", key, std::to_string(ttlMs)}});
    }

    // Reads and deletes the admission in one transaction, so of two callers with the same node
    // only one gets the token. On success the outputs hold the stored values; comparing the token
    // is left to the caller.
    bool TakeJoin(uint64_t id, uint64_t node, std::string& token, std::string& address) override {
        std::string key = Key("join:", id) + ":" + std::to_string(node);
        if (!Ready()) return false;
        for (const auto& cmd : std::vector<std::vector<std::string>>{{"MULTI"}, {"HGETALL", key}, {"DEL", key}, {"EXEC"}})
            Append(cmd);
        Reply exec(nullptr);
        // Four commands give four replies. The first three merely acknowledge MULTI and the queued
        // commands and are freed; the last, from EXEC, holds the real results in an array.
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
        // Element 0 answers HGETALL and element 1 answers DEL. An empty array here means there was
        // no such admission, or it was already taken or expired.
        redisReply* h = exec.r->element[0];
        if (h->type != REDIS_REPLY_ARRAY || h->elements == 0) return false;
        token.clear();
        address.clear();
        bool bad = h->elements % 2 != 0;
        for (size_t i = 0; i + 1 < h->elements && !bad; i += 2) {
            if (!IsString(h->element[i]) || !IsString(h->element[i + 1])) {
                bad = true;
                break;
            }
            std::string_view f = View(h->element[i]), v = View(h->element[i + 1]);
            if (f == "token") token = v;
            else if (f == "address") address = v;
        }
        // The token is required, but an empty address is accepted and means that none is known.
        // The limits are those of the wire format.
        bad = bad || token.empty() || token.size() > kMaxTokenBytes || !IsPrintable(token) ||
              address.size() > kMaxAddressBytes || !IsPrintable(address);
        if (bad) {
            Report(key, "malformed admitted join");
            // The outputs may hold part of the bad record by now, so they are emptied before
            // reporting failure.
            token.clear();
            address.clear();
            return false;
        }
        return true;
    }

    // Adds to a shared counter and returns its new total, or -1 when Redis gave none. Each call
    // restarts the lifetime, so the counter disappears ttlMs after the last call and not after the
    // first.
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
        // Not examined, but it has to be read and freed, or the next command would receive it as
        // its own answer.
        Reply second(b);
        if (!first || first.r->type != REDIS_REPLY_INTEGER) return -1;
        return first.r->integer;
    }

    uint64_t errors() const override { return errors_; }
    uint64_t badRecords() const override { return badRecords_; }

private:
    std::string Key(const char* kind, uint64_t id) const { return std::string(kPrefix) + kind + std::to_string(id); }

    // A lost connection is tried again, at most once a second.
    bool Ready() {
        if (c_ && !c_->err) return true;
        int64_t now = SteadyMs();
        if (now - lastTryMs_ < 1000) return false;
        // Set before trying, so a failed attempt counts towards the pause as well. Calls made
        // during the pause fail at once and do not wait for another connect timeout.
        lastTryMs_ = now;
        std::string ignored;
        return Connect(ignored);
    }
    // hiredis cannot reuse a context after an error. Freeing it also discards replies not yet
    // read, so the next connection starts in step; Ready opens it later.
    void Fail() {
        ++errors_;
        if (c_) {
            redisFree(c_);
            c_ = nullptr;
        }
    }
    // Only queues the command; the caller must have checked Ready and must read one reply for each
    // call. hiredis copies the arguments into its output buffer, so they may be temporaries.
    // Lengths are passed along, so texts with zero bytes survive.
    void Append(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        redisAppendCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data());
    }
    // Sends one command and waits for its reply, which the caller owns and should wrap in a Reply.
    // Null means no connection. An error reply is counted here but still returned, so callers must
    // test for it.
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
    // Sends several commands in one round trip; true only if none failed. This is no transaction:
    // the others still take effect when one is refused, and another client may see the state in
    // between.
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
            // Goes on after an error reply, because the remaining replies must be drained to keep
            // the connection in step.
            if (!r) {
                ok = false;
                ++errors_;
            }
        }
        return ok;
    }
    // A match record read back, checked whole. `gone`: there is no record (it expired).
    std::optional<StoredMatch> Checked(uint64_t id, const redisReply* r, bool& gone) {
        gone = false;
        const std::string key = Key("match:", id);
        // Redis answers HGETALL on a missing key with an empty array, so this is a normal expiry
        // and is not reported as damage.
        if (r && r->type == REDIS_REPLY_ARRAY && r->elements == 0) {
            gone = true;
            return std::nullopt;
        }
        std::string problem;
        std::optional<StoredMatch> m = Parse(id, r, problem);
        // Parse checks each field by itself; this second check looks at the assembled match, and
        // an empty text means nothing is wrong.
        if (m) problem = StoredMatchProblem(*m);
        if (!problem.empty()) {
            Report(key, problem);
            return std::nullopt;
        }
        reported_.erase(key);  // mended: a later fault is news again
        return m;
    }

    // Turns the flat reply (name, value, name, value) into a match. Each known field sets a bit in
    // `seen`; at the end all twelve must be set, so a missing field is never replaced silently by
    // a default.
    static std::optional<StoredMatch> Parse(uint64_t id, const redisReply* r, std::string& problem) {
        if (!r || r->type != REDIS_REPLY_ARRAY || r->elements % 2 != 0) {
            problem = "not a match record";
            return std::nullopt;
        }
        StoredMatch m;
        m.id = id;
        // One bit per field, adding up to 4095. A record without "host" ends at 4095 - 1024 = 3071
        // and is refused.
        enum : unsigned { kName = 1, kSize = 2, kMax = 4, kAdv = 8, kHash = 16, kElo = 32, kDomain = 64,
                          kRelay = 128, kPort = 256, kInstance = 512, kHost = 1024, kCreated = 2048, kAll = 4095 };
        unsigned seen = 0;
        for (size_t i = 0; i + 1 < r->elements; i += 2) {
            if (!IsString(r->element[i]) || !IsString(r->element[i + 1])) {
                problem = "a field that is not a text";
                return std::nullopt;
            }
            std::string_view f = View(r->element[i]), s = View(r->element[i + 1]);
            int64_t v = 0;
            bool num = ToInt(s, v);
            // False too when the text was no number, so one call covers both spelling and range.
            // The range is checked before each narrowing cast below.
            auto inRange = [&](int64_t lo, int64_t hi) { return num && v >= lo && v <= hi; };
            // Sets the reason and yields the empty result in one go: a stored size of 5000 is
            // above 4096 and gives "size '5000'".
            auto bad = [&](std::string_view what) {
                problem = std::string(what) + " '" + Shown(s) + "'";
                return std::nullopt;
            };
            if (f == "name") {
                m.name = s, seen |= kName;
            } else if (f == "size") {
                if (!inRange(1, kMaxMatchSize)) return bad("size");
                m.size = static_cast<int>(v), seen |= kSize;
            } else if (f == "max") {
                if (!inRange(1, kMaxMatchSize)) return bad("max size");
                m.maxSize = static_cast<int>(v), seen |= kMax;
            } else if (f == "adv") {
                if (s != "0" && s != "1") return bad("advertised");
                m.advertise = s == "1", seen |= kAdv;
            } else if (f == "hash") {
                m.passwordHash = s, seen |= kHash;
            } else if (f == "elo") {
                if (!inRange(INT_MIN, INT_MAX)) return bad("score");
                m.elo = static_cast<int>(v), seen |= kElo;
            } else if (f == "domain") {
                if (!inRange(INT_MIN, INT_MAX)) return bad("domain");
                m.domain = static_cast<int>(v), seen |= kDomain;
            } else if (f == "relay") {
                m.relayAddress = s, seen |= kRelay;
            } else if (f == "port") {
                if (!inRange(1, 65535)) return bad("relay port");
                m.relayPort = static_cast<uint16_t>(v), seen |= kPort;
            } else if (f == "instance") {
                m.instance = s, seen |= kInstance;
            } else if (f == "host") {
                m.hostAddress = s, seen |= kHost;
            } else if (f == "created") {
                if (!inRange(0, INT64_MAX)) return bad("creation time");
                m.created = v, seen |= kCreated;
            }
            // Other fields are a newer instance's: left alone.
        }
        if (seen != kAll) {
            problem = "fields missing (partly written or damaged)";
            return std::nullopt;
        }
        return m;
    }

    // Once per record while it stays bad, and never more than kMaxReported different ones.
    void Report(const std::string& key, const std::string& problem) {
        if (reported_.size() >= kMaxReported || !reported_.insert(key).second) return;
        // Reached only for a key not yet remembered: a record found bad in ten listings counts
        // once, until Checked sees it whole and forgets it.
        ++badRecords_;
        if (log_) log_->warn("skipping {} in the match table: {}", key, problem);
    }
    void ReportIndexEntry(std::string_view entry) {
        Report(std::string(kPrefix) + "matches entry '" + Shown(entry) + "'", "not a match id");
    }

    std::string host_;
    int port_;
    std::shared_ptr<spdlog::logger> log_;
    // Null after a failure until Ready reconnects; owned here.
    redisContext* c_ = nullptr;
    uint64_t errors_ = 0;
    uint64_t badRecords_ = 0;
    // Keys and index entries already logged as bad.
    std::unordered_set<std::string> reported_;
    int64_t lastTryMs_ = 0;
};

}  // namespace

// Returns null with the reason in `error` if Redis cannot be reached now. After that first
// success, lost connections are reopened by the store itself and show up as failed calls.
std::unique_ptr<MatchStore> OpenRedisStore(const std::string& host, int port, std::string& error,
                                           std::shared_ptr<spdlog::logger> log) {
    auto store = std::make_unique<RedisStore>(host, port, std::move(log));
    if (!store->Connect(error)) return nullptr;
    return store;
}

}  // namespace vantor::matchmaking
