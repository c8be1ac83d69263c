/*
 * Scales an object up linearly from the size it had at Start, then deactivates it once.
 */
#include "game/combat/burst_effect.h"

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor::game {

void BurstEffect::Start() {
    born_ = world().clock().time();
    scale_ = transform().localScale();
}

void BurstEffect::Update() {
    if (out_) return;
    const float age = float(world().clock().time() - born_);
    if (age < Lifetime) {
        const float t = Lifetime > 0 ? age / Lifetime : 1.0f;
        // With the default values, an age of 0.03 s gives t = 0.5 and twice the starting scale.
        transform().SetLocalScale(scale_ * (1.0f + (Growth - 1.0f) * t));
        return;
    }
    out_ = true;
    object().SetActive(false);
}

}  // namespace vantor::game
