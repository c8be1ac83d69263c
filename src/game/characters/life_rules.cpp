/*
 * Subtracts in 64 bits and narrows only after clamping, so no step overflows: -2147483648 less 1
 * stays -2147483648.
 */
#include "game/characters/life_rules.h"

#include <algorithm>
#include <limits>

namespace vantor::game::life {

int32_t HitPointsAfter(int32_t hp, int32_t damage) {
    const int64_t next = int64_t{hp} - int64_t{damage};
    return static_cast<int32_t>(std::clamp<int64_t>(next, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace vantor::game::life
