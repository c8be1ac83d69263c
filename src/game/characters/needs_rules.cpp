/*
 * Does the sums for food and water as pure functions on plain integers, with no state.
 */
#include "game/characters/needs_rules.h"

#include <algorithm>
#include <limits>

namespace vantor::game::needs {

int32_t SaturatingAdd(int32_t a, int32_t b) {
    // Widening one operand first makes the whole sum 64-bit, so it cannot wrap before the clamp.
    const int64_t sum = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Raising max to at least 0 keeps the bounds in order, which std::clamp requires.
int32_t Clamp(int32_t value, int32_t max) { return std::clamp(value, 0, std::max(max, 0)); }

StarvationHits Starvation(int32_t hungry, int32_t water) {
    StarvationHits hits;
    if (water <= 0) hits.thirst = 2;
    if (hungry <= 0) hits.hunger = 1;
    return hits;
}

}  // namespace vantor::game::needs
