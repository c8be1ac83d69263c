#include "net/enet_transport.h"

#include <enet/enet.h>

#include "net/enet_resend.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace vantor::net {
namespace {

// Starting and stopping ENet is process-wide, so transports share one count: the first user starts
// the library, the last one stops it. The lock covers the ENet call too, so a second thread cannot
// go on before the start is done.
std::mutex g_enetMutex;
int g_enetUsers = 0;

bool EnetAcquire() {
    std::lock_guard lock(g_enetMutex);
    if (g_enetUsers == 0 && enet_initialize() != 0) return false;
    ++g_enetUsers;
    return true;
}

// Must pair with an EnetAcquire that returned true: CreateHost does it on its failure paths,
// Shutdown for a host that was created.
void EnetRelease() {
    std::lock_guard lock(g_enetMutex);
    if (--g_enetUsers == 0) enet_deinitialize();
}

constexpr size_t kChannels = 2;
// The data of a goodbye from a peer that closes on purpose (ENet's own time-outs carry 0).
constexpr enet_uint32 kGoodbyeLeaving = 1;

std::string HostText(uint32_t host) {
    ENetAddress a{};
    a.host = host;
    char buf[64] = {};
    if (enet_address_get_host_ip(&a, buf, sizeof buf) != 0) return {};
    return buf;
}

// Stored one higher so that id 0 is not a null pointer: Tag(0) holds 1 and Untag gives 0 back.
// Null is left to mean a peer without a connection.
void* Tag(ConnectionId id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id) + 1); }
ConnectionId Untag(void* p) { return static_cast<ConnectionId>(reinterpret_cast<intptr_t>(p) - 1); }

}  // namespace

EnetTransport::EnetTransport(EnetOptions options) : options_(options) {}

EnetTransport::~EnetTransport() { Shutdown(); }

bool EnetTransport::CreateHost(const std::string* address, uint16_t port, size_t peers) {
    if (host_) {
        error_ = "transport already in use";
        return false;
    }
    if (!EnetAcquire()) {
        error_ = "enet_initialize failed";
        return false;
    }
    ENetAddress addr{};
    ENetAddress* bind = nullptr;
    if (address) {
        addr.port = port;
        if (!ParseAddress(*address, true, addr.host, error_)) {
            EnetRelease();
            return false;
        }
        bind = &addr;
    }
    // Cleared first, since ENet can fail without a system call and an old errno would then be
    // quoted as the reason.
    errno = 0;
    host_ = enet_host_create(bind, peers, kChannels, 0, 0);
    if (!host_) {
        int err = errno;
        error_ = address ? "cannot listen on " + (address->empty() ? std::string("0.0.0.0") : *address) + ":" +
                               std::to_string(port)
                         : std::string("cannot create ENet host");
        if (err != 0) error_ += std::string(": ") + std::strerror(err);
        EnetRelease();
        return false;
    }
    ConfigureHost();
    ENetAddress bound{};
    if (enet_socket_get_address(host_->socket, &bound) == 0) {
        port_ = bound.port;
        localAddress_ = HostText(bound.host);
    }
    return true;
}

bool EnetTransport::ParseAddress(const std::string& text, bool listening, uint32_t& host, std::string& error) {
    if (listening && (text.empty() || text == "0.0.0.0" || text == "*")) {
        host = ENET_HOST_ANY;
        return true;
    }
    // inet_pton writes network byte order, which is also what ENet keeps in host, so no swap is
    // needed.
    in_addr numeric{};
    if (inet_pton(AF_INET, text.c_str(), &numeric) == 1) {
        host = numeric.s_addr;
        return true;
    }
    bool dotsAndDigits = !text.empty(), nameChars = !text.empty() && text.size() <= 253;
    for (char c : text) {
        bool digit = c >= '0' && c <= '9';
        if (!digit && c != '.') dotsAndDigits = false;
        if (!digit && c != '.' && c != '-' && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) nameChars = false;
    }
    if (dotsAndDigits || !nameChars || text.front() == '.' || text.front() == '-') {
        error = "'" + text + "' is not an IPv4 address or host name";
        return false;
    }
    ENetAddress a{};
    if (enet_address_set_host(&a, text.c_str()) != 0) {
        error = "cannot resolve " + text;
        return false;
    }
    host = a.host;
    return true;
}

std::string EnetTransport::PeerAddress(ConnectionId who) const {
    auto it = peers_.find(who);
    return it == peers_.end() ? std::string() : HostText(it->second->address.host);
}

void EnetTransport::ConfigureHost() {
    host_->maximumPacketSize = options_.maxPacketBytes;
    host_->maximumWaitingData = client_ ? options_.clientWaitingBytes : options_.maxWaitingBytes;
    // One past the cap: that peer is admitted only to be told why it is closed.
    if (!client_ && perAddress_ > 0) host_->duplicatePeers = static_cast<size_t>(perAddress_) + 1;
}

