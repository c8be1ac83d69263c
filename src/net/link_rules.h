#pragma once
// How long a link may stay silent, and a join take, on a link of a given round trip. Pure rules,
// header only (the match-making links use them too); tests check them alone.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantor::net {

struct LinkTimeouts {
    // A link closes when nothing it sent is acknowledged for this long, but never sooner than
    // `floorSeconds`, and never later than `ceilingSeconds`.
    float floorSeconds = 15.0f;
    float roundTrips = 20.0f;
    float ceilingSeconds = 60.0f;
};

// ENet's peer time-outs (enet_peer_timeout). ENet also closes a link once one packet has been
// sent `limit`-fold (by doubling waits) and `minimumMs` passed: at a quarter lost each way a
// packet is lost five times in a row every sixty or so, so the limit is set out of reach and
// the silence alone decides.
struct PeerTimeouts {
    uint32_t limit = 0;
    uint32_t minimumMs = 0;
    uint32_t maximumMs = 0;
    bool operator==(const PeerTimeouts&) const = default;
};
PeerTimeouts FitPeerTimeouts(float roundTripMs, const LinkTimeouts& settings);

// Seconds a step may take on a link of this round trip: `floorSeconds`, or `roundTrips` round
// trips when that is longer (a non-positive floor means no deadline: 0).
float DeadlineFor(float floorSeconds, float roundTrips, float roundTripMs);

// The longest wait before a reliable packet is sent again (ENet's own doubles without end):
// twice the usual first wait (round trip and four variances), between 100 ms and 5 s.
uint32_t ResendCapMs(float roundTripMs, float varianceMs);

// Wait before reconnect attempt `attempt` (1-based): 1 s, 2 s, 4 s, ... at most `capSeconds`.
double ReconnectDelay(int attempt, double firstSeconds = 1.0, double capSeconds = 8.0);

// ---- rules ----

inline PeerTimeouts FitPeerTimeouts(float roundTripMs, const LinkTimeouts& s) {
    const float rtt = std::isfinite(roundTripMs) ? std::max(0.0f, roundTripMs) : 0.0f;
    const float floorMs = std::max(1.0f, s.floorSeconds) * 1000.0f;
    const float ceilingMs = std::max(floorMs, s.ceilingSeconds * 1000.0f);
    const float maximum = std::clamp(std::max(floorMs, rtt * std::max(0.0f, s.roundTrips)), floorMs, ceilingMs);
    PeerTimeouts t;
    t.limit = 1u << 20;
    t.maximumMs = static_cast<uint32_t>(maximum);
    t.minimumMs = t.maximumMs / 2;
    return t;
}

inline float DeadlineFor(float floorSeconds, float roundTrips, float roundTripMs) {
    if (!(floorSeconds > 0.0f)) return 0.0f;
    const float rtt = std::isfinite(roundTripMs) ? std::max(0.0f, roundTripMs) : 0.0f;
    return std::max(floorSeconds, std::max(0.0f, roundTrips) * rtt / 1000.0f);
}

inline uint32_t ResendCapMs(float roundTripMs, float varianceMs) {
    const float rtt = std::isfinite(roundTripMs) ? std::max(0.0f, roundTripMs) : 0.0f;
    const float var = std::isfinite(varianceMs) ? std::max(0.0f, varianceMs) : 0.0f;
    return static_cast<uint32_t>(std::clamp(2.0f * (rtt + 4.0f * var), 100.0f, 5000.0f));
}

inline double ReconnectDelay(int attempt, double firstSeconds, double capSeconds) {
    const int n = std::clamp(attempt, 1, 30);
    return std::min(capSeconds, firstSeconds * std::ldexp(1.0, n - 1));
}

}  // namespace vantor::net
