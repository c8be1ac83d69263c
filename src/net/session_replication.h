#pragma once
// Replication: the session's networked objects and their changed values. It owns the spawned
// objects by net id (on both sides), the net ids handed out, the spawnable templates by template
// id, the recently destroyed ids, and on the server the list of components with changed values.
// The server side spawns, destroys and hands objects to owners (spawn, owner and destroy
// messages), makes player objects, sends a ready connection everything, and at the end of a
// frame sends the changed values (SynchroniseDirty). Internal to the session's source files.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/network_session.h"

namespace vantor::net {

class Replication {
public:
    explicit Replication(NetworkSession& session) : session_(session) {}

    // The spawned object with that net id, or null.
    NetworkIdentity* Find(uint32_t netId) const {
        // Messages come in runs for one object: the last one found is asked first.
        if (NetworkIdentity* last = lastFound_.get();
            last && last->netId_ == netId && last->session_ == &session_)
            return last;
        return FindSpawned(netId);
    }
    uint32_t NetIdOf(const SceneObject* obj) const;
    std::vector<NetworkIdentity*> spawnedObjects() const;
    bool Spawned(uint32_t netId) const { return spawned_.count(netId) != 0; }
    // Client: an object the server spawned, or one it destroyed.
    void Add(uint32_t netId, NetworkIdentity& id) { spawned_[netId] = Ref<NetworkIdentity>(&id); }
    void Remove(uint32_t netId) { spawned_.erase(netId); }

    // Spawnable templates.
    void RegisterSpawnable(const TemplateRef& tmpl);
    bool IsSpawnable(const std::string& path) const;
    void RegisterAllSpawnables();
    // The path of a registered template, or null.
    const std::string* TemplatePath(uint32_t templateId) const {
        auto it = templatePaths_.find(templateId);
        return it == templatePaths_.end() ? nullptr : &it->second;
    }

    // Server: objects, their owners and player objects.
    bool Spawn(SceneObject& obj, NetworkConnection* owner);
    SceneObject* SpawnTemplate(const TemplateRef& tmpl, const Vec3& position, const Quat& rotation,
                               NetworkConnection* owner);
    void Destroy(SceneObject& obj);
    void IdentityDestroyed(NetworkIdentity& id);
    bool RecentlyDestroyed(uint32_t netId) const;
    bool ReplacePlayerForConnection(NetworkConnection& conn, SceneObject& obj);
    SceneObject* AddPlayerForConnection(NetworkConnection& conn);
    void DestroyPlayerForConnection(NetworkConnection& conn);
    void SetClientReady(NetworkConnection& conn);
    // The connection closed: the objects it owned have no owner now.
    void ForgetOwner(int connectionId);

    // Server: changed values.
    void QueueDirty(NetworkComponent& comp) {
        comp.queued_ = true;
        dirty_.emplace_back(&comp);
    }
    void SynchroniseDirty();

    // A server starts; a server or client stops (its objects are let go).
    void BeginServing() { recentlyDestroyed_.clear(); }
    void ReleaseServerObjects();
    void ReleaseClientObjects(bool destroyObjects);

private:
    World& world() const { return session_.world(); }
    NetworkIdentity* FindSpawned(uint32_t netId) const;
    bool WriteSpawn(std::vector<uint8_t>& out, NetworkIdentity& id, const NetworkConnection* to);
    void SendSpawnToReady(NetworkIdentity& id);
    void SendOwnerMessage(NetworkIdentity& id, int connectionId);
    void StartOnServer(NetworkIdentity& id);
    void StartOnHostClient(NetworkIdentity& id);
    void StartPendingClients();
    uint32_t AssignNetId(NetworkIdentity& id);
    void SetOwner(NetworkIdentity& id, NetworkConnection* owner);
    void RefreshLocalFlags(NetworkIdentity& id);
    void ForgetDirty();

    NetworkSession& session_;
    std::map<uint32_t, Ref<NetworkIdentity>> spawned_;
    std::vector<Ref<NetworkComponent>> dirty_, dirtyKept_;  // server: components with changed values
    struct DueUpdate {
        uint32_t netId;
        int index;
        NetworkComponent* comp;
    };
    std::vector<DueUpdate> due_;
    mutable Ref<NetworkIdentity> lastFound_;
    std::vector<Ref<NetworkIdentity>> clientStarts_;  // server: the host's client starts these next
    std::unordered_map<uint32_t, std::string> templatePaths_;  // template id → path
    uint32_t nextNetId_ = 1;
    std::vector<std::pair<uint32_t, double>> recentlyDestroyed_;  // server: net id, when; oldest first
};

}  // namespace vantor::net
