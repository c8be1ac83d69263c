#pragma once
// The draws behind drops and spawns: the chance of a drop, the whole-unit offset in an area, the
// ground below a point, and the counts a loot list drops.
#include <cstdint>
#include <vector>

#include "engine/math.h"

namespace vantor {
class Random;
class World;
}  // namespace vantor

namespace vantor::game::drop_rules {

// A draw r of 0..99 drops unless it lies below (1 - dropRate) * 99 (so a rate of 0 still drops
// for r = 99).
bool DropsFor(int r, float dropRate);
bool DrawDrop(Random& random, float dropRate);
// A whole number from -trunc(scale / 2) up to, not including, trunc(scale / 2); 0 below scale 2.
int AreaOffset(Random& random, float scale);
// `centre` moved by whole units within the x and z of `scale` (x drawn first).
Vec3 AreaPoint(Random& random, const Vec3& centre, const Vec3& scale);
// The hit point straight below `from` (within 1000 units, triggers ignored) plus `offset`; `from`
// itself, without the offset, when nothing is below.
Vec3 DetectGround(World& world, const Vec3& from, const Vec3& offset);
// The counts of a loot list: `dropNum` as it is when it covers every item, else one of each.
std::vector<int32_t> DropCounts(const std::vector<int32_t>& dropNum, size_t items);

}  // namespace vantor::game::drop_rules
