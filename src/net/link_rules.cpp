/*
 * Turns a measured round trip into time-outs and deadlines, and an attempt number into a back-off,
 * from the arguments alone.
 */
#include "net/link_rules.h"

#include <algorithm>
#include <cmath>

namespace vantor::net {

PeerTimeouts FitPeerTimeouts(float roundTripMs, const LinkTimeouts& s) {
    const float rtt = std::isfinite(roundTripMs) ? std::max(0.0f, roundTripMs) : 0.0f;
    const float floorMs = std::max(1.0f, s.floorSeconds) * 1000.0f;
    // Raised to the floor because std::clamp needs ordered bounds. With the default settings, a
    // 1000 ms round trip gives 20000 and a minimum of 10000; 100 ms gives 15000 and 7500.
    const float ceilingMs = std::max(floorMs, s.ceilingSeconds * 1000.0f);
    const float maximum = std::clamp(std::max(floorMs, rtt * std::max(0.0f, s.roundTrips)), floorMs, ceilingMs);
    PeerTimeouts t;
    t.limit = 1u << 20;
    t.maximumMs = static_cast<uint32_t>(maximum);
    t.minimumMs = t.maximumMs / 2;
    return t;
}

float DeadlineFor(float floorSeconds, float roundTrips, float roundTripMs) {
    if (!(floorSeconds > 0.0f)) return 0.0f;
    const float rtt = std::isfinite(roundTripMs) ? std::max(0.0f, roundTripMs) : 0.0f;
    return std::max(floorSeconds, std::max(0.0f, roundTrips) * rtt / 1000.0f);
}

double ReconnectDelay(int attempt, double firstSeconds, double capSeconds) {
    // Attempts below 1 wait like the first; 30 bounds the exponent.
    const int n = std::clamp(attempt, 1, 30);
    return std::min(capSeconds, firstSeconds * std::ldexp(1.0, n - 1));
}

}  // namespace vantor::net