bool EnetTransport::Listen(const std::string& address, uint16_t port, int maxConnections) {
    // 16 connections and 8 extra slots give a host of 24 peers. maxConnections is not enforced
    // here: a peer in an extra slot is reported as Connected too, and turning it away is up to the
    // caller. The cap is needed because enet_host_create fails above it.
    size_t peers = static_cast<size_t>(std::max(1, maxConnections) + std::max(0, options_.extraPeerSlots));
    if (peers > ENET_PROTOCOL_MAXIMUM_PEER_ID) peers = ENET_PROTOCOL_MAXIMUM_PEER_ID;
    client_ = false;
    return CreateHost(&address, port, peers);
}

bool EnetTransport::Connect(const std::string& address, uint16_t port) {
    client_ = true;
    if (!CreateHost(nullptr, 0, 1)) return false;
    ENetAddress addr{};
    addr.port = port;
    if (!ParseAddress(address, false, addr.host, error_)) {
        Shutdown();
        return false;
    }
    ENetPeer* peer = enet_host_connect(host_, &addr, kChannels, 0);
    if (!peer) {
        error_ = "cannot connect to " + address;
        Shutdown();
        return false;
    }
    FitTimeouts(peer);
    peer->data = Tag(0);
    peers_[0] = peer;
    return true;
}

void EnetTransport::Send(ConnectionId to, Channel channel, std::span<const uint8_t> bytes) {
    auto it = peers_.find(to);
    if (it == peers_.end() || bytes.size() > options_.maxPacketBytes) return;
    // A client's entry exists before the handshake is over; what is sent until then is dropped
    // without an error.
    if (it->second->state != ENET_PEER_STATE_CONNECTED) return;
    enet_uint32 flags = 0;
    if (channel == Channel::Reliable) {
        flags = ENET_PACKET_FLAG_RELIABLE;
    } else if (bytes.size() > it->second->mtu - 64) {
        // Without this flag ENet would split a large unreliable packet into reliable fragments.
        // With an MTU of 1400 it is set above 1336 bytes.
        flags = ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    }
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
    if (!packet) return;
    // ENet takes over the packet only when the send succeeds.
    if (enet_peer_send(it->second, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
}

void EnetTransport::Disconnect(ConnectionId who) {
    auto it = peers_.find(who);
    if (it == peers_.end()) return;
    it->second->data = nullptr;
    enet_peer_disconnect_later(it->second, kGoodbyeLeaving);
    peers_.erase(it);
}

void EnetTransport::SetLinkTimeouts(const LinkTimeouts& t) {
    options_.link = t;
    for (auto& [id, peer] : peers_) FitTimeouts(peer);
}

void EnetTransport::FitTimeouts(ENetPeer* peer) {
    // Until the link is up ENet's round trip is a guess (500 ms): the floor alone counts.
    const bool measured = peer->state == ENET_PEER_STATE_CONNECTED;
    const PeerTimeouts t = FitPeerTimeouts(measured ? static_cast<float>(peer->roundTripTime) : 0.0f, options_.link);
    enet_peer_timeout(peer, t.limit, t.minimumMs, t.maximumMs);
}

void EnetTransport::RefitTimeouts() {
    const auto now = std::chrono::steady_clock::now();
    if (now < refitAt_) return;
    refitAt_ = now + std::chrono::seconds(1);
    for (auto& [id, peer] : peers_) FitTimeouts(peer);
}

void EnetTransport::Poll(std::vector<TransportEvent>& out) {
    if (!host_) return;
    RefitTimeouts();
    ENetEvent ev;
    // A pass on the socket, then the events it queued without asking the socket again (each
    // service call costs a send and a receive system call even when nothing is there); passes
    // until the socket is empty, as one reads a bounded number of datagrams.
    auto next = [&] {
        if (!host_) return 0;
        const int queued = enet_host_check_events(host_, &ev);
        return queued > 0 ? queued : enet_host_service(host_, &ev, 0);
    };
    for (int got = enet_host_service(host_, &ev, 0); host_ && got > 0; got = next()) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                TransportEvent te;
                te.kind = TransportEvent::Kind::Connected;
                if (!options_.throttleUnreliable)  // the peer is told too
                    enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, 0, 0);
                if (client_) {
                    if (ev.peer->data != Tag(0)) break;
                    te.connection = 0;
                } else {
                    ConnectionId id = nextId_++;
                    ev.peer->data = Tag(id);
                    FitTimeouts(ev.peer);
                    peers_[id] = ev.peer;
                    te.connection = id;
                }
                out.push_back(std::move(te));
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE: {
                if (ev.peer->data && ev.channelID < kChannels) {
                    TransportEvent te;
                    te.kind = TransportEvent::Kind::Data;
                    te.connection = Untag(ev.peer->data);
                    te.channel = static_cast<Channel>(ev.channelID);
                    // Lent to the event, not copied: a frame's packets are freed with its events.
                    te.held = HeldBytes(std::span<const uint8_t>(ev.packet->data, ev.packet->dataLength), ev.packet,
                                        [](void* p) { enet_packet_destroy(static_cast<ENetPacket*>(p)); });
                    out.push_back(std::move(te));
                    break;
                }
                enet_packet_destroy(ev.packet);
                break;
            }
            case ENET_EVENT_TYPE_DISCONNECT: {
                if (!ev.peer->data) break;  // closed by us earlier
                ConnectionId id = Untag(ev.peer->data);
                ev.peer->data = nullptr;
                if (peers_.erase(id) == 0) break;
                TransportEvent te;
                te.kind = TransportEvent::Kind::Disconnected;
                te.connection = id;
                // A peer that says goodbye sends kGoodbyeLeaving: it left, it did not drop.
                te.reason = ev.data == kGoodbyeLeaving ? kPeerLeft : "connection closed or timed out";
                out.push_back(std::move(te));
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
        }
    }
}

