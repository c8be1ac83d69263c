/*
 * Connects transports inside one process through a shared hub that holds the clock, the listeners
 * and the simulated link faults. Connect finds a listener in the hub and has it accept at once, so
 * both ends get a peer entry that names the other's endpoint and connection id. Send and
 * Disconnect put events straight into the other side's inbox, stamped with a due time. They come
 * out when that side calls Poll and the hub's clock has reached them.
 */
#include "net/memory_transport.h"

#include <algorithm>

namespace vantor::net {

std::shared_ptr<MemoryHub> MemoryHub::Create(MemoryLinkOptions options) {
    return std::shared_ptr<MemoryHub>(new MemoryHub(options));
}

MemoryHub::MemoryHub(MemoryLinkOptions options) : options_(options), rng_(options.seed) {}

void MemoryHub::SetOptions(const MemoryLinkOptions& options) {
    options_ = options;
    rng_.seed(options.seed);
}

// shared_from_this needs a hub owned by a shared_ptr, which Create provides. The transport keeps
// the hub alive, while the hub holds only a plain pointer back, removed by the transport's
// destructor.
std::unique_ptr<Transport> MemoryHub::CreateTransport() {
    return std::make_unique<MemoryTransport>(shared_from_this());
}

int MemoryHub::Register(MemoryTransport* t) {
    int id = nextEndpoint_++;
    endpoints_[id] = t;
    return id;
}

void MemoryHub::Unregister(int endpoint) {
    endpoints_.erase(endpoint);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (it->second == endpoint) it = listeners_.erase(it);
        else ++it;
    }
}

MemoryTransport* MemoryHub::Endpoint(int id) const {
    auto it = endpoints_.find(id);
    return it == endpoints_.end() ? nullptr : it->second;
}

