#include "engine/random.h"

namespace vantor {

int Random::Range(int min, int maxExclusive) {
    if (maxExclusive <= min) return min;
    std::uniform_int_distribution<int> d(min, maxExclusive - 1);
    return d(engine_);
}

float Random::Range(float min, float maxInclusive) {
    if (maxInclusive <= min) return min;
    // Draw on a closed grid so the maximum itself can come up.
    constexpr uint64_t kSteps = 1u << 24;
    std::uniform_int_distribution<uint64_t> d(0, kSteps);
    return min + (maxInclusive - min) * float(double(d(engine_)) / double(kSteps));
}

float Random::Value() { return Range(0.0f, 1.0f); }

}  // namespace vantor
