#pragma once
// Shared by the session's source files only.
#include <cstdint>
#include <vector>

#include "net/network_session.h"

namespace vantor::net {
namespace detail {

inline constexpr size_t kReliableBatchBytes = 16 * 1024;
inline constexpr size_t kUnreliableBatchBytes = 1200;  // one datagram: a lost one costs little
inline constexpr int kRefusalSlots = 4;                // transport slots beyond the limit, to say "full"
inline constexpr double kDestroyGraceSeconds = 5.0;    // commands may still be on the way for so long
inline constexpr size_t kRecentDestroysKept = 4096;

// Writes the counted audit lines of one connection and kind as one.
inline AuditAggregator::Summary AuditSummaryWriter(World& world) {
    return [&world](int connection, const std::string& kind, uint64_t count, double seconds) {
        world.audit().warn("connection {}: {} more {} in the last {:.1f} s", connection, count, kind, seconds);
    };
}

inline const char* KindName(uint8_t k) {
    static const char* names[] = {"?",     "hello",   "welcome", "refuse", "ready", "spawn", "update",
                                  "destroy", "call", "owner",   "ping",   "pong",  "state", "call again"};
    return k <= static_cast<uint8_t>(MsgKind::Last) ? names[k] : "unknown";
}

inline uint64_t AllBits(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Calls fn on each live networked component of the object; safe if fn destroys things.
template <class F>
void ForEachComponent(NetworkIdentity& id, F&& fn) {
    std::vector<Ref<NetworkComponent>> comps = id.networkComponents();
    for (auto& c : comps)
        if (NetworkComponent* p = c.get()) fn(*p);
}

// The component and call a message names; null, with the reader marked malformed, when either
// index is out of range.
inline const CallEntry* FindCallTarget(NetworkIdentity& id, uint8_t compIndex, uint8_t callId, Reader& r,
                                       NetworkComponent*& comp) {
    const auto& comps = id.networkComponents();
    comp = compIndex < comps.size() ? comps[compIndex].get() : nullptr;
    if (!comp) {
        r.Fail("bad component index");
        return nullptr;
    }
    const auto& table = comp->netTable();
    if (callId >= table.calls.size()) {
        r.Fail("bad call id");
        return nullptr;
    }
    return table.calls[callId];
}

}  // namespace detail

}  // namespace vantor::net
