/*
 * Turns random draws and a downward raycast into drop decisions and spawn points. The functions
 * keep no state: the caller passes the random source or the world, so the order of calls decides
 * which number each draw gets.
 */
#include "game/items/item_drop_rules.h"

#include <cmath>

#include "engine/random.h"
#include "engine/world.h"
#include "physics/physics_world.h"

namespace vantor::game::drop_rules {

bool DropsFor(int r, float dropRate) {
    // At a rate of 0.25 the threshold is 74.25, so draws 75 to 99 drop.
    const float threshold = (1.0f - dropRate) * 99.0f;
    return !(static_cast<float>(r) < threshold);
}

bool DrawDrop(Random& random, float dropRate) { return DropsFor(random.Range(0, 100), dropRate); }

int AreaOffset(Random& random, float scale) {
    const int half = static_cast<int>(std::trunc(scale * 0.5f));
    return random.Range(-half, half);
}

Vec3 AreaPoint(Random& random, const Vec3& centre, const Vec3& scale) {
    const int dx = AreaOffset(random, scale.x);
    const int dz = AreaOffset(random, scale.z);
    return centre + Vec3(static_cast<float>(dx), 0.0f, static_cast<float>(dz));
}

Vec3 DetectGround(World& world, const Vec3& from, const Vec3& offset) {
    physics::RaycastHit hit;
    if (physics::PhysicsWorld::Get(world).Raycast(from, Vec3(0, -1, 0), hit, 1000.0f, physics::kAllLayers,
                                                  physics::QueryTriggers::Ignore))
        return hit.point + offset;
    return from;
}

std::vector<int32_t> DropCounts(const std::vector<int32_t>& dropNum, size_t items) {
    if (dropNum.size() >= items) return dropNum;
    // A list that is too short is replaced whole, not padded: {5} for three items gives {1, 1, 1}.
    return std::vector<int32_t>(items, 1);
}

}  // namespace vantor::game::drop_rules
