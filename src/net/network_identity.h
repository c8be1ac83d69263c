#pragma once
// The network's handle on one scene object: its net id, its template, its owner connection.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"

namespace vantor {
class World;
}

namespace vantor::net {

class NetworkComponent;
class NetworkConnection;
class NetworkSession;

class NetworkIdentity : public Component {
    VANTOR_COMPONENT(NetworkIdentity, Component)
public:
    // Exists on the server alone: never sent to clients (a client drops its copy from the scene).
    bool serverOnly = false;
    // The template this object was made from; the session fills it in for its spawnable
    // templates, so clients can make the same object.
    std::string assetId;

    static void Reflect(Reflector<NetworkIdentity>& r) {
        r.field("serverOnly", &NetworkIdentity::serverOnly);
        r.field("assetId", &NetworkIdentity::assetId);
    }

    uint32_t netId() const { return netId_; }
    uint32_t templateId() const;
    bool isSpawned() const { return netId_ != 0; }
    bool isServer() const { return isServer_; }
    bool isClient() const { return isClient_; }
    // The player object of this peer's own connection.
    bool isLocalPlayer() const { return owned_ && player_; }
    // This peer may send commands for it: its owner, or the server for an object nobody owns.
    bool hasAuthority() const { return owned_ || (isServer_ && ownerConnection_ < 0); }
    bool isSceneObject() const { return sceneIndex_ >= 0; }
    int sceneIndex() const { return sceneIndex_; }
    // Server: the owning connection's id, or -1.
    int ownerConnectionId() const { return ownerConnection_; }
    // Server: the owning connection, or null.
    NetworkConnection* connectionToClient() const;
    NetworkSession* session() const { return session_; }

    // The networked components of this object and its children (not those below a nested identity).
    // Their order is the same on every peer (it is their index on the wire); a slot reads null
    // once its component is destroyed.
    const std::vector<Ref<NetworkComponent>>& networkComponents() {
        if (!componentsCollected_) CollectComponents();
        return components_;
    }
    // Why this object cannot be networked ("" = it can): too many networked components, or one
    // whose kind overflows its table.
    std::string networkError();

    void OnDestroy() override;

    // The spawned object with that net id in the world's session, or null.
    static NetworkIdentity* Find(World& world, uint32_t netId);

private:
    friend class NetworkSession;
    friend class SessionClient;
    friend class Replication;
    void CollectComponents();

    uint32_t netId_ = 0;
    bool isServer_ = false;
    bool isClient_ = false;
    bool owned_ = false;
    bool player_ = false;
    bool started_ = false;
    int ownerConnection_ = -1;
    int sceneIndex_ = -1;
    bool wasActive_ = true;
    NetworkSession* session_ = nullptr;
    std::vector<Ref<NetworkComponent>> components_;
    bool componentsCollected_ = false;
    size_t componentsFound_ = 0;
};

}  // namespace vantor::net

namespace vantor {
using net::NetworkIdentity;
}
