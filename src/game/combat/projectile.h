#pragma once
#include "engine/math.h"
#include "engine/ref.h"
#include "game/combat/damage_base.h"

namespace vantor::game {

// A thrown or fired object with a fuse. The server removes it when the fuse runs out; each
// peer's copy leaves its own `Spawn` (an explosion, say) credited to the same owner.
class Projectile : public DamageBase {
    VANTOR_COMPONENT(Projectile, DamageBase)
public:
    float Duration = 3.0f;
    TemplateRef Spawn;
    double timeTemp = 0.0;
    bool isQuitting = false;

    void Start() override;
    void Update() override;
    void OnApplicationQuit() override;
    void OnNetworkDestroy() override;

    // Removes the projectile on every peer (on the server), or here when it is not networked.
    void OnDead();
    // Clients: the server's flight, so the copy flies the same way and ends where the server's did.
    void RpcSyncFlight(const Vec3& position, const Quat& rotation, const Vec3& velocity);

    static void Reflect(Reflector<Projectile>& r) {
        r.field("Duration", &Projectile::Duration);
        r.field("Spawn", &Projectile::Spawn);
        r.rpc("RpcSyncFlight", &Projectile::RpcSyncFlight, Channel::Reliable);
    }

private:
    void LeaveSpawn();
    void SendFlight();
    bool dead_ = false;
    bool launched_ = false;
    bool left_ = false;
};

}  // namespace vantor::game
