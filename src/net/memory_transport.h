#pragma once
// An in-process transport for tests: every endpoint of one hub talks to the others by address
// and port. Delivery is deterministic for a seed: optional latency and jitter on both channels,
// loss and duplication on the unreliable channel only (the reliable one stays complete and in
// order, as ENet's does). Time moves only when the hub is advanced.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/transport.h"

namespace vantor::net {

struct MemoryLinkOptions {
    double latency = 0.0;    // seconds, one way
    double jitter = 0.0;     // up to this many seconds more, uniformly
    double loss = 0.0;       // 0..1, unreliable channel only
    double duplicate = 0.0;  // 0..1, unreliable channel only
    uint64_t seed = 1;
    size_t maxPacketBytes = 64 * 1024;
};

class MemoryTransport;

class MemoryHub : public std::enable_shared_from_this<MemoryHub> {
public:
    static std::shared_ptr<MemoryHub> Create(MemoryLinkOptions options = {});

    void SetOptions(const MemoryLinkOptions& options);
    const MemoryLinkOptions& options() const { return options_; }
    void Advance(double seconds) { now_ += seconds; }
    double now() const { return now_; }
    std::unique_ptr<Transport> CreateTransport();

    uint64_t packetsSent() const { return packetsSent_; }
    uint64_t packetsLost() const { return packetsLost_; }
    uint64_t packetsDuplicated() const { return packetsDuplicated_; }

private:
    friend class MemoryTransport;
    explicit MemoryHub(MemoryLinkOptions options);
    int Register(MemoryTransport* t);
    void Unregister(int endpoint);
    MemoryTransport* Endpoint(int id) const;
    double DeliveryTime(Channel ch);
    bool Roll(double p);

    MemoryLinkOptions options_;
    std::mt19937_64 rng_;
    double now_ = 0.0;
    uint64_t seq_ = 0;
    int nextEndpoint_ = 1;
    uint16_t nextPort_ = 40000;
    std::map<int, MemoryTransport*> endpoints_;
    std::map<std::string, int> listeners_;  // "address:port" → endpoint
    uint64_t packetsSent_ = 0, packetsLost_ = 0, packetsDuplicated_ = 0;
};

class MemoryTransport : public Transport {
public:
    explicit MemoryTransport(std::shared_ptr<MemoryHub> hub);
    ~MemoryTransport() override;

    bool Listen(const std::string& address, uint16_t port, int maxConnections) override;
    bool Connect(const std::string& address, uint16_t port) override;
    void Send(ConnectionId to, Channel channel, std::span<const uint8_t> bytes) override;
    void Disconnect(ConnectionId who) override;
    void Poll(std::vector<TransportEvent>& out) override;
    void Flush() override {}
    void Shutdown() override;
    std::string error() const override { return error_; }
    uint16_t LocalPort() const override { return port_; }
    uint64_t WireBytesSent() const override { return bytesSent_; }

private:
    friend class MemoryHub;
    struct Peer {
        int endpoint = 0;
        ConnectionId remote = -1;
        double lastReliable = 0.0;  // keeps the reliable channel in order under jitter
    };
    struct Pending {
        double at = 0.0;
        uint64_t seq = 0;
        TransportEvent event;
    };
    void Deliver(double at, TransportEvent ev);
    ConnectionId Accept(int endpoint, ConnectionId remote);

    std::shared_ptr<MemoryHub> hub_;
    int endpoint_ = 0;
    std::string listenKey_;
    uint16_t port_ = 0;
    int maxConnections_ = 0;
    bool listening_ = false;
    ConnectionId nextId_ = 0;
    std::map<ConnectionId, Peer> peers_;
    std::vector<Pending> inbox_;
    std::string error_;
    uint64_t bytesSent_ = 0;
};

}  // namespace vantor::net
