#pragma once
// Hit-point arithmetic, apart from the component so it can be tested alone.
#include <cstdint>

namespace vantor::game::life {

// `hp` after a hit of `damage`, held within the int32 range at both ends: a huge hit cannot
// wrap round to full health, nor a huge negative one round to a death.
int32_t HitPointsAfter(int32_t hp, int32_t damage);

}  // namespace vantor::game::life
