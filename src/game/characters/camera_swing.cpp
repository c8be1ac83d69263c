/*
 * Rotates by Speed times the sine of world time, a per-frame step unscaled by frame length.
 */
#include "game/characters/camera_swing.h"

#include <cmath>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor::game {

void CameraSwing::Update() {
    transform().Rotate(Speed * static_cast<float>(std::sin(world().clock().time())));
}

}  // namespace vantor::game
