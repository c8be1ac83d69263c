#pragma once
// Small shared pieces of the ENet plumbing.
#include <enet/enet.h>

#include <cstdint>
#include <span>
#include <string>

namespace vantor::matchmaking {

// Initialises ENet once per process; false when it cannot.
bool EnsureEnet();
// Fills `out` from a numeric address or host name; "" and "0.0.0.0" mean any.
bool ResolveAddress(const std::string& host, uint16_t port, ENetAddress& out);
// Queues `bytes` on the peer: channel 0 reliable, channel 1 unreliable (fragmenting unreliably
// when large). Returns false when ENet refused it.
bool SendOn(ENetPeer* peer, uint8_t channel, std::span<const uint8_t> bytes);
// Fits the peer's time-outs to its measured round trip (net/link_rules.h): a slow, lossy link
// is given longer before it counts as lost. Cheap; call it every second or so.
void FitTimeouts(ENetPeer* peer);
// Keeps ENet's packet throttle from shrinking the reliable data in flight on a lossy link (it
// falls to one packet, which then holds every other back until the link is closed as silent).
// Call it when the peer connects; the other side is told.
void KeepFullWindow(ENetPeer* peer);
// How many commands wait in the peer's outgoing queue (a measure of a slow receiver).
size_t QueuedCommands(ENetPeer* peer);

}  // namespace vantor::matchmaking
