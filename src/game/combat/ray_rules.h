#pragma once
// Which of a ray's hits receive it, apart from the physics so the rule can be tested alone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/math.h"

namespace vantor::game::rays {

// One kept hit of one ray (its place in the query's result, and whether it shields what is behind).
struct Candidate {
    size_t index = 0;
    float distance = 0;
    bool destroyer = false;
};

// The hits that receive the ray, nearest first: at most `hitmax`, none past a destroyer.
std::vector<size_t> Deliveries(std::vector<Candidate> hits, int32_t hitmax);

// Whether `position` lies within the cone of cosine `dot` around `forward` from `origin`;
// `toTarget` receives the unit vector from the origin to the position.
bool InCone(const Vec3& origin, const Vec3& forward, const Vec3& position, float dot, Vec3& toTarget);

}  // namespace vantor::game::rays