void EnetTransport::Flush() {
    if (!host_) return;
    for (auto& [id, peer] : peers_) CapResendWaits(peer);
    enet_host_flush(host_);
    // ENet's own counters are 32 bits: a busy server would wrap them within hours.
    bytesSentBefore_ = WireBytesSent();
    bytesReceivedBefore_ = WireBytesReceived();
    datagramsSentBefore_ = WireDatagramsSent();
    host_->totalSentData = host_->totalSentPackets = 0;
    host_->totalReceivedData = host_->totalReceivedPackets = 0;
}

float EnetTransport::RoundTripMs(ConnectionId who) const {
    auto it = peers_.find(who);
    // Before the link is up ENet's figure is its first guess, not a measurement.
    if (it == peers_.end() || it->second->state != ENET_PEER_STATE_CONNECTED) return 0.0f;
    return static_cast<float>(it->second->roundTripTime);
}

// ENet counts its own datagrams without the UDP (8) and IPv4 (20) headers in front of each.
constexpr uint64_t kUdpIpHeaderBytes = 28;

uint64_t EnetTransport::WireBytesSent() const {
    if (!host_) return bytesSentBefore_;
    return bytesSentBefore_ + host_->totalSentData + kUdpIpHeaderBytes * host_->totalSentPackets;
}

uint64_t EnetTransport::WireBytesReceived() const {
    if (!host_) return bytesReceivedBefore_;
    return bytesReceivedBefore_ + host_->totalReceivedData + kUdpIpHeaderBytes * host_->totalReceivedPackets;
}

// With an MTU of 1400 and 28 bytes of headers a fragment holds 1372 bytes, so twelve make 16464,
// under the default packet limit of 65536. An unknown connection gives 0.
size_t EnetTransport::ReliableBatchBytes(ConnectionId who) const {
    auto it = peers_.find(who);
    if (it == peers_.end()) return 0;
    // ENet cuts a packet over the MTU into fragments of this many bytes, one to a datagram.
    const size_t header = sizeof(ENetProtocolHeader) + sizeof(ENetProtocolSendFragment);
    const size_t fragment = it->second->mtu > header ? it->second->mtu - header : 0;
    return std::min(fragment * 12, options_.maxPacketBytes);
}

uint64_t EnetTransport::WireDatagramsSent() const {
    return host_ ? datagramsSentBefore_ + host_->totalSentPackets : datagramsSentBefore_;
}

void EnetTransport::Shutdown() {
    if (!host_) return;
    for (auto& [id, peer] : peers_) {
        peer->data = nullptr;
        // After what is queued has gone and been taken: a goodbye that overtook the last
        // messages would make the other side drop them unread (a leaving player's last save).
        enet_peer_disconnect_later(peer, kGoodbyeLeaving);
    }
    peers_.clear();
    // Give the goodbyes (and anything closed with Disconnect) a short moment to leave, so the
    // other side notices at once instead of after its time-out.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    ENetEvent ev;
    while (std::chrono::steady_clock::now() < until) {
        bool busy = false;
        for (size_t i = 0; i < host_->peerCount; ++i) {
            auto state = host_->peers[i].state;
            if (state != ENET_PEER_STATE_DISCONNECTED && state != ENET_PEER_STATE_ZOMBIE) busy = true;
        }
        if (!busy) break;
        int r = enet_host_service(host_, &ev, 5);
        if (r > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        if (r < 0) break;
    }
    // A goodbye still waiting for its queue to be taken (the other side did not answer in time)
    // goes now, so that side hears a leave rather than waiting for its time-out.
    for (size_t i = 0; i < host_->peerCount; ++i)
        if (host_->peers[i].state == ENET_PEER_STATE_DISCONNECT_LATER)
            enet_peer_disconnect(&host_->peers[i], kGoodbyeLeaving);
    enet_host_flush(host_);
    bytesSentBefore_ = WireBytesSent();
    bytesReceivedBefore_ = WireBytesReceived();
    datagramsSentBefore_ = WireDatagramsSent();
    enet_host_destroy(host_);
    host_ = nullptr;
    localAddress_.clear();
    EnetRelease();
}

}  // namespace vantor::net
