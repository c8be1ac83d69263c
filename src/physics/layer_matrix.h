#pragma once
// Which layers collide with which, per physics world; every pair collides until told otherwise.
// The matrix governs contacts and trigger overlaps; queries keep their own layer masks.
namespace vantor {
class World;
}

namespace vantor::physics {

// Layers outside 0..31 are ignored. Pairs already touching are looked at again at once.
void IgnoreLayerCollision(World& world, int layerA, int layerB, bool ignore = true);
bool GetIgnoreLayerCollision(World& world, int layerA, int layerB);

}  // namespace vantor::physics
