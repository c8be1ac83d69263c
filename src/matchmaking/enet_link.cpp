/*
 * Runs one outgoing ENet connection on a host of its own with room for a single peer. Open only
 * starts connecting; Service must then be called regularly, because connected_ turns true, and
 * Send begins to work, only once the connect event has been handled there. A non-null host_ means
 * the link is open, and it is tested again after each event since a handler may close the link.
 */
#include "matchmaking/enet_link.h"

#include <enet/enet.h>

#include <chrono>

#include "matchmaking/enet_util.h"
#include "matchmaking/protocol.h"
#include "net/enet_resend.h"

namespace vantor::matchmaking {

namespace {
constexpr size_t kMaxWaitingData = 4 * 1024 * 1024;
}

EnetLink::~EnetLink() { Close(0); }

bool EnetLink::Open(const std::string& address, uint16_t port, std::string* error) {
    Close(0);
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!EnsureEnet()) return fail("ENet failed to initialise");
    ENetAddress addr{};
    // An empty or "any" address names no machine to connect to, so both are refused before a
    // socket is opened.
    if (address.empty() || !ResolveAddress(address, port, addr) || addr.host == ENET_HOST_ANY)
        return fail("cannot resolve " + address);
    ENetAddress local{};
    if (!localAddress_.empty() && !ResolveAddress(localAddress_, 0, local))
        return fail("cannot resolve local address " + localAddress_);
    host_ = enet_host_create(localAddress_.empty() ? nullptr : &local, 1, kChannelCount, 0, 0);
    if (!host_) return fail(localAddress_.empty() ? "cannot open a socket" : "cannot bind " + localAddress_);
    host_->maximumPacketSize = kMaxPacket;
    host_->maximumWaitingData = kMaxWaitingData;
    peer_ = enet_host_connect(host_, &addr, kChannelCount, 0);
    if (!peer_) {
        enet_host_destroy(host_);
        host_ = nullptr;
        return fail("cannot start connecting");
    }
    return true;
}

void EnetLink::Service(const Handler& handler, int timeoutMs) {
    if (!host_) return;
    // The round trip changes while the link lives, so the time-outs are refitted about once a
    // second rather than on every call.
    if (const auto now = std::chrono::steady_clock::now(); now >= refitAt_) {
        refitAt_ = now + std::chrono::seconds(1);
        FitTimeouts(peer_);
    }
    ENetEvent ev;
    int r = enet_host_service(host_, &ev, static_cast<enet_uint32>(timeoutMs));
    while (r > 0 && host_) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT:
                connected_ = true;
                KeepFullWindow(peer_);
                handler(Event::Connected, 0, {}, 0);
                break;
            case ENET_EVENT_TYPE_RECEIVE: {
                // Copy out first: the handler may close the link.
                ENetPacket* p = ev.packet;
                // The span points into the packet and is valid only until the handler returns. The
                // packet belongs to this code once received, so it is freed here even if the
                // handler closed the host.
                handler(Event::Received, ev.channelID, {p->data, p->dataLength}, 0);
                enet_packet_destroy(p);
                break;
            }
            case ENET_EVENT_TYPE_DISCONNECT:
                // All state is cleared before the handler runs, so the handler sees a closed link
                // and may open it again; the return then keeps this loop off the new host.
                connected_ = false;
                peer_ = nullptr;
                enet_host_destroy(host_);
                host_ = nullptr;
                handler(Event::Disconnected, 0, {}, ev.data);
                return;
            case ENET_EVENT_TYPE_NONE: break;
        }
        if (!host_) return;
        r = enet_host_check_events(host_, &ev);
    }
}

bool EnetLink::Send(uint8_t channel, std::span<const uint8_t> bytes) {
    if (!host_ || !peer_ || !connected_) return false;
    return SendOn(peer_, channel, bytes);
}

void EnetLink::Flush() {
    if (!host_) return;
    net::CapResendWaits(peer_);
    enet_host_flush(host_);
}

void EnetLink::Close(int waitMs) {
    if (!host_) return;
    if (peer_ && connected_) {
        enet_peer_disconnect_later(peer_, 0);  // what was queued still goes out
        enet_host_flush(host_);
        // With waitMs 0 the loop does not run and the flush alone sends the goodbye.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        ENetEvent ev;
        while (std::chrono::steady_clock::now() < until) {
            if (enet_host_service(host_, &ev, 5) <= 0) continue;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) break;
        }
    }
    // Resetting drops the peer without a further word to the other side.
    if (peer_ && peer_->state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(peer_);
    enet_host_destroy(host_);
    host_ = nullptr;
    peer_ = nullptr;
    connected_ = false;
}

float EnetLink::RoundTripMs() const { return peer_ && connected_ ? static_cast<float>(peer_->roundTripTime) : 0.0f; }

}  // namespace vantor::matchmaking
