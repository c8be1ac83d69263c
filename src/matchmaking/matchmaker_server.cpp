/*
 * Runs a MatchService over one ENet host. Start binds the port and tells the service where its
 * relay is; after that Service, called again and again, turns ENet events into calls on the
 * service, whose answers come back through Send and Close. A link's id is kept both in the ENet
 * peer's data field and as the key in peers_, and the two must be set and cleared together. Stop
 * ends the links but leaves the host to the destructor.
 */
#include "matchmaking/matchmaker_server.h"

#include <enet/enet.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "matchmaking/enet_util.h"
#include "net/enet_resend.h"

namespace vantor::matchmaking {

namespace {
// Per link, for packets being reassembled or held back behind one resent: a host's relay link
// carries every player's traffic, and past this what arrives is refused unacknowledged (so the
// host, hearing nothing, loses its relay).
constexpr size_t kMaxWaitingData = 4 * 1024 * 1024;
constexpr int64_t kTickEveryMs = 200;

// A peer whose data is null gives 0, the id that means none, so callers can skip links already let
// go.
PeerId IdOf(ENetPeer* peer) { return static_cast<PeerId>(reinterpret_cast<uintptr_t>(peer->data)); }

// The peer's host without its port: every link from one machine shares the limits per address.
std::string HostOf(const ENetPeer* peer) {
    char buf[64] = {};
    if (enet_address_get_host_ip(&peer->address, buf, sizeof buf) != 0) return std::to_string(peer->address.host);
    return buf;
}
}  // namespace

MatchmakerServer::MatchmakerServer(ServerOptions options, std::shared_ptr<spdlog::logger> log)
    : options_(std::move(options)), log_(std::move(log)) {
    service_ = std::make_unique<MatchService>(options_.service, static_cast<ServiceOutput&>(*this), log_);
}

MatchmakerServer::~MatchmakerServer() {
    if (host_) {
        Stop();
        enet_host_destroy(host_);
    }
}

int64_t MatchmakerServer::NowMs() {
    using namespace std::chrono;
    // Steady, so a change of the wall clock cannot fire or delay a time-out.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool MatchmakerServer::Start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // host_ stays set after Stop, so one object can be started successfully only once.
    if (host_) return fail("already started");
    if (!EnsureEnet()) return fail("ENet failed to initialise");
    ENetAddress addr{};
    if (!ResolveAddress(options_.bind, options_.port, addr)) return fail("cannot resolve bind address " + options_.bind);
    host_ = enet_host_create(&addr, options_.maxPeers, kChannelCount, 0, 0);
    if (!host_) return fail("cannot bind " + options_.bind + ":" + std::to_string(options_.port));
    host_->maximumPacketSize = kMaxPacket;
    host_->maximumWaitingData = kMaxWaitingData;
    host_->duplicatePeers = options_.maxPeersPerAddress;
    ENetAddress bound{};
    // With port 0 the system chooses, so the number really bound is asked of the socket; the relay
    // endpoint below needs it.
    if (enet_socket_get_address(host_->socket, &bound) == 0) port_ = bound.port;
    else port_ = options_.port;
    std::string relay = options_.relayAddress.empty() ? options_.bind : options_.relayAddress;
    service_->SetRelayEndpoint(relay, port_);
    lastTickMs_ = NowMs();
    return true;
}

void MatchmakerServer::Service(int timeoutMs) {
    if (!host_) return;
    ENetEvent ev;
    // Only this call may wait; the loop then drains events already queued through
    // enet_host_check_events, which does not block.
    int r = enet_host_service(host_, &ev, static_cast<enet_uint32>(timeoutMs));
    while (r > 0) {
        int64_t now = NowMs();
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                PeerId id = nextPeer_++;
                // Numbering skips 0 when it wraps: after 4294967295 comes 1.
                if (nextPeer_ == 0) nextPeer_ = 1;
                ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
                // Entered before OnConnect, so an answer sent from inside that call already finds
                // its link.
                peers_[id] = ev.peer;
                KeepFullWindow(ev.peer);
                service_->OnConnect(id, now, HostOf(ev.peer));
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE: {
                PeerId id = IdOf(ev.peer);
                if (id != 0)
                    service_->OnReceive(id, ev.channelID, {ev.packet->data, ev.packet->dataLength}, now);
                // The receiver owns the packet, so it is freed even when the id was 0. The span
                // given to OnReceive is therefore valid only during that call.
                enet_packet_destroy(ev.packet);
                break;
            }
            case ENET_EVENT_TYPE_DISCONNECT: {
                PeerId id = IdOf(ev.peer);
                if (id != 0) {
                    // The id is forgotten here before the service hears of it, so a Send or Close
                    // for this link from within OnDisconnect does nothing.
                    ev.peer->data = nullptr;
                    peers_.erase(id);
                    sendsSinceCheck_.erase(id);
                    service_->OnDisconnect(id, now);
                }
                break;
            }
            case ENET_EVENT_TYPE_NONE: break;
        }
        r = enet_host_check_events(host_, &ev);
    }
    int64_t now = NowMs();
    if (now - lastTickMs_ >= kTickEveryMs) {
        lastTickMs_ = now;
        // The links' time-outs follow their round trips (a host or player on a slow link).
        for (auto& [id, peer] : peers_) {
            FitTimeouts(peer);
            net::CapResendWaits(peer);
        }
        service_->Tick(now);
    }
    enet_host_flush(host_);
}

