#pragma once
#include <string>
#include <vector>

#include "game/combat/damage_base.h"

namespace vantor::game {

// Damages, once when it starts, every collider within `Radius` that shielding geometry does not
// hide, fading with distance; pushes their bodies; then lingers `Duration` seconds for its effects.
// Each peer makes its own, so every peer delivers the same hits and only the server's count.
class Explosion : public DamageBase {
    VANTOR_COMPONENT(Explosion, DamageBase)
public:
    bool IgnoreTeam = false;
    float Duration = 3.0f;
    float Force = 100.0f;
    float Radius = 30.0f;
    int32_t Damage = 100;
    std::vector<std::string> BlockerTag{"Scene"};

    void Start() override;
    // The hits, now (Start runs it once).
    void Explode();

    static void Reflect(Reflector<Explosion>& r) {
        r.field("IgnoreTeam", &Explosion::IgnoreTeam);
        r.field("Duration", &Explosion::Duration);
        r.field("Force", &Explosion::Force);
        r.field("Radius", &Explosion::Radius);
        r.field("Damage", &Explosion::Damage);
        r.field("BlockerTag", &Explosion::BlockerTag);
    }
};

}  // namespace vantor::game
