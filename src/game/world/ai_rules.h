#pragma once
// The AI's pure rules, kept apart so they can be checked alone.
#include "engine/math.h"

namespace vantor {
class Random;
}

namespace vantor::game::ai_rules {

// Whether a living candidate at distance e replaces the best so far (ties go to the later one).
inline bool TakesOver(float e, float best, float distanceMoveTo, float distanceAttack, bool rush) {
    return e <= best && (e <= distanceMoveTo || e <= distanceAttack || rush);
}

// The rotation that turns from `current` toward `direction`: the look rotation with its pitch
// and roll parts dropped, blended by `factor` (clamped to 1).
Quat TurnToward(const Quat& current, const Vec3& direction, float factor);

// A random point of the square of half side `range` around `home`, at the home's height.
Vec3 WanderPoint(Random& random, const Vec3& home, float range);

// Whole-unit offset within a spawner's side of length `scale`: from -floor(scale/2) up to but
// excluding floor(scale/2); 0 when that range is empty.
int SpawnOffset(Random& random, float scale);

}  // namespace vantor::game::ai_rules
