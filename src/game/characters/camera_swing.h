#pragma once
#include "engine/component.h"
#include "engine/math.h"

namespace vantor::game {

// Rocks its object gently about its own axes (a menu or spectator camera at rest).
class CameraSwing : public Component {
    VANTOR_COMPONENT(CameraSwing, Component)
public:
    Vec3 Speed{0, 0.01f, 0};  // degrees per frame at the crest

    void Update() override;

    static void Reflect(Reflector<CameraSwing>& r) { r.field("Speed", &CameraSwing::Speed); }
};

}  // namespace vantor::game
