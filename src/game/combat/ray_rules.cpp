#include "game/combat/ray_rules.h"

#include <algorithm>

namespace vantor::game::rays {

// A hitmax of 0 or less delivers nothing. The result holds each hit's `index` into the query, not
// its place after sorting: with distances 3, 1, 2, a destroyer at 2 and hitmax 5, it is the
// indices of the hits at 1 and 2.
std::vector<size_t> Deliveries(std::vector<Candidate> hits, int32_t hitmax) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    std::vector<size_t> out;
    for (const Candidate& h : hits) {
        if (static_cast<int32_t>(out.size()) >= hitmax) break;
        out.push_back(h.index);
        if (h.destroyer) break;
    }
    return out;
}

bool InCone(const Vec3& origin, const Vec3& forward, const Vec3& position, float dot, Vec3& toTarget) {
    const Vec3 d = position - origin;
    const float len = glm::length(d);
    // A position on the origin yields a zero vector, whose dot product is 0, so it passes only for
    // cones of about 90 degrees or wider.
    toTarget = len > 1e-6f ? d / len : Vec3(0.0f);
    // A small tolerance so that exactly the cone's edge (cos 60° = 0.5) counts as inside.
    return glm::dot(forward, toTarget) >= dot - 1e-6f;
}

}  // namespace vantor::game::rays
