#pragma once
#include <string>

#include "net/network_component.h"

namespace vantor::game {

// An object that deals damage for a character: its hits are credited to `OwnerID` under
// `OwnerTeam`. The server sets both when a character throws it.
class DamageBase : public NetworkComponent {
    VANTOR_COMPONENT(DamageBase, NetworkComponent)
public:
    SyncVar<std::string> OwnerID;
    SyncVar<std::string> OwnerTeam;

    void SetOwnerID(const std::string& id) { OwnerID = id; }
    void SetOwnerTeam(const std::string& team) { OwnerTeam = team; }

    static void Reflect(Reflector<DamageBase>& r) {
        // Change bits 1 and 2, no hooks.
        r.sync("OwnerID", &DamageBase::OwnerID);
        r.sync("OwnerTeam", &DamageBase::OwnerTeam);
    }
};

}  // namespace vantor::game
