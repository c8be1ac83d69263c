#pragma once
// The seam between the session layer and whatever carries its bytes: in-memory for tests,
// ENet over UDP for real play, and the match-making service's relay.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/reflect.h"
#include "net/link_rules.h"

namespace vantor::net {

using ConnectionId = int32_t;  // the transport's handle for one remote peer; >= 0

using Channel = ::vantor::Channel;  // 0 reliable ordered, 1 unreliable

// A packet a transport lends an event instead of copying it out: released with the event.
class HeldBytes {
public:
    using Release = void (*)(void* owner);
    HeldBytes() = default;
    HeldBytes(std::span<const uint8_t> bytes, void* owner, Release release)
        : bytes_(bytes), owner_(owner), release_(release) {}
    HeldBytes(HeldBytes&& o) noexcept
        : bytes_(o.bytes_), owner_(std::exchange(o.owner_, nullptr)), release_(std::exchange(o.release_, nullptr)) {}
    HeldBytes& operator=(HeldBytes&& o) noexcept {
        if (this != &o) {
            Free();
            bytes_ = o.bytes_;
            owner_ = std::exchange(o.owner_, nullptr);
            release_ = std::exchange(o.release_, nullptr);
        }
        return *this;
    }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    ~HeldBytes() { Free(); }
    explicit operator bool() const { return release_ != nullptr; }
    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    void Free() {
        if (release_) release_(owner_);
        release_ = nullptr;
    }
    std::span<const uint8_t> bytes_;
    void* owner_ = nullptr;
    Release release_ = nullptr;
};

// The reason of a Disconnected event when the other side closed on purpose (any other reason:
// the link was lost).
inline constexpr const char* kPeerLeft = "the peer left";

// A listening transport that loses its own link (a relay closing) reports Disconnected with
// connection -1: the session then stops serving.
struct TransportEvent {
    enum class Kind : uint8_t { Connected, Disconnected, Data };
    Kind kind = Kind::Data;
    ConnectionId connection = -1;
    Channel channel = Channel::Reliable;
    std::vector<uint8_t> data;  // Data: the bytes, unless `held` lends them
    HeldBytes held;
    std::string reason;         // Disconnected only (may be empty)
    std::span<const uint8_t> bytes() const { return held ? held.bytes() : std::span<const uint8_t>(data); }
};

// One endpoint: either listening (server) or connected to one server (client).
// All calls happen on the owning world's thread.
class Transport {
public:
    virtual ~Transport() = default;

    // Server side: start accepting up to maxConnections peers. Returns false with error() set.
    virtual bool Listen(const std::string& address, uint16_t port, int maxConnections) = 0;
    // Client side: start connecting; a Connected event (connection 0) follows, or Disconnected.
    virtual bool Connect(const std::string& address, uint16_t port) = 0;

    // One packet on a channel. Packets larger than the transport allows are dropped.
    virtual void Send(ConnectionId to, Channel channel, std::span<const uint8_t> bytes) = 0;
    // Closes one connection after the data already sent to it. No Disconnected event follows
    // for a connection closed this way: the caller has already forgotten it.
    virtual void Disconnect(ConnectionId who) = 0;
    // Drains everything that arrived since the last call, in arrival order.
    virtual void Poll(std::vector<TransportEvent>& out) = 0;
    // Pushes queued outgoing data onto the wire.
    virtual void Flush() = 0;
    virtual void Shutdown() = 0;

    virtual float RoundTripMs(ConnectionId) const { return 0.0f; }
    virtual std::string error() const { return {}; }
    // The port actually bound by Listen (useful after listening on port 0); 0 if unknown.
    virtual uint16_t LocalPort() const { return 0; }
    // Bytes this endpoint has put on / taken off the wire, transport framing included (for UDP
    // also the UDP and IPv4 headers of each datagram); 0 if unknown.
    virtual uint64_t WireBytesSent() const { return 0; }
    virtual uint64_t WireBytesReceived() const { return 0; }
    // A reliable packet size for this connection that fills whole datagrams when the transport
    // splits it (0: no preference): batches cut there waste no part-filled fragment.
    virtual size_t ReliableBatchBytes(ConnectionId) const { return 0; }
    // Datagrams this endpoint has put on the wire (resends and acknowledgements included); 0 if unknown.
    virtual uint64_t WireDatagramsSent() const { return 0; }
    // Server side: the remote peer's host address (no port), "" if the transport cannot tell
    // (a relay that does not say). Connections of one address share the per-address cap.
    virtual std::string PeerAddress(ConnectionId) const { return {}; }
    // Server side, before Listen: at most this many peers of one address (0: no cap). A
    // transport that can refuse early keeps one more, so the session can say why it closes it.
    virtual void LimitPeersPerAddress(int) {}
    // The address Listen bound ("0.0.0.0" for every interface); "" if unknown.
    virtual std::string LocalAddress() const { return {}; }
    // How long a link may stay unacknowledged before it counts as lost, fitted to each link's
    // measured round trip. Before or after Listen / Connect.
    virtual void SetLinkTimeouts(const LinkTimeouts&) {}
};

}  // namespace vantor::net
