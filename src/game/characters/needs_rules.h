#pragma once
// The arithmetic of food and water, apart from the component so it can be tested alone.
#include <cstdint>

namespace vantor::game::needs {

// a + b without overflow: commands carry any int32 a peer sends.
int32_t SaturatingAdd(int32_t a, int32_t b);
// value held within [0, max]; a negative max counts as 0.
int32_t Clamp(int32_t value, int32_t max);
// Hit points lost in one starvation step: 2 without water, 1 without food.
struct StarvationHits {
    int32_t thirst = 0;
    int32_t hunger = 0;
};
StarvationHits Starvation(int32_t hungry, int32_t water);

}  // namespace vantor::game::needs
