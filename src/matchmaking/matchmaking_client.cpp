/*
 * Turns each match-making request into a numbered, encoded message and brings its result back to
 * the caller's callback. A request waits in pending_ under its id; its bytes go out at once if the
 * link is up and greeted, otherwise they lie in unsent_ until the service answers the hello. Poll
 * drives the rest: it serves the link, sends retries, expires late requests and then runs
 * callbacks. Answers and failures both take the entry out of pending_ and put a closure into
 * ready_, so a caller that stops calling Poll hears nothing more.
 */
#include "matchmaking/matchmaking_client.h"

#include "matchmaking/protocol.h"

#include <algorithm>

namespace vantor::matchmaking {

namespace {
const char* kNoService = "Couldn't connect to match maker";
constexpr size_t kMaxPending = 256;  // a game asking this much at once is in a loop
}  // namespace

// No connection is opened here; the first request does that through EnsureLink.
EnetMatchmakingClient::EnetMatchmakingClient(std::string serviceAddress, uint16_t servicePort, ClientOptions options,
                                             std::unique_ptr<Link> link)
    : address_(std::move(serviceAddress)),
      port_(servicePort),
      options_(options),
      link_(link ? std::move(link) : std::make_unique<EnetLink>()) {}

// Requests still in pending_ or ready_ go away without their callbacks being run; call Stop and
// then Poll first if callers must hear of them.
EnetMatchmakingClient::~EnetMatchmakingClient() { link_->Close(50); }

void EnetMatchmakingClient::Stop() {
    link_->Close(50);
    greeted_ = false;
    unsent_.clear();
    FailAll("match maker stopped");
}

// True means that a link is open, not that it is ready: it may still be connecting or waiting for
// the hello answer, so callers go on to SendOrHold. The connect deadline is set only when a new
// link is opened.
bool EnetMatchmakingClient::EnsureLink() {
    if (link_->open()) return true;
    greeted_ = false;
    std::string error;
    if (!link_->Open(address_, port_, &error)) return false;
    connectDeadline_ = Clock::now() + std::chrono::milliseconds(options_.connectTimeoutMs);
    return true;
}

void EnetMatchmakingClient::Queue(Pending p, std::vector<uint8_t> bytes, uint32_t id, const std::string& error) {
    p.deadline = Clock::now() + std::chrono::milliseconds(options_.requestTimeoutMs);
    p.retriesLeft = std::max(0, options_.linkRetries);
    p.bytes = bytes;
    bool full = pending_.size() >= kMaxPending;
    // The entry goes in before the checks below, because Fail finds the request by id and takes
    // the callback from there. The size was read before this: with 256 requests waiting, the next
    // one is stored and failed at once.
    pending_.emplace(id, std::move(p));
    if (!error.empty()) return Fail(id, error);
    if (full) return Fail(id, "too many requests in flight");
    if (!EnsureLink()) return LinkLost(kNoService);
    SendOrHold(id, bytes);
}

void EnetMatchmakingClient::SendOrHold(uint32_t id, const std::vector<uint8_t>& bytes) {
    if (connected()) link_->Send(0, bytes);
    else unsent_.emplace_back(id, bytes);
}

void EnetMatchmakingClient::LinkLost(const std::string& why) {
    // The held bytes can go, since each entry in pending_ has its own copy for Poll to send when
    // the retry falls due. Left here, they could be sent a second time after the next greeting.
    unsent_.clear();
    const auto now = Clock::now();
    std::vector<uint32_t> failing;
    for (auto& [id, p] : pending_) {
        if (p.retryAt != Clock::time_point{}) continue;  // already waiting
        if (p.retriesLeft <= 0) {
            // Fail erases from pending_, which would break this loop, so the ids are collected and
            // failed after it.
            failing.push_back(id);
            continue;
        }
        --p.retriesLeft;
        // With retryFirstMs at 1000 and three retries the waits are 1000, 2000 and 4000 ms. The
        // shift stops at 10, so a wait is at most 1024 times the first.
        const auto wait = std::chrono::milliseconds(static_cast<int64_t>(options_.retryFirstMs) << std::min(p.retried, 10));
        ++p.retried;
        p.retryAt = now + wait;
        // The time for an answer counts from the retry, not from now; otherwise a request could
        // expire while it still waits to be sent.
        p.deadline = p.retryAt + std::chrono::milliseconds(options_.requestTimeoutMs);
    }
    for (uint32_t id : failing) Fail(id, why);
}

void EnetMatchmakingClient::CreateMatch(const net::CreateMatchRequest& req, net::CreateMatchCallback cb) {
    uint32_t id = nextId_++;
    // The braces fill the fields of Pending by position, so a change to the order of that struct
    // must be followed in all five request methods.
    Pending p{Pending::Kind::Create, {}, std::move(cb), {}, {}, {}, 0, 0, {}};
    std::string error;
    auto bytes = Encode(CreateMsg{id, req}, &error);
    Queue(std::move(p), std::move(bytes), id, error);
}

void EnetMatchmakingClient::ListMatches(const net::ListMatchesRequest& req, net::ListMatchesCallback cb) {
    uint32_t id = nextId_++;
    Pending p{Pending::Kind::List, {}, {}, std::move(cb), {}, {}, 0, 0, {}};
    std::string error;
    auto bytes = Encode(ListMsg{id, req}, &error);
    Queue(std::move(p), std::move(bytes), id, error);
}

void EnetMatchmakingClient::JoinMatch(const net::JoinMatchRequest& req, net::JoinMatchCallback cb) {
    uint32_t id = nextId_++;
    // A join is answered with match info just as a create is, so its callback sits in the onCreate
    // slot.
    Pending p{Pending::Kind::Join, {}, std::move(cb), {}, {}, {}, 0, 0, {}};
    std::string error;
    auto bytes = Encode(JoinMsg{id, req}, &error);
    Queue(std::move(p), std::move(bytes), id, error);
}

void EnetMatchmakingClient::DropConnection(uint64_t networkId, net::BasicCallback cb) {
    uint32_t id = nextId_++;
    Pending p{Pending::Kind::Drop, {}, {}, {}, std::move(cb), {}, 0, 0, {}};
    Queue(std::move(p), Encode(DropMsg{id, networkId}), id, {});
}

void EnetMatchmakingClient::RenewMatch(uint64_t networkId, net::BasicCallback cb) {
    uint32_t id = nextId_++;
    Pending p{Pending::Kind::Renew, {}, {}, {}, std::move(cb), {}, 0, 0, {}};
    Queue(std::move(p), EncodeRenew(DropMsg{id, networkId}), id, {});
}

void EnetMatchmakingClient::Fail(uint32_t id, const std::string& why) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    // The entry is gone before the callback runs, so an answer that still arrives for this id
    // finds nothing and the caller is told only once.
    Pending p = std::move(it->second);
    pending_.erase(it);
    Deliver([p = std::move(p), why] {
        switch (p.kind) {
            case Pending::Kind::Create:
            case Pending::Kind::Join:
                if (p.onCreate) p.onCreate(false, why, net::MatchInfo{});
                break;
            case Pending::Kind::List:
                if (p.onList) p.onList(false, why, {});
                break;
            case Pending::Kind::Drop:
            case Pending::Kind::Renew:
                if (p.onDrop) p.onDrop(false, why);
                break;
        }
    });
}

