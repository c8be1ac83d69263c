#pragma once
#include "engine/component.h"

namespace vantor::game {

// Moves a purely visual object straight ahead and removes it after two seconds.
class ProjectileMove : public Component {
    VANTOR_COMPONENT(ProjectileMove, Component)
public:
    static constexpr float kLifeTime = 2.0f;
    float Speed = 100.0f;

    void Start() override;
    void FixedUpdate() override;

    static void Reflect(Reflector<ProjectileMove>& r) { r.field("Speed", &ProjectileMove::Speed); }
};

}  // namespace vantor::game
