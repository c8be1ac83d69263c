#pragma once
#include "engine/component.h"

namespace vantor::game {

// A short flash of primitives (muzzle flash, hit puff): grows for `Lifetime` seconds, then it goes
// out (inactive); the spawner destroys the object.
class BurstEffect : public Component {
    VANTOR_COMPONENT(BurstEffect, Component)
public:
    float Lifetime = 0.06f;
    float Growth = 3.0f;  // scale reached at the end, relative to the start

    void Start() override;
    void Update() override;

    static void Reflect(Reflector<BurstEffect>& r) {
        r.field("Lifetime", &BurstEffect::Lifetime);
        r.field("Growth", &BurstEffect::Growth);
    }

private:
    double born_ = 0;
    Vec3 scale_{1, 1, 1};
    bool out_ = false;
};

}  // namespace vantor::game
