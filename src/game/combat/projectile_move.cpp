/*
 * Moves its object along its own forward axis each fixed step, with removal already scheduled at
 * Start.
 */
#include "game/combat/projectile_move.h"

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor::game {

void ProjectileMove::Start() { world().Destroy(object(), kLifeTime); }

void ProjectileMove::FixedUpdate() {
    Transform& t = transform();
    t.Translate(t.forward() * (Speed * world().clock().fixedDeltaTime()));
}

}  // namespace vantor::game