void EnetMatchmakingClient::FailAll(const std::string& why) {
    std::vector<uint32_t> ids;
    for (auto& [id, p] : pending_) ids.push_back(id);
    for (uint32_t id : ids) Fail(id, why);
}

void EnetMatchmakingClient::FixRelayAddress(net::MatchInfo& m) const {
    if (m.relayAddress.empty() || m.relayAddress == "0.0.0.0") m.relayAddress = address_;
}

void EnetMatchmakingClient::OnReceive(std::span<const uint8_t> data) {
    if (data.empty()) return;
    auto type = static_cast<MsgType>(data[0]);
    switch (type) {
        case MsgType::HelloAnswer: {
            auto m = DecodeStatus(type, data);
            // This is FailAll and not LinkLost: a refused or unreadable greeting ends all waiting
            // requests without using their retries.
            if (!m || !m->ok) {
                std::string why = m ? m->info : "bad answer from match maker";
                unsent_.clear();
                link_->Close(0);
                FailAll(why);
                return;
            }
            greeted_ = true;
            // Requests that ran out of time while the link came up are no longer in pending_ and
            // are skipped.
            for (auto& [id, bytes] : unsent_)
                if (pending_.count(id)) link_->Send(0, bytes);
            unsent_.clear();
            return;
        }
        case MsgType::CreateAnswer:
        case MsgType::JoinAnswer: {
            auto m = DecodeAnswer(type, data);
            if (!m) return;
            auto it = pending_.find(m->requestId);
            // An id that has already expired or been answered is not found, and one that belongs
            // to a list, drop or renewal has no onCreate; either way the answer is ignored.
            if (it == pending_.end() || !it->second.onCreate) return;
            auto cb = std::move(it->second.onCreate);
            pending_.erase(it);
            FixRelayAddress(m->match);
            Deliver([cb = std::move(cb), m = std::move(*m)] { cb(m.ok, m.info, m.ok ? m.match : net::MatchInfo{}); });
            return;
        }
        case MsgType::ListAnswer: {
            auto m = DecodeListAnswer(data);
            if (!m) return;
            auto it = pending_.find(m->requestId);
            if (it == pending_.end() || it->second.kind != Pending::Kind::List) return;
            auto cb = std::move(it->second.onList);
            pending_.erase(it);
            Deliver([cb = std::move(cb), m = std::move(*m)] {
                if (cb) cb(m.ok, m.info, m.matches);
            });
            return;
        }
        case MsgType::DropAnswer:
        case MsgType::RenewAnswer: {
            auto m = DecodeStatus(type, data);
            if (!m) return;
            auto it = pending_.find(m->requestId);
            const auto kind = type == MsgType::DropAnswer ? Pending::Kind::Drop : Pending::Kind::Renew;
            if (it == pending_.end() || it->second.kind != kind) return;
            auto cb = std::move(it->second.onDrop);
            pending_.erase(it);
            Deliver([cb = std::move(cb), m = std::move(*m)] {
                if (cb) cb(m.ok, m.info);
            });
            return;
        }
        case MsgType::Error: {
            auto m = DecodeStatus(type, data);
            // An error names the request but not its kind; Fail picks the callback from the stored
            // entry.
            if (m) Fail(m->requestId, m->info);
            return;
        }
        default: return;
    }
}

