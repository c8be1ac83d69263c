/*
 * Small calculations for turning, wandering and spawning that depend only on their arguments and
 * the random source passed in.
 */
#include "game/world/ai_rules.h"

#include <cmath>

#include "engine/random.h"

namespace vantor::game::ai_rules {

Quat TurnToward(const Quat& current, const Vec3& direction, float factor) {
    Quat look = LookRotation(direction, Vec3(0, 1, 0));
    look.x = 0;
    look.z = 0;
    const float len2 = glm::dot(look, look);
    if (!(len2 > 1e-12f)) return current;
    look /= std::sqrt(len2);
    const float t = factor < 0 ? 0.0f : (factor > 1 ? 1.0f : factor);
    // A quaternion and its negative are the same rotation; taking the one nearer to `current`
    // makes the blend go the short way round.
    const Quat target = glm::dot(current, look) < 0 ? -look : look;
    Quat q = current * (1.0f - t) + target * t;
    const float qlen2 = glm::dot(q, q);
    return qlen2 > 1e-12f ? q / std::sqrt(qlen2) : look;
}

Vec3 WanderPoint(Random& random, const Vec3& home, float range) {
    const float x = random.Range(-range, range);
    const float z = random.Range(-range, range);
    return home + Vec3(x, 0, z);
}

int SpawnOffset(Random& random, float scale) {
    // A scale of 5 gives a half of 2 and offsets from -2 to 1.
    const int half = static_cast<int>(std::floor(scale / 2.0f));
    return random.Range(-half, half);
}

}  // namespace vantor::game::ai_rules
