/*
 * Runs match-making and the packet relay as one state machine, driven by connect, receive,
 * disconnect and tick calls and answering through out_. A link's first message makes it either a
 * control link, which creates, lists, joins and drops matches, or a relay link, which shows the
 * token from such an answer and then carries game data between host and client. Peers hold match
 * ids, not pointers, so each use looks the match up again through seqOf_ and bySeq_. When a store
 * is set, matches, unfinished joins and failure counts are shared with other instances.
 */
#include "matchmaking/match_service.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "matchmaking/password.h"

namespace vantor::matchmaking {

namespace {

// Only A to Z are folded, byte by byte, so the bytes of multi-byte UTF-8 characters stay untouched
// and the result does not depend on a locale.
std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr size_t kTokenBytes = 16;  // 32 hex characters
constexpr uint64_t kHostNode = 1;
constexpr size_t kMaxLoggedAddresses = 256;  // distinct addresses counted per summary line
constexpr int64_t kPruneEveryMs = 1000;

// Rounds up, so a short wait is never told as 0 s: 1 ms gives 1, 1000 ms gives 1 and 1001 ms gives
// 2.
int64_t Seconds(int64_t ms) { return (ms + 999) / 1000; }

int64_t WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A token bucket that starts full on its first use and refills at `rate` per second up to `burst`.
// With rate 5 and burst 10, an emptied bucket holds 2.5 tokens after 500 ms. A refused call takes
// nothing, and an amount above `burst` is refused however long the caller waits.
bool MatchService::Bucket::Take(double amount, double rate, double burst, int64_t nowMs) {
    if (!started) {
        started = true;
        tokens = burst;
        lastMs = nowMs;
    }
    // A time before lastMs adds nothing and leaves lastMs alone, so a clock that steps back cannot
    // pay out the same stretch twice.
    if (nowMs > lastMs) {
        tokens = std::min(burst, tokens + rate * static_cast<double>(nowMs - lastMs) / 1000.0);
        lastMs = nowMs;
    }
    if (tokens < amount) return false;
    tokens -= amount;
    return true;
}

MatchService::MatchService(ServiceConfig config, ServiceOutput& out, std::shared_ptr<spdlog::logger> log)
    : config_(std::move(config)), out_(out), log_(std::move(log)) {}

MatchService::~MatchService() = default;

void MatchService::SetRelayEndpoint(std::string address, uint16_t port) {
    config_.relayAddress = std::move(address);
    config_.relayPort = port;
}

void MatchService::SetStore(std::unique_ptr<MatchStore> store) { store_ = std::move(store); }

StoredMatch MatchService::Stored(const Match& m) const {
    StoredMatch s;
    s.id = m.id;
    s.name = m.name;
    s.size = m.currentSize();
    s.maxSize = m.maxSize;
    s.advertise = m.advertise;
    // The row carries the hash because DoRemoteJoin on another instance checks the joiner's
    // password against it.
    s.passwordHash = m.passwordHash;
    s.elo = m.elo;
    s.domain = m.domain;
    s.relayAddress = config_.relayAddress;
    s.relayPort = config_.relayPort;
    s.instance = config_.instance;
    s.hostAddress = m.host.address;
    s.created = m.createdWallMs;
    return s;
}

// Does nothing without a store. A failed write is only counted, since the regular renewal in Tick
// writes the row again.
void MatchService::Publish(const Match& m) {
    if (store_ && !store_->Put(Stored(m), config_.storeTtlMs)) ++stats_.storeErrors;
}

// Needs store_ to be set; both callers test that first. Null means the latest read failed. The
// result points at the cache itself, so neither it nor its rows may be kept across a later call,
// which can read the table anew.
const std::vector<StoredMatch>* MatchService::SharedList() {
    if (nowMs_ - listCacheMs_ >= config_.storeListCacheMs || nowMs_ < listCacheMs_) {
        // A failed read is kept as long as a good one, so a table that is down is not asked
        // again for every request.
        listCacheOk_ = store_->List(listCache_);
        listCacheMs_ = nowMs_;
        // Whatever store it is, only rows that would pass as a peer's request are listed.
        std::erase_if(listCache_, [](const StoredMatch& m) { return !StoredMatchProblem(m).empty(); });
        if (!listCacheOk_) {
            ++stats_.storeErrors;
            listCache_.clear();
            storeDown_ = true;
            Warn("match table", "the match table in the store cannot be read: lists and creates are refused");
        } else if (std::exchange(storeDown_, false) && log_) {
            // storeDown_ remembers the outage, so the recovery is logged once, on the first good
            // read after a failure.
            log_->info("the match table is available again");
        }
    }
    return listCacheOk_ ? &listCache_ : nullptr;
}

// Counts unfinished joins as well as players on the relay, but not the host, who is not in
// `clients`. `except` lets CompleteAttach leave out the member being seated, which would otherwise
// count against itself.
int MatchService::SeatsOf(const Match& m, const std::string& address, uint64_t except) const {
    int n = 0;
    for (const auto& [node, c] : m.clients) n += node != except && c.address == address ? 1 : 0;
    return n;
}

// Reads the counts all instances share by adding 0 to them. An empty result only means that no
// shared lock-out holds: the caller goes on to CheckPassword, where this instance's own gates have
// their say.
std::string MatchService::SharedLockout(const std::string& address, uint64_t matchId) {
    if (!store_) return "";
    int64_t byAddress = store_->Count("pwfail:a:" + address, 0, config_.passwordPerAddress.lockoutMs);
    int64_t byMatch = store_->Count("pwfail:m:" + std::to_string(matchId), 0, config_.passwordPerMatch.lockoutMs);
    // As on this instance: the match's lock-out holds back only addresses that have failed.
    bool clean = byAddress <= 0 && AddressOf(address).password.Clean(config_.passwordPerAddress, nowMs_);
    if (byAddress >= config_.passwordPerAddress.lockoutFailures ||
        (!clean && byMatch >= config_.passwordPerMatch.lockoutFailures)) {
        ++stats_.passwordAttemptsRefused;
        // The store gives back a count and not the time left, so the longer of the two lock-outs
        // is named as the wait.
        return "too many wrong passwords, try again in " +
               std::to_string(Seconds(std::max(config_.passwordPerAddress.lockoutMs, config_.passwordPerMatch.lockoutMs))) +
               " s";
    }
    return "";
}

// The callers come here only after a real wrong guess. Attempts refused because of a wait are left
// out, so impatient retries do not push the shared counts up.
void MatchService::SharedFailure(const std::string& address, uint64_t matchId) {
    if (!store_) return;
    if (store_->Count("pwfail:a:" + address, 1, config_.passwordPerAddress.lockoutMs) < 0) ++stats_.storeErrors;
    if (store_->Count("pwfail:m:" + std::to_string(matchId), 1, config_.passwordPerMatch.lockoutMs) < 0)
        ++stats_.storeErrors;
}

// Adds first and judges the sum, then takes its own count back when over the limit. With a limit
// of 4, a fifth join reads 5, is lowered to 4 again and is refused. On true the place is held
// until a matching -1, from ReleasePending or from DoRemoteJoin when it fails.
bool MatchService::TakeSharedPending(const std::string& address) {
    if (store_->Count("pending:" + address, 1, config_.pendingJoinTimeoutMs) <= config_.maxPendingJoinsPerAddress)
        return true;
    store_->Count("pending:" + address, -1, config_.pendingJoinTimeoutMs);
    return false;
}

void MatchService::OnConnect(PeerId peer, int64_t nowMs, std::string address) {
    // Id 0 stands for "no link" in a member's control, relay and waiting fields, so no real peer
    // may carry it.
    if (peer == 0) return;
    if (peers_.count(peer)) OnDisconnect(peer, nowMs);  // a reused id starts clean
    // nowMs_ never runs backwards. Methods without a time parameter, such as Warn, DoAttach and
    // CloseMatch, read it instead.
    nowMs_ = std::max(nowMs_, nowMs);
    Peer p;
    p.connectedMs = nowMs;
    p.address = std::move(address);
    peers_[peer] = std::move(p);
}

void MatchService::OnReceive(PeerId id, uint8_t channel, std::span<const uint8_t> packet, int64_t nowMs) {
    nowMs_ = std::max(nowMs_, nowMs);
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    Peer& p = it->second;
    if (p.role == Role::Closing) return;
    // Past this test a packet holds at least one byte, which the handlers count on when they read
    // packet[0]. The Closing test stands before it so that a link on its way out is not judged
    // again.
    if (packet.empty() || packet.size() > kMaxPacket || channel >= kChannelCount) {
        Kill(id, p, CloseCode::ProtocolError);
        return;
    }
    switch (p.role) {
        case Role::New: HandleNew(id, p, packet, nowMs); break;
        case Role::Control: HandleControl(id, p, packet, nowMs); break;
        case Role::RelayClient: HandleRelayClient(id, p, channel, packet, nowMs); break;
        case Role::RelayHost: HandleRelayHost(id, p, channel, packet, nowMs); break;
        case Role::RelayWaiting: ++stats_.relayDropped; break;  // nobody to give it to yet
        case Role::Closing: break;
    }
}

// The first message settles the link's purpose: Hello makes it a control link, RelayAttach a relay
// link, and anything else ends it. A wrong magic number is cut off without an answer, while a
// wrong version is told why, since such a peer does speak the protocol.
void MatchService::HandleNew(PeerId id, Peer& p, std::span<const uint8_t> packet, int64_t nowMs) {
    auto type = static_cast<MsgType>(packet[0]);
    (void)nowMs;
    if (type == MsgType::Hello) {
        auto m = DecodeHello(packet);
        if (!m || m->magic != kProtocolMagic) {
            Kill(id, p, CloseCode::ProtocolError);
            return;
        }
        if (m->version != kProtocolVersion) {
            out_.Send(id, 0,
                      EncodeStatus(MsgType::HelloAnswer,
                                   {0, false, "protocol version mismatch: service speaks version " +
                                                  std::to_string(kProtocolVersion)}));
            Warn("old protocol", fmt::format("refused link {} from {}: protocol version {}", id, LogSafe(p.address),
                                             m->version));
            // Set directly and not through Kill: the link holds no match or seat yet, so its
            // disconnect needs no saved role to clean up by.
            p.role = Role::Closing;
            out_.Close(id, CloseCode::VersionMismatch, true);
            return;
        }
        p.role = Role::Control;
        out_.Send(id, 0, EncodeStatus(MsgType::HelloAnswer, {0, true, ""}));
        return;
    }
    if (type == MsgType::RelayAttach) {
        auto m = DecodeRelayAttach(packet);
        if (!m || m->magic != kProtocolMagic) {
            Kill(id, p, CloseCode::ProtocolError);
            return;
        }
        DoAttach(id, p, *m);
        return;
    }
    Kill(id, p, CloseCode::ProtocolError);
}

void MatchService::HandleControl(PeerId id, Peer& p, std::span<const uint8_t> packet, int64_t nowMs) {
    ++stats_.requests;
    // Read before any check, so that even a rate-limited or malformed request gets an answer its
    // sender can match to it.
    uint32_t rid = PeekRequestId(packet);
    if (!p.requests.Take(1.0, config_.requestsPerSecond, config_.requestBurst, nowMs)) {
        Refuse(id, p, rid, "rate limited", nowMs);
        return;
    }
    if (packet.size() > kMaxControlMessage) {
        Refuse(id, p, rid, "request too large", nowMs);
        return;
    }
    // A message that decodes returns from inside the switch. One that does not breaks out of it
    // and ends at "malformed request" below.
    switch (static_cast<MsgType>(packet[0])) {
        case MsgType::Create:
            if (auto m = DecodeCreate(packet)) return DoCreate(id, p, *m, nowMs);
            break;
        case MsgType::List:
            if (auto m = DecodeList(packet)) return DoList(id, *m);
            break;
        case MsgType::Join:
            if (auto m = DecodeJoin(packet)) return DoJoin(id, p, *m, nowMs);
            break;
        case MsgType::Drop:
            if (auto m = DecodeDrop(packet)) return DoDrop(id, p, *m);
            break;
        case MsgType::Renew:
            if (auto m = DecodeRenew(packet)) return DoRenew(id, *m, nowMs);
            break;
        default:
            Refuse(id, p, rid, "unknown request", nowMs);
            return;
    }
    Refuse(id, p, rid, "malformed request", nowMs);
}

void MatchService::Refuse(PeerId id, Peer& p, uint32_t requestId, const std::string& reason, int64_t nowMs) {
    ++stats_.refused;
    // The answer goes out before the penalty, because Penalise may close the link.
    out_.Send(id, 0, EncodeStatus(MsgType::Error, {requestId, false, reason}));
    Penalise(id, p, reason, nowMs);
}

// Returns false when it closed the link. The window opens with a refusal and is not a sliding one:
// the first refusal after it has run out starts a new count. With maxRefusedRequests at 5, the
// sixth refusal inside one window ends the link.
bool MatchService::Penalise(PeerId id, Peer& p, const std::string& reason, int64_t nowMs) {
    if (nowMs - p.refusedSinceMs > config_.refusedWindowMs) {
        p.refusedSinceMs = nowMs;
        p.refused = 0;
    }
    if (++p.refused <= config_.maxRefusedRequests) return true;
    Warn("refused requests", fmt::format("dropping link {} from {}: too many refused requests (last: {})", id,
                                         LogSafe(p.address), reason));
    Kill(id, p, CloseCode::Overloaded);
    return false;
}

void MatchService::Kill(PeerId id, Peer& p, CloseCode code) {
    // The first close wins. A second pass would save Closing over the role kept in closingRole_,
    // and OnDisconnect would then leave the link's matches and seats behind.
    if (p.role == Role::Closing) return;
    if (code == CloseCode::ProtocolError)
        Warn("protocol error", fmt::format("dropping link {} from {}: protocol error", id, LogSafe(p.address)));
    // The role stays until the disconnect arrives, so clean-up knows what the link held;
    // until then nothing it sends is read.
    Role was = p.role;
    p.role = Role::Closing;
    closingRole_[id] = was;
    out_.Close(id, code, false);
}

// No match or peer state changes until all checks have passed, so a refusal has nothing to undo.
// The cheap checks on fields and local counts come first, the store and the password hash last.
// Unlike Refuse, `fail` does not count toward the link's refused requests.
void MatchService::DoCreate(PeerId id, Peer& p, const CreateMsg& m, int64_t nowMs) {
    auto fail = [&](const std::string& why) {
        ++stats_.refused;
        out_.Send(id, 0, EncodeAnswer(MsgType::CreateAnswer, {m.requestId, false, why, {}}));
    };
    const auto& r = m.req;
    if (r.name.empty() || !IsPrintable(r.name)) return fail("invalid match name");
    if (r.size < 1 || r.size > config_.maxMatchSize)
        return fail("invalid match size (1 to " + std::to_string(config_.maxMatchSize) + ")");
    if (!IsPrintable(r.publicAddress) || !IsPrintable(r.privateAddress)) return fail("invalid address");
    if (static_cast<int>(bySeq_.size()) >= config_.maxMatches) return fail("service full");
    if (static_cast<int>(p.hosted.size()) >= config_.maxHostedPerPeer) return fail("too many matches");
    if (AddressOf(p.address).hosted >= config_.maxHostedPerAddress) return fail("too many matches from your address");
    if (store_) {
        // Every instance's matches count: the table knows each host's machine.
        int hosted = 0;
        // INT64_MIN / 2 makes the cache look ages old, yet leaves room for the subtraction nowMs_
        // - listCacheMs_, which INT64_MIN itself would overflow.
        listCacheMs_ = INT64_MIN / 2;  // a limit is counted on the table as it is now
        const std::vector<StoredMatch>* table = SharedList();
        if (!table) return fail("the match table is unavailable, try again");
        for (const StoredMatch& x : *table) hosted += x.hostAddress == p.address ? 1 : 0;
        if (hosted >= config_.maxHostedPerAddress) return fail("too many matches from your address");
    }

    Match match;
    if (!r.password.empty()) {
        match.passwordHash = HashPassword(r.password);
        // An empty hash means "no password" wherever a match is checked, so a hash that could not
        // be made must stop the create; the match would otherwise be open to everyone.
        if (match.passwordHash.empty()) return fail("internal error");
    }
    // Zero is skipped because a peer's matchId of 0 means no match. Recently closed ids are
    // skipped as well, so a late message that names a closed match cannot reach a new one.
    do {
        match.id = RandomU64() >> 1;  // stays positive wherever it ends up as a signed number
    } while (match.id == 0 || seqOf_.count(match.id) || closed_.count(match.id));
    match.seq = nextSeq_++;
    match.createdWallMs = WallMs();
    match.name = r.name;
    match.nameLower = AsciiLower(r.name);
    match.maxSize = r.size;
    match.advertise = r.advertise;
    match.elo = r.eloScore;
    match.domain = r.requestDomain;
    match.host.node = kHostNode;
    match.host.token = RandomToken(kTokenBytes);
    match.host.control = id;
    match.host.admittedMs = nowMs;
    match.host.address = p.address;
    // CloseMatch lowers this count again. It is kept under the host's address, so it outlives the
    // control link that made the match.
    ++AddressOf(p.address).hosted;

    AnswerMsg a{m.requestId, true, "", {}};
    a.match.networkId = match.id;
    a.match.nodeId = kHostNode;
    a.match.domain = match.domain;
    a.match.relayAddress = config_.relayAddress;
    a.match.relayPort = config_.relayPort;
    a.match.accessToken = match.host.token;

    if (log_)
        log_->info("match created id={} name='{}' size={} private={} advertised={} domain={}", match.id,
                   LogSafe(match.name), match.maxSize, !match.passwordHash.empty(), match.advertise,
                   match.domain);
    p.hosted.push_back(match.id);
    seqOf_[match.id] = match.seq;
    // Publish has to come before the match is moved into bySeq_, as `match` is used up by that
    // move.
    Publish(match);
    listCacheMs_ = INT64_MIN / 2;  // the creator sees its match listed at once
    bySeq_.emplace(match.seq, std::move(match));
    ++stats_.creates;
    out_.Send(id, 0, EncodeAnswer(MsgType::CreateAnswer, a));
}

void MatchService::DoList(PeerId id, const ListMsg& m) {
    const auto& r = m.req;
    auto fail = [&](const std::string& why) {
        ++stats_.refused;
        out_.Send(id, 0, Encode(ListAnswerMsg{m.requestId, false, why, {}}));
    };
    if (r.pageSize < 1 || r.pageSize > kMaxPageSize) return fail("invalid page size (1 to 50)");
    if (r.page < 0 || r.page > kMaxPage) return fail("invalid page");
    if (!IsPrintable(r.nameFilter)) return fail("invalid name filter");

    std::string filter = AsciiLower(r.nameFilter);
    struct Row {
        uint64_t id;
        // Points at the name inside the store cache or bySeq_ instead of copying it. That holds
        // because neither changes before the page is built below.
        const std::string* name;
        int size, maxSize, elo;
        bool isPrivate;
    };
    std::vector<Row> hits;
    // Stays true while all hits have exactly the asked score. The sort is then skipped, as it
    // would leave the order as it is.
    bool sameScore = true;
    auto consider = [&](uint64_t mid, const std::string& name, std::string_view lower, int size, int maxSize,
                        bool advertise, bool isPrivate, int elo, int domain) {
        if (!advertise || domain != r.requestDomain) return;
        if (!r.includePrivate && isPrivate) return;
        if (!filter.empty() && lower.find(filter) == std::string::npos) return;
        if (elo != r.eloScore) sameScore = false;
        hits.push_back({mid, &name, size, maxSize, elo, isPrivate});
    };
    // The shared table when there is one (this instance's matches are in it too), else our own.
    if (store_) {
        const std::vector<StoredMatch>* table = SharedList();
        if (!table) return fail("the match table is unavailable");
        for (const StoredMatch& x : *table)
            consider(x.id, x.name, AsciiLower(x.name), x.size, x.maxSize, x.advertise, !x.passwordHash.empty(), x.elo,
                     x.domain);
    } else {
        for (const auto& [seq, x] : bySeq_)
            consider(x.id, x.name, x.nameLower, x.currentSize(), x.maxSize, x.advertise, !x.passwordHash.empty(), x.elo,
                     x.domain);
    }
    // Closest score first; creation order among equals.
    if (!sameScore) {
        // Widened before subtracting, as the gap between two ints may not fit an int. For an asked
        // score of 1000, matches at 1200, 900 and 1010 lie 200, 100 and 10 away and are listed as
        // 1010, 900, 1200.
        auto dist = [&](const Row& x) { return std::llabs(int64_t{x.elo} - int64_t{r.eloScore}); };
        std::stable_sort(hits.begin(), hits.end(), [&](const Row& a, const Row& b) { return dist(a) < dist(b); });
    }
    ListAnswerMsg a{m.requestId, true, "", {}};
    // Pages count from 0, so page 2 of size 20 starts at hit 40. A page past the last hit is a
    // successful answer with no rows.
    size_t first = static_cast<size_t>(r.page) * static_cast<size_t>(r.pageSize);
    for (size_t i = first; i < hits.size() && a.matches.size() < static_cast<size_t>(r.pageSize); ++i) {
        const Row& x = hits[i];
        a.matches.push_back({x.id, *x.name, x.size, x.maxSize, x.isPrivate});
    }
    std::vector<uint8_t> bytes = Encode(a);
    if (bytes.empty()) {
        // Every row was checked on its way in; should one still not fit, the lister hears why.
        Warn("listing", fmt::format("a listing of {} matches could not be written", a.matches.size()));
        return fail("the match list could not be written");
    }
    out_.Send(id, 0, std::move(bytes));
}

// First half of a join: the client gets a node, a token and a pending member, which counts as
// playing only once DoAttach has seen the token on a relay link. The password is checked before
// the seats, so someone without it is not told whether the match is full.
void MatchService::DoJoin(PeerId id, Peer& p, const JoinMsg& m, int64_t nowMs) {
    const auto& r = m.req;
    auto fail = [&](const std::string& why) {
        ++stats_.refused;
        out_.Send(id, 0, EncodeAnswer(MsgType::JoinAnswer, {m.requestId, false, why, {}}));
    };
    if (!IsPrintable(r.publicAddress) || !IsPrintable(r.privateAddress)) return fail("invalid address");
    Match* match = FindMatch(r.networkId);
    // A match unknown here may run on another instance. Ids this instance closed lately are not
    // looked up, and neither is a row under this instance's own name accepted, since no live match
    // stands behind it here.
    if (!match && store_ && !closed_.count(r.networkId))
        if (auto remote = store_->Get(r.networkId);
            remote && remote->instance != config_.instance && StoredMatchProblem(*remote).empty())
            return DoRemoteJoin(id, p, m, *remote, nowMs);
    // A wrong domain is answered just like an unknown id, so the reply does not give away that the
    // match exists.
    if (!match || match->domain != r.requestDomain) {
        if (closed_.count(r.networkId)) return fail("match closed");
        return fail("unknown match");
    }
    if (match->host.control == id) return fail("host cannot join its own match");
    if (!match->passwordHash.empty()) {
        std::string why = SharedLockout(p.address, match->id);
        if (why.empty()) {
            why = CheckPassword(*match, p, r.password, nowMs);
            // The text is compared, so it must stay equal to what CheckPassword returns for a
            // wrong guess; if the two drift apart, the shared counts stop rising.
            if (why == "wrong password") SharedFailure(p.address, match->id);
        }
        if (!why.empty()) {
            fail(why);
            Penalise(id, p, why, nowMs);
            return;
        }
    }
    // A second join from the same link replaces its earlier, unfinished one.
    for (auto& [mid, node] : std::vector(p.joined)) {
        if (mid != match->id) continue;
        auto c = match->clients.find(node);
        if (c != match->clients.end() && c->second.relay != 0) return fail("already in this match");
        // RemoveMember erases this pair from p.joined, which is why the loop walks a copy of it. A
        // join that already reached the relay is never replaced: it was refused one line up.
        RemoveMember(*match, node, "joined again", CloseCode::Left);
    }
    if (match->currentSize() >= match->maxSize) return fail("match full");
    if (SeatsOf(*match, p.address) >= config_.maxSeatsPerAddress)
        return fail("too many players from your address in this match");
    if (static_cast<int>(p.joined.size()) >= config_.maxJoinedPerPeer) return fail("too many matches joined");
    AddressState& from = AddressOf(p.address);
    if (from.pendingJoins >= config_.maxPendingJoinsPerAddress)
        return fail("too many joins waiting for the relay from your address");
    uint64_t newNode = match->nextNode++;
    if (store_) {
        // Other instances hand out nodes of this match too.
        newNode = store_->NextNode(match->id);
        // Node 0 is the store's sign of failure. The local number taken above is simply left
        // unused when there is a store.
        if (newNode == 0) {
            ++stats_.storeErrors;
            return fail("the match table is unavailable, try again");
        }
        // Taken as the last check, so no later refusal has to hand the shared place back.
        if (!TakeSharedPending(p.address)) return fail("too many joins waiting for the relay from your address");
    }

    Member mem;
    mem.node = newNode;
    mem.token = RandomToken(kTokenBytes);
    mem.control = id;
    mem.admittedMs = nowMs;
    mem.address = p.address;
    mem.pending = true;
    // Goes together with mem.pending: ReleasePending clears the flag and lowers both this count
    // and the shared one.
    ++from.pendingJoins;

    AnswerMsg a{m.requestId, true, "", {}};
    a.match.networkId = match->id;
    a.match.nodeId = mem.node;
    a.match.domain = match->domain;
    a.match.relayAddress = config_.relayAddress;
    a.match.relayPort = config_.relayPort;
    a.match.accessToken = mem.token;

    p.joined.emplace_back(match->id, mem.node);
    uint64_t node = mem.node;
    match->clients.emplace(node, std::move(mem));
    if (log_)
        log_->info("match joined id={} node={} size={}/{} (waiting for the relay)", match->id, node,
                   match->currentSize(), match->maxSize);
    ++stats_.joins;
    out_.Send(id, 0, EncodeAnswer(MsgType::JoinAnswer, a));
}

// Admits a client to a match that runs on another instance. The node and token go into the store,
// where that instance's DoAttach picks them up, and the answer names its relay; no member is kept
// here. remote.size is only as fresh as the last published row, so CompleteAttach checks the size
// again on arrival.
void MatchService::DoRemoteJoin(PeerId id, Peer& p, const JoinMsg& m, const StoredMatch& remote, int64_t nowMs) {
    const auto& r = m.req;
    auto fail = [&](const std::string& why) {
        ++stats_.refused;
        out_.Send(id, 0, EncodeAnswer(MsgType::JoinAnswer, {m.requestId, false, why, {}}));
    };
    if (remote.domain != r.requestDomain) return fail("unknown match");
    if (!remote.passwordHash.empty()) {
        // This instance's gates for the match, beside the counts every instance shares.
        Match& gate = shadows_[remote.id];
        gate.id = remote.id;
        gate.passwordHash = remote.passwordHash;
        std::string why = SharedLockout(p.address, remote.id);
        if (why.empty()) {
            why = CheckPassword(gate, p, r.password, nowMs);
            if (why == "wrong password") SharedFailure(p.address, remote.id);
        }
        if (!why.empty()) {
            fail(why);
            Penalise(id, p, why, nowMs);
            return;
        }
    }
    if (remote.size >= remote.maxSize) return fail("match full");
    if (!TakeSharedPending(p.address)) return fail("too many joins waiting for the relay from your address");
    uint64_t node = store_->NextNode(remote.id);
    std::string token = RandomToken(kTokenBytes);
    // From here on a failure must give back the shared place taken above. After success it is the
    // other instance that lowers the count, when the client attaches or its join times out there.
    if (node == 0 || !store_->PutJoin(remote.id, node, token, p.address, config_.pendingJoinTimeoutMs)) {
        ++stats_.storeErrors;
        store_->Count("pending:" + p.address, -1, config_.pendingJoinTimeoutMs);
        return fail("the match table is unavailable, try again");
    }
    AnswerMsg a{m.requestId, true, "", {}};
    a.match.networkId = remote.id;
    a.match.nodeId = node;
    a.match.domain = remote.domain;
    a.match.relayAddress = remote.relayAddress;
    a.match.relayPort = remote.relayPort;
    a.match.accessToken = token;
    if (log_)
        log_->info("match joined id={} node={} on instance '{}' (relay {}:{})", remote.id, node, LogSafe(remote.instance),
                   LogSafe(remote.relayAddress), remote.relayPort);
    ++stats_.joins;
    ++stats_.remoteJoins;
    out_.Send(id, 0, EncodeAnswer(MsgType::JoinAnswer, a));
}

void MatchService::DoDrop(PeerId id, Peer& p, const DropMsg& m) {
    Match* match = FindMatch(m.networkId);
    // A drop by the host's control link ends the match for everyone, while one by a joined link
    // gives up only its own seat.
    if (match && match->host.control == id) {
        CloseMatch(m.networkId, "host left");
        out_.Send(id, 0, EncodeStatus(MsgType::DropAnswer, {m.requestId, true, ""}));
        return;
    }
    if (match) {
        for (auto& [mid, node] : p.joined) {
            if (mid != m.networkId) continue;
            // This erases from p.joined, the very list being walked, so the loop has to be left
            // right after it.
            RemoveMember(*match, node, "left", CloseCode::Left);
            out_.Send(id, 0, EncodeStatus(MsgType::DropAnswer, {m.requestId, true, ""}));
            return;
        }
    }
    ++stats_.refused;
    out_.Send(id, 0, EncodeStatus(MsgType::DropAnswer, {m.requestId, false, "not in that match"}));
}

// Renewing is optional: renewedMs is negative until the first renewal, and Tick leaves such
// matches alone. After that first one the host has to go on, or its match is closed after
// renewTimeoutMs.
void MatchService::DoRenew(PeerId id, const DropMsg& m, int64_t nowMs) {
    Match* match = FindMatch(m.networkId);
    if (!match || match->host.control != id) {
        ++stats_.refused;
        out_.Send(id, 0, EncodeStatus(MsgType::RenewAnswer, {m.requestId, false, "not your match"}));
        return;
    }
    if (match->renewedMs < 0 && log_) log_->debug("match id={} is renewed by its host", match->id);
    match->renewedMs = nowMs;
    ++stats_.renewals;
    Publish(*match);
    out_.Send(id, 0, EncodeStatus(MsgType::RenewAnswer, {m.requestId, true, ""}));
}

// Second half of a join or create: the token ties a relay link to its member. A client that comes
// before its host is parked as RelayWaiting without an answer, and hears one when the host
// attaches, the join times out or the match closes.
void MatchService::DoAttach(PeerId id, Peer& p, const RelayAttachMsg& m) {
    auto refuse = [&](const std::string& why, CloseCode code) {
        ++stats_.refused;
        out_.Send(id, 0, EncodeStatus(MsgType::RelayAttached, {0, false, why}));
        p.role = Role::Closing;
        out_.Close(id, code, true);
    };
    if (m.version != kProtocolVersion) return refuse("protocol version mismatch", CloseCode::VersionMismatch);
    Match* match = FindMatch(m.networkId);
    Member* mem = nullptr;
    if (match) {
        if (m.nodeId == kHostNode) {
            mem = &match->host;
        } else {
            auto c = match->clients.find(m.nodeId);
            if (c != match->clients.end()) mem = &c->second;
            // Admitted by another instance: the shared table holds the join, once.
            std::string token, address;
            if (!mem && store_ && store_->TakeJoin(match->id, m.nodeId, token, address)) {
                Member joined;
                joined.node = m.nodeId;
                joined.token = token;
                joined.admittedMs = nowMs_;
                joined.address = address;
                joined.pending = true;
                // Only the local count is raised, because the admitting instance already raised
                // the shared one. ReleasePending later lowers both.
                ++AddressOf(address).pendingJoins;
                mem = &match->clients.emplace(m.nodeId, std::move(joined)).first->second;
            }
        }
    }
    // An unknown match, an unknown node and a wrong token all get the same answer, so the reply
    // does not tell which of them was wrong.
    if (!mem || !SameSecret(mem->token, m.token)) {
        Warn("relay refused", fmt::format("relay refused link {} from {}: not admitted to match {}", id,
                                          LogSafe(p.address), m.networkId));
        return refuse("not admitted to this match", CloseCode::Refused);
    }
    // One token serves one link at a time. A second link is turned away and does not replace the
    // first, whether that one is on the relay or parked.
    if (mem->relay != 0 || mem->waiting != 0) return refuse("already connected", CloseCode::Refused);
    // OnDisconnect finds the member through these two, so they are needed even while the link is
    // only parked.
    p.matchId = match->id;
    p.nodeId = m.nodeId;
    if (m.nodeId != kHostNode && match->host.relay == 0) {
        // The host is still loading its level: hold the client until it arrives or the join times out.
        mem->waiting = id;
        p.role = Role::RelayWaiting;
        return;
    }
    CompleteAttach(id, p, *match, *mem);
}

// Seats a member whose token has been checked. It runs directly from DoAttach, or later for each
// parked client once the host has come, so the limits are tested here again and not only at the
// join.
void MatchService::CompleteAttach(PeerId id, Peer& p, Match& match, Member& mem) {
    // The relay link is where the player really plays from (a join admitted by another
    // instance, or a control link elsewhere): its address takes the seat.
    std::string refusal;
    if (mem.node != kHostNode && match.currentSize() >= match.maxSize) refusal = "match full";
    else if (mem.node != kHostNode && SeatsOf(match, p.address, mem.node) >= config_.maxSeatsPerAddress)
        refusal = "too many players from your address in this match";
    if (!refusal.empty()) {
        ++stats_.refused;
        out_.Send(id, 0, EncodeStatus(MsgType::RelayAttached, {0, false, refusal}));
        p.role = Role::Closing;
        out_.Close(id, CloseCode::Refused, true);
        // Cleared first, or CloseWaiting inside RemoveMember would answer and close this link a
        // second time. `mem` lives in match.clients and must not be used after RemoveMember.
        mem.waiting = 0;
        RemoveMember(match, mem.node, refusal, CloseCode::Refused);
        return;
    }
    // The pending count was raised under the address of the join, so it has to be released before
    // mem.address changes to that of the relay link.
    ReleasePending(mem);
    mem.waiting = 0;
    mem.relay = id;
    if (mem.node != kHostNode) mem.address = p.address;
    p.role = mem.node == kHostNode ? Role::RelayHost : Role::RelayClient;
    out_.Send(id, 0, EncodeStatus(MsgType::RelayAttached, {0, true, ""}));
    if (p.role == Role::RelayClient) {
        // The host caps and bans by address: it learns the client's just before the client.
        if (!p.address.empty()) out_.Send(match.host.relay, 0, EncodeRelayPeerAddress(mem.node, p.address));
        out_.Send(match.host.relay, 0, EncodeRelayNode(MsgType::RelayPeerJoined, mem.node));
    } else {
        // The nodes are gathered first because seating a client can also remove it from
        // match.clients, which would break a walk over that container. Each one is looked up again
        // for the same reason. Parked members are clients, so the nested call does not come back
        // to this branch.
        std::vector<uint64_t> parked;
        for (auto& [node, c] : match.clients)
            if (c.waiting != 0) parked.push_back(node);
        for (uint64_t node : parked) {
            auto c = match.clients.find(node);
            if (c == match.clients.end()) continue;
            auto pp = peers_.find(c->second.waiting);
            if (pp == peers_.end()) {
                c->second.waiting = 0;
                continue;
            }
            CompleteAttach(pp->first, pp->second, match, c->second);
        }
    }
    Publish(match);
}

// Ends a parked link, which has had no reply to its attach request yet and therefore gets the
// reason in one. Members without a parked link are left as they are.
void MatchService::CloseWaiting(Member& mem, const std::string& why, CloseCode code) {
    if (mem.waiting == 0) return;
    PeerId link = std::exchange(mem.waiting, 0);
    auto pp = peers_.find(link);
    if (pp == peers_.end()) return;
    out_.Send(link, 0, EncodeStatus(MsgType::RelayAttached, {0, false, why}));
    pp->second.matchId = 0;
    pp->second.role = Role::Closing;
    // Closing without a saved role tells OnDisconnect that nothing is left to clean up.
    // RemoveMember and CloseMatch end relay links in the same way, as they settle the seat
    // themselves.
    closingRole_.erase(link);
    out_.Close(link, code, true);
}

void MatchService::HandleRelayClient(PeerId id, Peer& p, uint8_t channel, std::span<const uint8_t> packet,
                                     int64_t nowMs) {
    if (static_cast<MsgType>(packet[0]) != MsgType::RelayData) return Kill(id, p, CloseCode::ProtocolError);
    auto payload = packet.subspan(1);
    Match* match = FindMatch(p.matchId);
    if (!match || match->host.relay == 0) {
        ++stats_.relayDropped;
        return;
    }
    // The whole packet with its type byte is charged to the budget, while relayedBytes below
    // counts the payload alone.
    if (!p.relayBytes.Take(static_cast<double>(packet.size()), config_.relayBytesPerSecond,
                           config_.relayBurstBytes, nowMs)) {
        ++stats_.relayDropped;
        // Unreliable data may be lost anyway; losing reliable data would break the stream.
        if (channel == 0) {
            Warn("relay traffic", fmt::format("dropping relay link {} of match {}: over its traffic limit", id, match->id));
            Kill(id, p, CloseCode::Overloaded);
        }
        return;
    }
    ++stats_.relayedPackets;
    stats_.relayedBytes += payload.size();
    // The sender's node comes from the link's own state and not from the packet, so a client
    // cannot pass for another one.
    out_.Send(match->host.relay, channel, EncodeRelayDataFor(p.nodeId, payload));
}

void MatchService::HandleRelayHost(PeerId id, Peer& p, uint8_t channel, std::span<const uint8_t> packet,
                                   int64_t nowMs) {
    Match* match = FindMatch(p.matchId);
    if (!match) return;
    auto frame = DecodeHostFrame(packet);
    if (!frame || (frame->type != MsgType::RelayData && frame->type != MsgType::RelayKick))
        return Kill(id, p, CloseCode::ProtocolError);
    uint64_t node = frame->node;
    // Handled ahead of the traffic budget, so a host over its limit can still remove a client.
    if (frame->type == MsgType::RelayKick) {
        RemoveMember(*match, node, "kicked by host", CloseCode::Kicked);
        return;
    }
    auto payload = frame->payload;
    // The host speaks for the whole match, so its budget grows with the match.
    double scale = std::max(1.0, static_cast<double>(match->currentSize() - 1));  // clients on the relay
    // With a currentSize of 5 the scale is 4, which gives the host four times one client's rate
    // and burst. Alone or with a single client it gets the plain limits.
    if (!p.relayBytes.Take(static_cast<double>(packet.size()), config_.relayBytesPerSecond * scale,
                           config_.relayBurstBytes * scale, nowMs)) {
        ++stats_.relayDropped;
        if (channel == 0) {
            Warn("relay traffic",
                 fmt::format("dropping host relay link {} of match {}: over its traffic limit", id, match->id));
            Kill(id, p, CloseCode::Overloaded);
        }
        return;
    }
    auto c = match->clients.find(node);
    if (c == match->clients.end() || c->second.relay == 0) {
        ++stats_.relayDropped;  // the client just left; the host learns it from RelayPeerLeft
        return;
    }
    ++stats_.relayedPackets;
    stats_.relayedBytes += payload.size();
    out_.Send(c->second.relay, channel, EncodeRelayData(payload));
}

void MatchService::OnDisconnect(PeerId id, int64_t nowMs) {
    nowMs_ = std::max(nowMs_, nowMs);
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    // The peer is taken out of peers_ before the clean-up. RemoveMember and CloseMatch then no
    // longer find it, so they neither close the dead link nor edit the lists being walked below.
    Peer p = std::move(it->second);
    peers_.erase(it);
    Role role = p.role;
    // A link ended by Kill or Shutdown is cleaned up by the role it had before. One closed without
    // a saved role falls through to the Closing case, which does nothing.
    if (auto c = closingRole_.find(id); c != closingRole_.end()) {
        role = c->second;
        closingRole_.erase(c);
    }
    switch (role) {
        case Role::Control:
            for (uint64_t mid : p.hosted) {
                Match* m = FindMatch(mid);
                if (!m || m->host.control != id) continue;
                // A host already on the relay keeps its match; the relay link is what counts.
                if (m->host.relay == 0) CloseMatch(mid, "host left");
                else m->host.control = 0;
            }
            for (auto [mid, node] : p.joined) {
                Match* m = FindMatch(mid);
                if (!m) continue;
                auto c = m->clients.find(node);
                if (c == m->clients.end()) continue;
                // A player already on the relay outlives its control link; an unfinished join goes
                // with it.
                if (c->second.relay == 0) RemoveMember(*m, node, "left", CloseCode::Left);
                else c->second.control = 0;
            }
            break;
        case Role::RelayHost:
            if (Match* m = FindMatch(p.matchId); m && m->host.relay == id) {
                m->host.relay = 0;
                CloseMatch(p.matchId, "host left");
            }
            break;
        case Role::RelayClient:
            if (Match* m = FindMatch(p.matchId)) {
                auto c = m->clients.find(p.nodeId);
                // The member's relay field is left set on purpose of the call: RemoveMember tells
                // the host only about members that had a relay link.
                if (c != m->clients.end() && c->second.relay == id)
                    RemoveMember(*m, p.nodeId, "disconnected", CloseCode::None);
            }
            break;
        case Role::RelayWaiting:
            if (Match* m = FindMatch(p.matchId)) {
                auto c = m->clients.find(p.nodeId);
                // Only the waiting ends. The member and its token remain, so the client may attach
                // again until the join times out.
                if (c != m->clients.end() && c->second.waiting == id) c->second.waiting = 0;
            }
            break;
        case Role::New:
        case Role::Closing:
            break;
    }
}

void MatchService::Tick(int64_t nowMs) {
    nowMs_ = std::max(nowMs_, nowMs);
    std::vector<PeerId> slow;
    for (auto& [id, p] : peers_)
        if (p.role == Role::New && nowMs - p.connectedMs > config_.handshakeTimeoutMs) slow.push_back(id);
    for (PeerId id : slow) {
        auto it = peers_.find(id);
        if (it != peers_.end()) Kill(id, it->second, CloseCode::Timeout);
    }
    // What has expired is collected first and acted on afterwards, because CloseMatch and
    // RemoveMember change the containers walked here. Clients whose match was closed in between
    // are passed over by the FindMatch below.
    std::vector<uint64_t> hostsGone, stale;
    std::vector<std::pair<uint64_t, uint64_t>> clientsGone;
    for (auto& [seq, m] : bySeq_) {
        if (m.host.relay == 0 && nowMs - m.host.admittedMs > config_.attachTimeoutMs) hostsGone.push_back(m.id);
        else if (m.renewedMs >= 0 && nowMs - m.renewedMs > config_.renewTimeoutMs) {
            ++stats_.renewalsMissed;
            stale.push_back(m.id);
        }
        // Parked clients time out too, since their relay stays 0 until the host has attached.
        for (auto& [node, c] : m.clients)
            if (c.relay == 0 && nowMs - c.admittedMs > config_.pendingJoinTimeoutMs)
                clientsGone.emplace_back(m.id, node);
        if (nowMs - m.failureLog.lastLineMs >= config_.failureLogIntervalMs) FlushFailureLog(m, nowMs);
    }
    for (uint64_t mid : hostsGone) CloseMatch(mid, "host never reached the relay");
    for (uint64_t mid : stale) CloseMatch(mid, "host stopped renewing");
    for (auto [mid, node] : clientsGone)
        if (Match* m = FindMatch(mid)) RemoveMember(*m, node, "never reached the relay", CloseCode::Timeout);

    // Renewals: the matches of an instance that stops renewing them expire from the shared table.
    if (store_ && nowMs - lastRenewMs_ >= std::max<int64_t>(config_.storeTtlMs / 3, 1)) {
        // The rows are rewritten three times per lifetime: with a storeTtlMs of 30000 that is
        // every 10 s, so a single failed write is made good before the row runs out.
        lastRenewMs_ = nowMs;
        for (auto& [seq, m] : bySeq_) Publish(m);
    }

    if (nowMs - lastPruneMs_ >= kPruneEveryMs) {
        lastPruneMs_ = nowMs;
        std::erase_if(shadows_, [&](const auto& kv) { return kv.second.passwordGate.Idle(config_.passwordPerMatch, nowMs); });
        FlushRepeated(nowMs);
        for (auto it = addresses_.begin(); it != addresses_.end();) {
            const AddressState& a = it->second;
            // An entry may go only when it counts nothing. Dropping one with open matches or
            // pending joins would lose numbers that CloseMatch and ReleasePending still have to
            // lower.
            bool idle = a.hosted == 0 && a.pendingJoins == 0 && a.password.Idle(config_.passwordPerAddress, nowMs);
            it = idle ? addresses_.erase(it) : std::next(it);
        }
    }
}

// Returns an empty string for the right password, else the text for the joiner. The wait is
// checked before the password, so a slowed address does not learn whether its guess was right. A
// right password leaves earlier failures counted; they fade only with the policy's window.
std::string MatchService::CheckPassword(Match& m, const Peer& p, std::string_view password, int64_t nowMs) {
    AddressState& from = AddressOf(p.address);
    int64_t wait = from.password.WaitMs(config_.passwordPerAddress, nowMs);
    // A match under attack slows and locks only those who have guessed wrong; an address with
    // a clean record still gets its attempt (and is slowed by its own gate once it fails).
    if (!from.password.Clean(config_.passwordPerAddress, nowMs))
        wait = std::max(wait, m.passwordGate.WaitMs(config_.passwordPerMatch, nowMs));
    if (wait > 0) {
        ++stats_.passwordAttemptsRefused;
        NoteFailure(m, p.address, false, nowMs);
        return "too many wrong passwords, try again in " + std::to_string(Seconds(wait)) + " s";
    }
    if (VerifyPassword(m.passwordHash, password)) return "";
    ++stats_.wrongPasswords;
    // Fail has to stand left of log_ in the condition, here and for the match below, so that the
    // failure is counted even without a logger.
    if (from.password.Fail(config_.passwordPerAddress, nowMs) && log_)
        log_->warn("wrong passwords from {}: its password attempts are refused for {} s", LogSafe(p.address),
                   Seconds(config_.passwordPerAddress.lockoutMs));
    if (m.passwordGate.Fail(config_.passwordPerMatch, nowMs) && log_)
        log_->warn("wrong passwords for match id={}: its password attempts are refused for {} s", m.id,
                   Seconds(config_.passwordPerMatch.lockoutMs));
    NoteFailure(m, p.address, true, nowMs);
    return "wrong password";
}

void MatchService::NoteFailure(Match& m, const std::string& address, bool wrong, int64_t nowMs) {
    FailureLog& f = m.failureLog;
    // The first wrong password after a quiet interval gets its own line; the rest are summed up.
    if (wrong && f.wrong == 0 && f.refused == 0 && nowMs - f.lastLineMs >= config_.failureLogIntervalMs) {
        f.lastLineMs = nowMs;
        if (log_) log_->warn("join refused id={} from={}: wrong password", m.id, LogSafe(address));
        return;
    }
    ++(wrong ? f.wrong : f.refused);
    // At the cap no new address is added, so a summary names at most 256 of them while the wrong
    // and refused counts go on rising.
    if (f.from.size() < kMaxLoggedAddresses) f.from.insert(address);
}

// Tick calls this once the interval is over, CloseMatch at once, so the last failures of a closing
// match still reach the log. With nothing summed up it leaves lastLineMs alone, which lets the
// next wrong password after a quiet spell have its own line.
void MatchService::FlushFailureLog(Match& m, int64_t nowMs) {
    FailureLog& f = m.failureLog;
    if (f.wrong == 0 && f.refused == 0) return;
    if (log_)
        log_->warn("join refused id={}: {} wrong passwords and {} attempts refused while slowed or locked out "
                   "in the last {} s (addresses: {})",
                   m.id, f.wrong, f.refused, Seconds(std::min(nowMs - f.lastLineMs, config_.failureLogIntervalMs)),
                   f.from.size());
    f.wrong = 0;
    f.refused = 0;
    f.from.clear();
    f.lastLineMs = nowMs;
}

// Writes the first line of a kind and only counts those that follow within the interval, keeping
// the newest text. Fifty protocol errors in a burst give one line now and "49 more like this" from
// FlushRepeated. While some are held back, new ones join them even after the interval has passed.
void MatchService::Warn(const char* kind, std::string line) {
    if (!log_) return;
    RepeatedLine& r = repeated_[kind];
    if (r.suppressed == 0 && nowMs_ - r.lastLineMs >= config_.failureLogIntervalMs) {
        r.lastLineMs = nowMs_;
        log_->warn("{}", line);
        return;
    }
    ++r.suppressed;
    r.last = std::move(line);
}

void MatchService::FlushRepeated(int64_t nowMs) {
    for (auto& [kind, r] : repeated_) {
        if (r.suppressed == 0 || nowMs - r.lastLineMs < config_.failureLogIntervalMs) continue;
        if (log_)
            log_->warn("{} more like this in the last {} s, the last: {}", r.suppressed,
                       Seconds(std::min(nowMs - r.lastLineMs, config_.failureLogIntervalMs)), r.last);
        r.suppressed = 0;
        r.last.clear();
        r.lastLineMs = nowMs;
    }
}

// The flag lets this be called more than once per member: CompleteAttach releases the place, and
// the later call from RemoveMember or CloseMatch returns at once without lowering the counts
// again.
void MatchService::ReleasePending(Member& mem) {
    if (!mem.pending) return;
    mem.pending = false;
    auto it = addresses_.find(mem.address);
    if (it != addresses_.end() && it->second.pendingJoins > 0) --it->second.pendingJoins;
    if (store_) store_->Count("pending:" + mem.address, -1, config_.pendingJoinTimeoutMs);
}

void MatchService::Shutdown() {
    // The ids are copied because CloseMatch erases from bySeq_. Matches go first, so players on
    // the relay are closed with MatchClosed, and the loop over the peers then skips them as
    // already closing.
    std::vector<uint64_t> ids;
    for (auto& [seq, m] : bySeq_) ids.push_back(m.id);
    for (uint64_t id : ids) CloseMatch(id, "service stopping");
    for (auto& [id, p] : peers_) {
        if (p.role == Role::Closing) continue;
        closingRole_[id] = p.role;
        p.role = Role::Closing;
        out_.Close(id, CloseCode::Shutdown, true);
    }
}

// The pointer leads into bySeq_ and ends with the match, so it must not be used after a call that
// may have closed that match.
MatchService::Match* MatchService::FindMatch(uint64_t networkId) {
    auto s = seqOf_.find(networkId);
    if (s == seqOf_.end()) return nullptr;
    auto m = bySeq_.find(s->second);
    return m == bySeq_.end() ? nullptr : &m->second;
}

void MatchService::Forget(std::vector<uint64_t>& v, uint64_t x) { v.erase(std::remove(v.begin(), v.end(), x), v.end()); }

void MatchService::RemoveMember(Match& m, uint64_t node, const std::string& reason, CloseCode code) {
    auto it = m.clients.find(node);
    if (it == m.clients.end()) return;
    // The member leaves the map before anyone is told, so the size logged and published below no
    // longer includes it. `node` is passed by value because a caller may hand in mem.node, which
    // is gone after the erase.
    Member mem = std::move(it->second);
    m.clients.erase(it);
    ReleasePending(mem);
    // A parked link that times out was waiting for the host, so it is told that instead of the
    // member's own reason.
    CloseWaiting(mem, code == CloseCode::Timeout ? "match host did not reach the relay in time" : reason, code);
    if (mem.relay != 0) {
        if (auto pp = peers_.find(mem.relay); pp != peers_.end()) {
            pp->second.matchId = 0;
            pp->second.role = Role::Closing;
            closingRole_.erase(mem.relay);
            out_.Close(mem.relay, code, true);
        }
        // The host hears only of clients it was told had joined; a join that never reached the
        // relay ends without a word to it.
        if (m.host.relay != 0) out_.Send(m.host.relay, 0, EncodeRelayPeerLeft(node, reason));
    }
    if (mem.control != 0) {
        if (auto pp = peers_.find(mem.control); pp != peers_.end()) {
            auto& j = pp->second.joined;
            j.erase(std::remove(j.begin(), j.end(), std::make_pair(m.id, node)), j.end());
        }
    }
    if (log_)
        log_->info("match left id={} node={} size={}/{} reason={}", m.id, node, m.currentSize(), m.maxSize, reason);
    Publish(m);
}

// Ends a match for everyone: pending places are released, relay links closed, and the match is
// struck from its peers' lists and the host's address count. The members are not erased one by one
// and the host gets no RelayPeerLeft, as the whole match goes at the end. An unknown id does
// nothing, so closing twice is harmless.
void MatchService::CloseMatch(uint64_t networkId, const std::string& reason) {
    Match* m = FindMatch(networkId);
    if (!m) return;
    for (auto& [node, c] : m->clients) {
        ReleasePending(c);
        CloseWaiting(c, "match closed: " + reason, CloseCode::MatchClosed);
        if (c.relay != 0) {
            if (auto pp = peers_.find(c.relay); pp != peers_.end()) {
                pp->second.matchId = 0;
                pp->second.role = Role::Closing;
                closingRole_.erase(c.relay);
                out_.Close(c.relay, CloseCode::MatchClosed, true);
            }
        }
        if (c.control != 0) {
            if (auto pp = peers_.find(c.control); pp != peers_.end()) {
                auto& j = pp->second.joined;
                j.erase(std::remove(j.begin(), j.end(), std::make_pair(m->id, node)), j.end());
            }
        }
    }
    if (m->host.relay != 0) {
        if (auto pp = peers_.find(m->host.relay); pp != peers_.end()) {
            pp->second.matchId = 0;
            pp->second.role = Role::Closing;
            closingRole_.erase(m->host.relay);
            out_.Close(m->host.relay, CloseCode::MatchClosed, true);
        }
    }
    if (m->host.control != 0)
        if (auto pp = peers_.find(m->host.control); pp != peers_.end()) Forget(pp->second.hosted, networkId);
    if (auto a = addresses_.find(m->host.address); a != addresses_.end() && a->second.hosted > 0) --a->second.hosted;
    FlushFailureLog(*m, nowMs_);
    if (log_) log_->info("match closed id={} name='{}' reason={}", m->id, LogSafe(m->name), reason);

    if (store_) {
        store_->Remove(networkId);
        listCacheMs_ = INT64_MIN / 2;
    }
    // Remembered so that a late join hears "match closed" instead of "unknown match". closedOrder_
    // keeps the order of closing: with room for 3, closing A, B, C and D forgets A.
    closed_.insert(networkId);
    closedOrder_.push_back(networkId);
    while (closedOrder_.size() > config_.closedIdsRemembered) {
        closed_.erase(closedOrder_.front());
        closedOrder_.pop_front();
    }
    uint64_t seq = m->seq;
    seqOf_.erase(networkId);
    // This destroys *m, so a Match pointer held by a caller is dead once CloseMatch returns.
    bySeq_.erase(seq);
}

}  // namespace vantor::matchmaking