void EnetMatchmakingClient::Poll() {
    if (link_->open()) {
        link_->Service([&](Link::Event e, uint8_t, std::span<const uint8_t> data, uint32_t code) {
            switch (e) {
                case Link::Event::Connected:
                    everConnected_ = true;
                    // Requests stay held after this until the hello is answered, because
                    // connected() also asks for greeted_.
                    link_->Send(0, Encode(HelloMsg{}));
                    break;
                case Link::Event::Received: OnReceive(data); break;
                case Link::Event::Disconnected:
                    greeted_ = false;
                    // Closed by the service for a reason of its own: no use asking again.
                    if (code == 0) LinkLost(kNoService);
                    else {
                        unsent_.clear();
                        FailAll(CloseCodeText(code));
                    }
                    break;
            }
        });
        if (link_->open() && !link_->connected() && Clock::now() > connectDeadline_) {
            link_->Close(0);
            // A service never reached is reported at once; one that was there is tried again.
            if (everConnected_) LinkLost(kNoService);
            else {
                unsent_.clear();
                FailAll(kNoService);
            }
        }
    }
    auto now = Clock::now();
    // Requests whose wait for a new link is over: a new link, or the one already back.
    std::vector<uint32_t> again;
    for (auto& [id, p] : pending_)
        if (p.retryAt != Clock::time_point{} && now >= p.retryAt) again.push_back(id);
    for (uint32_t id : again) {
        // Looked up anew, because LinkLost in an earlier round may have failed and erased this
        // request.
        auto it = pending_.find(id);
        if (it == pending_.end()) continue;
        // Cleared before the link is tried: LinkLost skips entries with a retry time set, so this
        // one would otherwise neither use up a try nor get a new wait.
        it->second.retryAt = {};
        if (!EnsureLink()) {
            LinkLost(kNoService);
            continue;
        }
        SendOrHold(id, it->second.bytes);
    }
    std::vector<uint32_t> late;
    for (auto& [id, p] : pending_)
        if (now > p.deadline) late.push_back(id);
    for (uint32_t id : late) Fail(id, "match maker did not answer");
    link_->Flush();

    // Callbacks may issue new requests; those answer on a later Poll.
    std::deque<std::function<void()>> batch;
    // Taking the whole queue first keeps the loop apart from ready_, which a callback can add to,
    // for instance by making a request whose name is too long to encode.
    batch.swap(ready_);
    for (auto& fn : batch) fn();
}

}  // namespace vantor::matchmaking
