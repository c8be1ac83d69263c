#include "game/combat/projectile.h"

#include <exception>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "net/network_identity.h"
#include "net/network_session.h"
#include "physics/rigidbody.h"

namespace vantor::game {

void Projectile::Start() { timeTemp = world().clock().time(); }

void Projectile::Update() {
    NetworkIdentity* id = identity();
    const bool spawned = id && id->isSpawned();
    // The throw's push is given on the server after the spawn: pass it on once it has taken.
    if (spawned && id->isServer() && !launched_) {
        launched_ = true;
        SendFlight();
    }
    if (dead_ || world().clock().time() < timeTemp + Duration) return;
    // A client's copy waits for the server's removal, which reaches every peer.
    if (spawned && !id->isServer()) return;
    OnDead();
}

void Projectile::SendFlight() {
    auto* body = GetComponent<physics::Rigidbody>();
    Rpc(&Projectile::RpcSyncFlight, transform().position(), transform().rotation(),
        body ? body->velocity() : Vec3(0.0f));
}

void Projectile::RpcSyncFlight(const Vec3& position, const Quat& rotation, const Vec3& velocity) {
    if (isServer()) return;  // the server's copy is the one followed
    transform().SetPositionAndRotation(position, rotation);
    if (auto* body = GetComponent<physics::Rigidbody>()) body->SetVelocity(velocity);
}

void Projectile::OnApplicationQuit() { isQuitting = true; }

void Projectile::OnDead() {
    if (dead_) return;
    dead_ = true;
    NetworkIdentity* id = identity();
    if (id && id->isSpawned() && id->isServer()) {
        SendFlight();  // reliable and in order: it arrives before the removal
        net::NetworkDestroy(object());  // every peer's OnNetworkDestroy leaves the spawn
        return;
    }
    LeaveSpawn();
    world().Destroy(object());
}

void Projectile::OnNetworkDestroy() {
    if (isQuitting || world().quitting()) return;
    LeaveSpawn();
}

void Projectile::LeaveSpawn() {
    if (left_ || Spawn.empty()) return;
    left_ = true;
    SceneObject* copy = nullptr;
    try {
        copy = &world().Instantiate(Spawn, transform().position(), transform().rotation());
    } catch (const std::exception& e) {
        world().log().error("'{}' could not leave '{}': {}", object().name(), Spawn.path, e.what());
        return;
    }
    if (auto* dealer = copy->GetComponent<DamageBase>()) {
        dealer->OwnerID = OwnerID.get();
        dealer->OwnerTeam = OwnerTeam.get();
    }
}

}  // namespace vantor::game
