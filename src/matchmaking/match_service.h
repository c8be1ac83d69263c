#pragma once
// The service's core: the match table, admission, the relay's routing and the limits that keep
// hostile peers in check. It knows nothing of sockets: the server feeds it connects, packets and
// disconnects of numbered peers and it answers through ServiceOutput, so it runs the same under
// ENet, in unit tests and in the fuzzer.
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "matchmaking/attempt_gate.h"
#include "matchmaking/match_store.h"
#include "matchmaking/protocol.h"

namespace spdlog {
class logger;
}

namespace vantor::matchmaking {

using PeerId = uint32_t;  // 0 means none

struct ServiceConfig {
    int maxMatches = 5000;
    int maxMatchSize = 64;            // players, host included
    int maxHostedPerPeer = 4;         // matches one control link may have open
    int maxJoinedPerPeer = 8;         // memberships one control link may hold
    int maxHostedPerAddress = 16;     // matches open for all links of one address together
    int maxPendingJoinsPerAddress = 16;  // admitted joins of one address not yet on the relay
    // Places in one match that the clients of one address may hold (admitted or on the relay;
    // the host's own place is not counted), so one machine cannot fill a public match.
    int maxSeatsPerAddress = 4;
    double requestsPerSecond = 20.0;  // control requests, per peer (token bucket)
    double requestBurst = 40.0;
    int maxRefusedRequests = 200;     // refused or malformed requests in a window before a peer is dropped
    int64_t refusedWindowMs = 10000;
    double relayBytesPerSecond = 4.0 * 1024 * 1024;  // per relay link
    double relayBurstBytes = 4.0 * 1024 * 1024;
    int64_t handshakeTimeoutMs = 5000;   // a link must say hello (or attach) this fast
    int64_t attachTimeoutMs = 30000;     // a match's host must reach the relay this fast
    int64_t pendingJoinTimeoutMs = 5000; // an admitted client must reach the relay this fast
    // Wrong match passwords, per address and per match (all addresses together). A join
    // slowed or locked out is refused without its password being looked at. The per-match gate
    // holds back only addresses that have failed a password themselves: guessers from many
    // addresses cannot lock the rightful players out.
    AttemptPolicy passwordPerAddress{};
    AttemptPolicy passwordPerMatch{10, 250, 50, 5 * 60 * 1000, 15 * 60 * 1000};
    // Repeated failures (wrong passwords per match, refused links per kind): one summary line this often.
    int64_t failureLogIntervalMs = 60000;
    size_t closedIdsRemembered = 4096;   // so a join to a closed match says "closed"
    std::string relayAddress = "127.0.0.1";
    uint16_t relayPort = 7700;
    // With a shared store: how long a match outlives its instance's last renewal.
    int64_t storeTtlMs = 10000;
    std::string instance = "matchmaker";  // this instance's name in the shared table
    int64_t storeListCacheMs = 250;       // a listing of the shared table serves this long
    // A host that has sent a renewal closes its match when none comes for this long (a host
    // that never renews keeps its match while its links live). Hosts renew every 5 s: a dozen
    // heartbeats may go missing, as they do for a while on a slow, lossy link.
    int64_t renewTimeoutMs = 60000;
};

class ServiceOutput {
public:
    virtual ~ServiceOutput() = default;
    // channel 0 is reliable ordered, 1 unreliable.
    virtual void Send(PeerId peer, uint8_t channel, std::vector<uint8_t> bytes) = 0;
    // Ends the link. `graceful` lets what was queued go out first.
    virtual void Close(PeerId peer, CloseCode code, bool graceful) = 0;
};

struct ServiceStats {
    uint64_t requests = 0;
    uint64_t refused = 0;        // rate-limited, malformed or out of bounds
    uint64_t relayedPackets = 0;
    uint64_t relayedBytes = 0;
    uint64_t relayDropped = 0;   // unreliable data over a link's rate, or to nobody
    uint64_t wrongPasswords = 0;
    uint64_t passwordAttemptsRefused = 0;  // slowed or locked out
    uint64_t creates = 0;
    uint64_t joins = 0;          // admitted joins, those to other instances' matches included
    uint64_t remoteJoins = 0;    // admitted here to a match another instance carries
    uint64_t storeErrors = 0;    // shared store calls that failed
    uint64_t renewals = 0;       // host heartbeats accepted
    uint64_t renewalsMissed = 0; // matches closed because their host stopped renewing
};

class MatchService {
public:
    MatchService(ServiceConfig config, ServiceOutput& out, std::shared_ptr<spdlog::logger> log);
    ~MatchService();
    MatchService(const MatchService&) = delete;
    MatchService& operator=(const MatchService&) = delete;

