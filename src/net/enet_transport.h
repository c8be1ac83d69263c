#pragma once
// The real transport: ENet over UDP. Channel 0 is reliable and ordered, channel 1 unreliable
// (sequenced: a late packet is dropped rather than delivered out of order).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "net/transport.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace vantor::net {

struct EnetOptions {
    size_t maxPacketBytes = 64 * 1024;   // far below ENet's 32 MB default: bounds what a peer can make us buffer
    size_t maxWaitingBytes = 256 * 1024;  // per peer, on a server
    // On a client, towards its one server: on a lossy link one reliable packet resent many
    // times holds back everything after it, and what arrives past this is refused unacknowledged
    // (so the server, hearing no acknowledgement, closes the link).
    size_t clientWaitingBytes = 16 * 1024 * 1024;
    // Fitted to each peer's round trip as it is measured (a slow, lossy link gets longer).
    LinkTimeouts link{};
    int extraPeerSlots = 8;  // beyond maxConnections, so a full server can still answer "full"
    // ENet's packet throttle drops unreliable packets while round trips grow, and shrinks the
    // reliable data in flight with them: on a lossy link it falls to one packet, so one packet
    // lost a few times over holds every other back, nothing is acknowledged, and the link is
    // closed as silent. A run slower than real time (many worlds in one process) would also lose
    // most unreliable packets. Off unless asked for.
    bool throttleUnreliable = false;
};

class EnetTransport : public Transport {
public:
    explicit EnetTransport(EnetOptions options = {});
    ~EnetTransport() override;

    bool Listen(const std::string& address, uint16_t port, int maxConnections) override;
    bool Connect(const std::string& address, uint16_t port) override;
    void Send(ConnectionId to, Channel channel, std::span<const uint8_t> bytes) override;
    void Disconnect(ConnectionId who) override;
    void Poll(std::vector<TransportEvent>& out) override;
    void Flush() override;
    void Shutdown() override;
    float RoundTripMs(ConnectionId who) const override;
    std::string error() const override { return error_; }
    uint16_t LocalPort() const override { return port_; }
    uint64_t WireBytesSent() const override;
    uint64_t WireBytesReceived() const override;
    uint64_t WireDatagramsSent() const override;
    size_t ReliableBatchBytes(ConnectionId who) const override;
    std::string PeerAddress(ConnectionId who) const override;
    void LimitPeersPerAddress(int n) override { perAddress_ = n; }
    std::string LocalAddress() const override { return localAddress_; }
    void SetLinkTimeouts(const LinkTimeouts& t) override;

    // Text → ENet address: "" / "*" / "0.0.0.0" mean every interface (when listening), a
    // dotted quad is taken as it is, a host name is resolved. Text that is neither is refused
    // without asking a resolver. False with `error` set.
    static bool ParseAddress(const std::string& text, bool listening, uint32_t& host, std::string& error);

private:
    bool CreateHost(const std::string* address, uint16_t port, size_t peers);
    void ConfigureHost();
    void FitTimeouts(ENetPeer* peer);
    void RefitTimeouts();

    EnetOptions options_;
    ENetHost* host_ = nullptr;
    bool client_ = false;
    uint16_t port_ = 0;
    int perAddress_ = 0;
    std::string localAddress_;
    ConnectionId nextId_ = 0;
    std::map<ConnectionId, ENetPeer*> peers_;
    std::string error_;
    uint64_t bytesSentBefore_ = 0;
    uint64_t bytesReceivedBefore_ = 0;
    uint64_t datagramsSentBefore_ = 0;
    std::chrono::steady_clock::time_point refitAt_{};
};

}  // namespace vantor::net
