#pragma once
#include <cstdint>
#include <random>

namespace vantor {

// Seedable random source, one per world.
class Random {
public:
    explicit Random(uint64_t seed = 0x5eed) : engine_(seed) {}
    void Seed(uint64_t seed) { engine_.seed(seed); }
    // Integer in [min, maxExclusive); min when the range is empty.
    int Range(int min, int maxExclusive);
    // Float in [min, maxInclusive].
    float Range(float min, float maxInclusive);
    // Float in [0, 1].
    float Value();
    std::mt19937_64& engine() { return engine_; }

private:
    std::mt19937_64 engine_;
};

}  // namespace vantor
