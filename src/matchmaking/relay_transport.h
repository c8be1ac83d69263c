#pragma once
// Transports that carry a session through the service's relay, for a match the service admitted
// us to. The host side stands in for a listening server (its connections are the match's
// clients); the client side for a connection to the host. Channel 0 stays reliable and
// ordered end to end, channel 1 unreliable.
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "matchmaking/enet_link.h"
#include "net/matchmaking_client.h"
#include "net/transport.h"

namespace vantor::matchmaking {

class RelayHostTransport : public net::Transport {
public:
    // `link` stands in for the ENet connection (tests, fuzzing); none means a real one.
    explicit RelayHostTransport(net::MatchInfo match, std::unique_ptr<Link> link = nullptr);
    ~RelayHostTransport() override;

    // Connects to the relay named in the match information; the address and port given here
    // are not used (the relay is where the match lives). Losing the relay ends listening: every
    // connection reports Disconnected, then one Disconnected event with connection -1.
    bool Listen(const std::string& address, uint16_t port, int maxConnections) override;
    bool Connect(const std::string& address, uint16_t port) override;  // false: a host does not connect
    void Send(net::ConnectionId to, net::Channel channel, std::span<const uint8_t> bytes) override;
    void Disconnect(net::ConnectionId who) override;
    void Poll(std::vector<net::TransportEvent>& out) override;
    void Flush() override;
    void Shutdown() override;
    float RoundTripMs(net::ConnectionId) const override { return link_->RoundTripMs(); }
    std::string error() const override { return error_; }
    // The client's own address as the relay saw it ("" from a relay that does not tell), so
    // per-address caps and bans hold for relayed players too.
    std::string PeerAddress(net::ConnectionId who) const override;

    bool attached() const { return attached_; }

private:
    void OnData(uint8_t channel, std::span<const uint8_t> data);
    void LinkLost(const std::string& reason);

    net::MatchInfo match_;
    std::unique_ptr<Link> link_;
    bool listening_ = false;  // from Listen until the end of listening was reported
    bool attached_ = false;
    int maxConnections_ = 0;
    std::string error_;
    net::ConnectionId nextConnection_ = 1;
    std::unordered_map<uint64_t, net::ConnectionId> byNode_;
    std::unordered_map<net::ConnectionId, uint64_t> nodeOf_;
    std::unordered_map<net::ConnectionId, std::string> addressOf_;
    // The address announced for the next peer to join (the relay sends it just before the join).
    uint64_t announcedNode_ = 0;
    std::string announcedAddress_;
    std::vector<net::TransportEvent> events_;
};

class RelayClientTransport : public net::Transport {
public:
    explicit RelayClientTransport(net::MatchInfo match, std::unique_ptr<Link> link = nullptr);
    ~RelayClientTransport() override;

    bool Listen(const std::string& address, uint16_t port, int maxConnections) override;  // false
    // Reaches the host through the relay; an empty address means the match's relay address.
    // Connected (connection 0) follows once the relay admitted us, else Disconnected.
    bool Connect(const std::string& address, uint16_t port) override;
    void Send(net::ConnectionId to, net::Channel channel, std::span<const uint8_t> bytes) override;
    void Disconnect(net::ConnectionId who) override;
    void Poll(std::vector<net::TransportEvent>& out) override;
    void Flush() override;
    void Shutdown() override;
    float RoundTripMs(net::ConnectionId) const override { return link_->RoundTripMs(); }
    std::string error() const override { return error_; }

    bool connected() const { return attached_; }

private:
    void Lost(const std::string& reason);

    net::MatchInfo match_;
    std::unique_ptr<Link> link_;
    bool attached_ = false;
    bool ended_ = false;  // Disconnected was reported
    std::string error_;
    std::vector<net::TransportEvent> events_;
};

}  // namespace vantor::matchmaking
