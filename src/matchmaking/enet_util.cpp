/*
 * Wraps ENet's set-up, address lookup, sending and per-peer tuning for the code that owns hosts
 * and peers.
 */
#include "matchmaking/enet_util.h"

#include <cstdlib>
#include <mutex>

#include "net/link_rules.h"

namespace vantor::matchmaking {

bool EnsureEnet() {
    static std::once_flag once;
    static bool ok = false;
    // Simultaneous first callers wait for the one initialisation; later calls return its stored
    // result, so a failure is not retried.
    std::call_once(once, [] {
        ok = enet_initialize() == 0;
        if (ok) std::atexit(enet_deinitialize);
    });
    return ok;
}

bool ResolveAddress(const std::string& host, uint16_t port, ENetAddress& out) {
    out.port = port;
    if (host.empty() || host == "0.0.0.0") {
        out.host = ENET_HOST_ANY;
        return true;
    }
    // The numeric form goes first, so a literal address needs no name lookup, which can block.
    if (enet_address_set_host_ip(&out, host.c_str()) == 0) return true;
    return enet_address_set_host(&out, host.c_str()) == 0;
}

bool SendOn(ENetPeer* peer, uint8_t channel, std::span<const uint8_t> bytes) {
    enet_uint32 flags = ENET_PACKET_FLAG_RELIABLE;
    if (channel != 0) {
        flags = 0;
        // With an mtu of 1400 this starts above 1336 bytes. Without the flag ENet sends oversized
        // packets as reliable fragments.
        if (bytes.size() > peer->mtu - 64) flags |= ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    }
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
    if (!packet) return false;
    if (enet_peer_send(peer, channel, packet) != 0) {
        // ENet takes ownership only when the send succeeds.
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

size_t QueuedCommands(ENetPeer* peer) { return enet_list_size(&peer->outgoingCommands); }

void KeepFullWindow(ENetPeer* peer) {
    if (peer) enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, 0, 0);
}

void FitTimeouts(ENetPeer* peer) {
    if (!peer) return;
    // Before the connection stands, ENet's round trip is a default, not a measurement.
    const bool measured = peer->state == ENET_PEER_STATE_CONNECTED;
    const net::PeerTimeouts t =
        net::FitPeerTimeouts(measured ? static_cast<float>(peer->roundTripTime) : 0.0f, net::LinkTimeouts{});
    enet_peer_timeout(peer, t.limit, t.minimumMs, t.maximumMs);
}

}  // namespace vantor::matchmaking