// A chance of 0 or less draws no random number, so a fault that is switched off does not shift the
// sequence for the others. The draw stays below 1, so a chance of 1 comes true every time.
bool MemoryHub::Roll(double p) {
    if (p <= 0.0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p;
}

double MemoryHub::DeliveryTime(Channel) {
    double t = now_ + options_.latency;
    if (options_.jitter > 0.0) t += std::uniform_real_distribution<double>(0.0, options_.jitter)(rng_);
    return t;
}

MemoryTransport::MemoryTransport(std::shared_ptr<MemoryHub> hub) : hub_(std::move(hub)) {
    endpoint_ = hub_->Register(this);
}

MemoryTransport::~MemoryTransport() {
    Shutdown();
    hub_->Unregister(endpoint_);
}

bool MemoryTransport::Listen(const std::string& address, uint16_t port, int maxConnections) {
    if (listening_ || !peers_.empty()) {
        error_ = "transport already in use";
        return false;
    }
    // Port 0 takes the next number from the hub's counter that is not in use at this address.
    if (port == 0) {
        do {
            port = hub_->nextPort_++;
        } while (hub_->listeners_.count(address + ":" + std::to_string(port)));
    }
    std::string key = address + ":" + std::to_string(port);
    if (hub_->listeners_.count(key)) {
        error_ = "address in use: " + key;
        return false;
    }
    hub_->listeners_[key] = endpoint_;
    listenKey_ = key;
    port_ = port;
    maxConnections_ = maxConnections;
    listening_ = true;
    return true;
}

void MemoryTransport::Deliver(double at, TransportEvent ev) {
    inbox_.push_back(Pending{at, hub_->seq_++, std::move(ev)});
}

// Called from the client's Connect, with the id the client uses for this link. Returns -1 when not
// listening or full; otherwise the server learns of the peer through its own Connected event.
ConnectionId MemoryTransport::Accept(int endpoint, ConnectionId remote) {
    if (!listening_ || static_cast<int>(peers_.size()) >= maxConnections_) return -1;
    ConnectionId id = nextId_++;
    Peer& p = peers_[id];
    p.endpoint = endpoint;
    p.remote = remote;
    double at = hub_->DeliveryTime(Channel::Reliable);
    p.lastReliable = at;
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Connected;
    ev.connection = id;
    Deliver(at, std::move(ev));
    return id;
}

bool MemoryTransport::Connect(const std::string& address, uint16_t port) {
    if (listening_ || !peers_.empty()) {
        error_ = "transport already in use";
        return false;
    }
    auto it = hub_->listeners_.find(address + ":" + std::to_string(port));
    if (it == hub_->listeners_.end()) {
        // Built by appending: g++ 12 warns falsely (-Wrestrict) on literal + string here.
        std::string anyAddress(1, ':');
        anyAddress.append(std::to_string(port));
        // Falls back to a server that listens with an empty address: a client asking for
        // localhost:7777 also finds the key ":7777".
        it = hub_->listeners_.find(anyAddress);
    }
    MemoryTransport* server = it == hub_->listeners_.end() ? nullptr : hub_->Endpoint(it->second);
    ConnectionId remote = server ? server->Accept(endpoint_, 0) : -1;
    TransportEvent ev;
    ev.connection = 0;
    double at = hub_->DeliveryTime(Channel::Reliable);
    // A refusal is not a false return: it arrives from Poll as a Disconnected event with the
    // reason, after the same delay as a successful connect.
    if (remote < 0) {
        ev.kind = TransportEvent::Kind::Disconnected;
        ev.reason = server ? "server is full" : "no server at " + address + ":" + std::to_string(port);
        Deliver(at, std::move(ev));
        return true;
    }
    Peer& p = peers_[0];
    p.endpoint = server->endpoint_;
    p.remote = remote;
    p.lastReliable = at;
    ev.kind = TransportEvent::Kind::Connected;
    Deliver(at, std::move(ev));
    return true;
}

void MemoryTransport::Send(ConnectionId to, Channel channel, std::span<const uint8_t> bytes) {
    auto it = peers_.find(to);
    if (it == peers_.end() || bytes.size() > hub_->options_.maxPacketBytes) return;
    Peer& p = it->second;
    MemoryTransport* dst = hub_->Endpoint(p.endpoint);
    if (!dst) return;
    bytesSent_ += bytes.size();
    ++hub_->packetsSent_;
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Data;
    ev.connection = p.remote;
    ev.channel = channel;
    ev.data.assign(bytes.begin(), bytes.end());
    if (channel == Channel::Reliable) {
        // Jitter must not reorder reliable data. If the last message is due at 1.30 and this one
        // draws 1.10, it is moved to 1.30, and the lower sequence number still lets the first one
        // out first.
        double at = std::max(hub_->DeliveryTime(channel), p.lastReliable);
        p.lastReliable = at;
        dst->Deliver(at, std::move(ev));
        return;
    }
    if (hub_->Roll(hub_->options_.loss)) {
        ++hub_->packetsLost_;
        return;
    }
    if (hub_->Roll(hub_->options_.duplicate)) {
        ++hub_->packetsDuplicated_;
        // The twin draws its own delivery time, so with jitter the two copies can arrive apart and
        // in either order.
        TransportEvent twin;
        twin.kind = ev.kind;
        twin.connection = ev.connection;
        twin.channel = ev.channel;
        twin.data = ev.data;
        dst->Deliver(hub_->DeliveryTime(channel), std::move(twin));
    }
    dst->Deliver(hub_->DeliveryTime(channel), std::move(ev));
}

void MemoryTransport::Disconnect(ConnectionId who) {
    auto it = peers_.find(who);
    if (it == peers_.end()) return;
    Peer p = it->second;
    peers_.erase(it);
    if (MemoryTransport* dst = hub_->Endpoint(p.endpoint)) {
        TransportEvent ev;
        ev.kind = TransportEvent::Kind::Disconnected;
        ev.connection = p.remote;
        ev.reason = "closed by peer";
        // Not before the last reliable message, so data sent ahead of the close is still
        // delivered. Unreliable data due later is dropped by the receiver's Poll, which no longer
        // knows the connection.
        dst->Deliver(std::max(hub_->now_, p.lastReliable), std::move(ev));
    }
}

void MemoryTransport::Poll(std::vector<TransportEvent>& out) {
    const double now = hub_->now_;
    std::vector<Pending> due, keep;
    for (auto& p : inbox_) (p.at <= now ? due : keep).push_back(std::move(p));
    inbox_.swap(keep);
    // Equal times are common without jitter; the hub-wide sequence number then keeps the order of
    // sending.
    std::sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
        return a.at != b.at ? a.at < b.at : a.seq < b.seq;
    });
    for (auto& d : due) {
        auto& ev = d.event;
        bool known = peers_.count(ev.connection) != 0;
        switch (ev.kind) {
            case TransportEvent::Kind::Connected:
            case TransportEvent::Kind::Data:
                if (!known) continue;  // closed locally meanwhile
                break;
            case TransportEvent::Kind::Disconnected:
                // A refused client has no peer entry, so its Disconnected event would be skipped
                // as unknown. The exception lets it through for connection 0 of a transport that
                // neither listens nor has peers.
                if (!known && !(ev.connection == 0 && !listening_ && peers_.empty())) continue;
                peers_.erase(ev.connection);
                break;
        }
        out.push_back(std::move(ev));
    }
}

void MemoryTransport::Shutdown() {
    // The ids are copied first because Disconnect erases from peers_, which would break a loop
    // over the map itself.
    std::vector<ConnectionId> ids;
    for (auto& [id, p] : peers_) ids.push_back(id);
    for (ConnectionId id : ids) Disconnect(id);
    inbox_.clear();
    if (listening_) {
        hub_->listeners_.erase(listenKey_);
        listening_ = false;
    }
}

}  // namespace vantor::net
