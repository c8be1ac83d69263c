#pragma once
#include <cstdint>
#include <string>

#include "engine/math.h"
#include "engine/reflect.h"

namespace vantor::game {

// One hit, handed between components of one peer ("OnHit", "OnHitTest", "DirectDamage").
// Never sent over the network: every peer builds its own from the replayed attack.
struct DamagePackage {
    VANTOR_RECORD(DamagePackage)
    Vec3 Position{0, 0, 0};
    Vec3 Direction{0, 0, 0};  // not normalised: its length is the push given to a dead body
    Vec3 Normal{0, 0, 0};
    int32_t Damage = 0;
    std::string ID;    // attacker's id, "" for a server-controlled attacker
    std::string Team;  // attacker's team, "" for none
    uint8_t DamageType = 0;

    static void Reflect(Reflector<DamagePackage>& r) {
        r.field("Position", &DamagePackage::Position);
        r.field("Direction", &DamagePackage::Direction);
        r.field("Normal", &DamagePackage::Normal);
        r.field("Damage", &DamagePackage::Damage);
        r.field("ID", &DamagePackage::ID);
        r.field("Team", &DamagePackage::Team);
        r.field("DamageType", &DamagePackage::DamageType);
    }
};

}  // namespace vantor::game
