/*
 * Computes damage shares and blast shielding without touching the physics; both damage formulas
 * finish in CutToWhole, so they round and saturate alike.
 */
#include "game/combat/hit_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantor::game::hits {

int32_t CutToWhole(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    const double nearest = std::round(value);
    // Factors are float settings: their error is relative to the size of the product.
    const double noise = 1e-5 * std::max(1.0, std::abs(value));
    const double whole = std::abs(value - nearest) <= noise ? nearest : std::trunc(value);
    // Both bounds are exact in a double, so clamping first keeps the cast defined even for
    // infinities.
    return static_cast<int32_t>(std::clamp(whole, lo, hi));
}

int32_t ZoneDamage(int32_t damage, float mult) { return CutToWhole(static_cast<double>(damage) * mult); }

int32_t ExplosionDamage(float distance, float radius, int32_t damage) {
    if (!(radius > 0) || std::isnan(distance)) return 0;
    // With radius 10, distance 2.5 and damage 50 the share is 0.75, and 37.5 is cut to 37.
    const double share = std::max(0.0, 1.0 - static_cast<double>(distance) / radius);
    return CutToWhole(share * damage);
}

bool Reached(std::vector<RayHit> hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });
    const size_t n = std::min(hits.size(), kShieldHitsExamined);
    for (size_t i = 0; i < n; ++i) {
        // The target is tested first, so a hit flagged as both target and blocker counts as
        // reached.
        if (hits[i].target) return true;
        if (hits[i].blocker) return false;
    }
    return true;
}

}  // namespace vantor::game::hits