void MatchmakerServer::Run(const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_relaxed)) Service(50);
}

void MatchmakerServer::Stop() {
    if (!host_) return;
    service_->Shutdown();
    enet_host_flush(host_);
    // Let the disconnects be acknowledged, but never wait long.
    auto until = NowMs() + 200;
    ENetEvent ev;
    while (!peers_.empty() && NowMs() < until) {
        if (enet_host_service(host_, &ev, 10) <= 0) continue;
        if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
            PeerId id = IdOf(ev.peer);
            ev.peer->data = nullptr;
            if (id != 0) {
                peers_.erase(id);
                service_->OnDisconnect(id, NowMs());
            }
        } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(ev.packet);
        } else if (ev.type == ENET_EVENT_TYPE_CONNECT) {
            enet_peer_reset(ev.peer);  // too late to serve anyone new
        }
    }
    // These links did not answer in time. A reset produces no disconnect event, so the service is
    // told by hand; peers_ is emptied after the loop because erasing inside it would invalidate
    // the iterator.
    for (auto& [id, peer] : peers_) {
        peer->data = nullptr;
        enet_peer_reset(peer);
        service_->OnDisconnect(id, NowMs());
    }
    peers_.clear();
}

void MatchmakerServer::Send(PeerId id, uint8_t channel, std::vector<uint8_t> bytes) {
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    ENetPeer* peer = it->second;
    if (peer->state != ENET_PEER_STATE_CONNECTED) return;
    SendOn(peer, channel, bytes);
    // Counting the queue walks a list, so look only now and then.
    if (++sendsSinceCheck_[id] >= 32) {
        // Up to 31 sends pass between looks, so the queue can run somewhat over maxQueuedCommands
        // before the link is dropped.
        sendsSinceCheck_[id] = 0;
        if (QueuedCommands(peer) > options_.maxQueuedCommands) {
            if (log_) log_->warn("dropping link {}: it is not keeping up with its traffic", id);
            // Not the _later form, which would first wait for the very queue that is not draining.
            enet_peer_disconnect(peer, static_cast<enet_uint32>(CloseCode::Overloaded));
        }
    }
}

void MatchmakerServer::Close(PeerId id, CloseCode code, bool graceful) {
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    // The entry in peers_ stays until ENet reports the disconnect, so the service gets
    // OnDisconnect for links it closed itself too.
    if (graceful) enet_peer_disconnect_later(it->second, static_cast<enet_uint32>(code));
    else enet_peer_disconnect(it->second, static_cast<enet_uint32>(code));
}

}  // namespace vantor::matchmaking