    // `address` is where the link comes from (its host, without the port); limits per address
    // count every link from it.
    void OnConnect(PeerId peer, int64_t nowMs, std::string address = {});
    void OnReceive(PeerId peer, uint8_t channel, std::span<const uint8_t> packet, int64_t nowMs);
    void OnDisconnect(PeerId peer, int64_t nowMs);
    // Time-outs of handshakes and of members that never reached the relay.
    void Tick(int64_t nowMs);
    // Closes every match and link (service stopping).
    void Shutdown();

    size_t matchCount() const { return bySeq_.size(); }
    size_t peerCount() const { return peers_.size(); }
    size_t addressCount() const { return addresses_.size(); }
    const ServiceStats& stats() const { return stats_; }
    const ServiceConfig& config() const { return config_; }
    void SetRelayEndpoint(std::string address, uint16_t port);
    // Shares the match table with other instances through `store` (null: this instance alone).
    void SetStore(std::unique_ptr<MatchStore> store);
    MatchStore* store() const { return store_.get(); }
    void SetInstanceName(std::string name) { config_.instance = std::move(name); }

private:
    // RelayWaiting: a client relay link that came before its host's; it is answered once the host is there.
    enum class Role : uint8_t { New, Control, RelayHost, RelayClient, RelayWaiting, Closing };

    struct Bucket {
        double tokens = 0;
        int64_t lastMs = 0;
        bool started = false;
        bool Take(double amount, double rate, double burst, int64_t nowMs);
    };

    struct Peer {
        Role role = Role::New;
        int64_t connectedMs = 0;
        std::string address;
        Bucket requests;
        Bucket relayBytes;
        int refused = 0;             // within the current window
        int64_t refusedSinceMs = 0;
        std::vector<uint64_t> hosted;                         // control: network ids
        std::vector<std::pair<uint64_t, uint64_t>> joined;    // control: (network id, node)
        uint64_t matchId = 0;                                 // relay links
        uint64_t nodeId = 0;
    };

    struct Member {
        uint64_t node = 0;
        std::string token;
        PeerId control = 0;
        PeerId relay = 0;
        PeerId waiting = 0;  // a relay link parked until the host reaches the relay
        int64_t admittedMs = 0;
        std::string address;  // of the control link that was admitted
        bool pending = false;  // a client counted in its address's pending joins
    };

    // Wrong passwords for one match since its last log line.
    struct FailureLog {
        int64_t lastLineMs = INT64_MIN / 2;
        int wrong = 0;
        int refused = 0;  // slowed or locked out
        std::unordered_set<std::string> from;
    };

    struct RepeatedLine {
        int64_t lastLineMs = INT64_MIN / 2;
        int suppressed = 0;
        std::string last;
    };

    struct AddressState {
        AttemptGate password;
        int hosted = 0;
        int pendingJoins = 0;
    };

    struct Match {
        uint64_t id = 0;
        uint64_t seq = 0;
        std::string name;
        std::string nameLower;
        int maxSize = 0;
        bool advertise = true;
        std::string passwordHash;  // empty: public
        int elo = 0;
        int domain = 0;
        uint64_t nextNode = 2;
        int64_t createdWallMs = 0;
        int64_t renewedMs = -1;  // the host's last heartbeat; -1: it never sent one
        Member host;
        std::map<uint64_t, Member> clients;  // admitted; those without a relay link are pending
        AttemptGate passwordGate;
        FailureLog failureLog;
        // Places are taken on the relay: pending joins do not fill a match.
        int currentSize() const {
            int n = 1;
            for (const auto& [node, c] : clients) n += c.relay != 0 ? 1 : 0;
            return n;
        }
    };

    void HandleNew(PeerId id, Peer& p, std::span<const uint8_t> packet, int64_t nowMs);
    void HandleControl(PeerId id, Peer& p, std::span<const uint8_t> packet, int64_t nowMs);
    void HandleRelayClient(PeerId id, Peer& p, uint8_t channel, std::span<const uint8_t> packet, int64_t nowMs);
    void HandleRelayHost(PeerId id, Peer& p, uint8_t channel, std::span<const uint8_t> packet, int64_t nowMs);
    // Puts an admitted, checked relay link into its place in the match.
    void CompleteAttach(PeerId id, Peer& p, Match& match, Member& mem);
    void CloseWaiting(Member& mem, const std::string& why, CloseCode code);

