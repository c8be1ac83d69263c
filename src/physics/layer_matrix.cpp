/*
 * Edits and reads a world's table of layer masks, where a set bit lets two layers collide. Each
 * change writes both layers' rows, so the table stays symmetric and a lookup needs just one row. A
 * real change also makes the broadphase filter its pairs again.
 */
#include "physics/layer_matrix.h"

#include "physics/physics_world_impl.h"

namespace vantor::physics {

namespace {
bool InRange(int layer) { return layer >= 0 && layer < 32; }
}  // namespace

void IgnoreLayerCollision(World& world, int layerA, int layerB, bool ignore) {
    if (!InRange(layerA) || !InRange(layerB)) return;
    PhysicsWorld::Impl& im = PhysicsWorld::Get(world).impl();
    uint32_t* m = im.pairFilter.collidesWith;
    const uint32_t before = m[layerA];
    if (ignore) {
        m[layerA] &= ~LayerBit(layerB);
        m[layerB] &= ~LayerBit(layerA);
    } else {
        m[layerA] |= LayerBit(layerB);
        m[layerB] |= LayerBit(layerA);
    }
    // Setting a pair to what it already is ends here, which spares the pass over every object
    // below.
    if (m[layerA] == before) return;
    // Pairs the broadphase already holds were filtered under the old matrix.
    btCollisionObjectArray& objects = im.dyn.getCollisionObjectArray();
    // Refreshing recreates an object's proxy with the same group and mask, so its pairs are found
    // and filtered anew.
    for (int i = 0; i < objects.size(); ++i)
        if (objects[i]->getBroadphaseHandle()) im.dyn.refreshBroadphaseProxy(objects[i]);
}

bool GetIgnoreLayerCollision(World& world, int layerA, int layerB) {
    if (!InRange(layerA) || !InRange(layerB)) return false;
    const PhysicsWorld::Impl& im = PhysicsWorld::Get(world).impl();
    return (im.pairFilter.collidesWith[layerA] & LayerBit(layerB)) == 0;
}

}  // namespace vantor::physics
