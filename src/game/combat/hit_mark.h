#pragma once
#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "game/characters/damage_package.h"

namespace vantor::game {

class DamageManager;

// A hit zone on one collider of a character or object: turns a delivered hit into damage on
// its owner (scaled by `DamageMult`), shows the hit marker to the player who caused it, and
// leaves the hit effect.
class HitMark : public Component {
    VANTOR_COMPONENT(HitMark, Component)
public:
    static constexpr float kEffectLifeTime = 3.0f;

    Ref<DamageManager> DamageManage;
    TemplateRef HitFX;
    float DamageMult = 1.0f;

    void Awake() override;
    void OnEnable() override;

    void OnHit(const DamagePackage& pack);
    void OnHitTest(const DamagePackage& pack);
    void ParticleFX(const Vec3& position, const Vec3& normal);

    static void Reflect(Reflector<HitMark>& r);

private:
    void FindOwner();
    // The hit marker, on the device of the player who caused the hit only.
    void MarkHit(const DamagePackage& pack);
};

}  // namespace vantor::game