    void DoCreate(PeerId id, Peer& p, const CreateMsg& m, int64_t nowMs);
    void DoList(PeerId id, const ListMsg& m);
    void DoJoin(PeerId id, Peer& p, const JoinMsg& m, int64_t nowMs);
    // A join to a match another instance carries, found in the shared store.
    void DoRemoteJoin(PeerId id, Peer& p, const JoinMsg& m, const StoredMatch& remote, int64_t nowMs);
    void Publish(const Match& m);
    // The shared table's matches, read again once the cached listing is too old; null while
    // the table cannot be read (logged once per interval).
    const std::vector<StoredMatch>* SharedList();
    StoredMatch Stored(const Match& m) const;
    // Shared wrong-password counts (every instance): "" or the refusal when one is locked out.
    std::string SharedLockout(const std::string& address, uint64_t matchId);
    void SharedFailure(const std::string& address, uint64_t matchId);
    // Clients of `m` from `address` (admitted or on the relay), `except` left out.
    int SeatsOf(const Match& m, const std::string& address, uint64_t except = 0) const;
    // Counts a join waiting for the relay against its address on every instance; false at the limit.
    bool TakeSharedPending(const std::string& address);
    void DoDrop(PeerId id, Peer& p, const DropMsg& m);
    void DoRenew(PeerId id, const DropMsg& m, int64_t nowMs);
    void DoAttach(PeerId id, Peer& p, const RelayAttachMsg& m);

    // Counts a refused request; drops the peer once it has had too many.
    void Refuse(PeerId id, Peer& p, uint32_t requestId, const std::string& reason, int64_t nowMs);
    // Counts a refusal against the link; false when that dropped it.
    bool Penalise(PeerId id, Peer& p, const std::string& reason, int64_t nowMs);
    // A join to a private match: "" when the password may be and was right, else the refusal.
    std::string CheckPassword(Match& m, const Peer& p, std::string_view password, int64_t nowMs);
    void NoteFailure(Match& m, const std::string& address, bool wrong, int64_t nowMs);
    void FlushFailureLog(Match& m, int64_t nowMs);
    AddressState& AddressOf(const std::string& address) { return addresses_[address]; }
    void ReleasePending(Member& mem);
    // Warnings a peer can cause again and again: the first of a kind in an interval is logged,
    // the rest are counted into one line per interval.
    void Warn(const char* kind, std::string line);
    void FlushRepeated(int64_t nowMs);
    void Kill(PeerId id, Peer& p, CloseCode code);

    Match* FindMatch(uint64_t networkId);
    void RemoveMember(Match& m, uint64_t node, const std::string& reason, CloseCode code);
    void CloseMatch(uint64_t networkId, const std::string& reason);
    void Forget(std::vector<uint64_t>& v, uint64_t x);

    ServiceConfig config_;
    ServiceOutput& out_;
    std::shared_ptr<spdlog::logger> log_;
    ServiceStats stats_;
    std::unordered_map<PeerId, Peer> peers_;
    std::unordered_map<PeerId, Role> closingRole_;  // what a link being dropped held
    std::map<uint64_t, Match> bySeq_;               // creation order
    std::unordered_map<uint64_t, uint64_t> seqOf_;  // network id -> seq
    uint64_t nextSeq_ = 1;
    std::unordered_set<uint64_t> closed_;
    std::deque<uint64_t> closedOrder_;
    std::unordered_map<std::string, AddressState> addresses_;
    int64_t lastPruneMs_ = 0;
    int64_t nowMs_ = 0;
    std::map<std::string, RepeatedLine> repeated_;
    std::unique_ptr<MatchStore> store_;
    int64_t lastRenewMs_ = 0;
    std::vector<StoredMatch> listCache_;
    bool listCacheOk_ = false;
    bool storeDown_ = false;  // the last read of the table failed
    int64_t listCacheMs_ = INT64_MIN / 2;
    std::unordered_map<uint64_t, Match> shadows_;  // password gates of other instances' matches  // the latest time heard, for work not started by a timed call
};

}  // namespace vantor::matchmaking
