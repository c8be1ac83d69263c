/*
 * Grows or shrinks an object linearly from the moment Start records, then deactivates it without
 * destroying it.
 */
#include "game/combat/scale_fx.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor::game {

void ScaleFX::Start() {
    started_ = world().clock().time();
    transform().SetLocalScale(From);
}

void ScaleFX::Update() {
    const double elapsed = world().clock().time() - started_;
    // Written as a negation so that a zero, negative or NaN Time goes straight to the final scale
    // and never reaches the division.
    if (!(Time > 0) || elapsed >= Time) {
        transform().SetLocalScale(To);
        object().SetActive(false);
        return;
    }
    const float t = std::clamp(static_cast<float>(elapsed / Time), 0.0f, 1.0f);
    transform().SetLocalScale(From + (To - From) * t);
}

}  // namespace vantor::game
