// Replication: the session's objects (spawning, ownership, player objects, destruction) and
// their changed values, server side.
#include "net/session_replication.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "net/session_internal.h"
#include "net/session_server.h"

namespace vantor::net {

using namespace detail;

// ---- spawnable templates -------------------------------------------------------------

void Replication::RegisterSpawnable(const TemplateRef& tmpl) {
    if (tmpl.empty()) return;
    // The template id is computed from the path, so two different paths can yield the same one.
    // The first path registered keeps it. Registering the same path again changes nothing.
    uint32_t tid = TemplateIdOf(tmpl.path.data(), tmpl.path.size());
    auto it = templatePaths_.find(tid);
    if (it != templatePaths_.end()) {
        if (it->second != tmpl.path)
            world().log().error("Templates '{}' and '{}' share a template id; '{}' cannot be spawned",
                                it->second, tmpl.path, tmpl.path);
        return;
    }
    templatePaths_[tid] = tmpl.path;
    // A template registered late, for example by a first Spawn, is added to the session's list
    // too. The player template has its own setting and is left out.
    if (std::find(session_.spawnableTemplates.begin(), session_.spawnableTemplates.end(), tmpl) ==
            session_.spawnableTemplates.end() &&
        !(tmpl == session_.playerTemplate))
        session_.spawnableTemplates.push_back(tmpl);
    // Copies of the template then carry their template id.
    try {
        // The id goes on the prototype itself. A prototype that cannot be loaded, or has no
        // NetworkIdentity, only logs a warning; its path stays registered.
        SceneObject& proto = world().templates().Prototype(tmpl.path);
        if (auto* id = proto.GetComponent<NetworkIdentity>())
            id->assetId = tmpl.path;
        else
            world().log().warn("Spawnable template '{}' has no NetworkIdentity", tmpl.path);
    } catch (const std::exception& e) {
        world().log().warn("Spawnable template '{}' cannot be loaded: {}", tmpl.path, e.what());
    }
}

// Compares the stored path as well as the id, so a path that merely shares a registered template's
// id does not count as spawnable.
bool Replication::IsSpawnable(const std::string& path) const {
    auto it = templatePaths_.find(TemplateIdOf(path.data(), path.size()));
    return it != templatePaths_.end() && it->second == path;
}

void Replication::RegisterAllSpawnables() {
    RegisterSpawnable(session_.playerTemplate);
    // Iterates a copy, because RegisterSpawnable may append to session_.spawnableTemplates and a
    // reallocation would invalidate the loop's iterators.
    std::vector<TemplateRef> list = session_.spawnableTemplates;
    for (const auto& t : list) RegisterSpawnable(t);
}

// ---- objects ---------------------------------------------------------------------------

uint32_t Replication::NetIdOf(const SceneObject* obj) const {
    // The result 0 means "no networked object here": nextNetId_ starts at 1, so 0 is never an
    // early id. Objects of another session also give 0.
    if (!obj || obj->destroyed()) return 0;
    auto* id = obj->GetComponent<NetworkIdentity>();
    return id && id->session_ == &session_ ? id->netId_ : 0;
}

// The slower path behind Find. It remembers the hit in lastFound_, which is mutable for that
// reason. Find checks the net id and session again before using it, so an object released since
// then is not returned from there.
NetworkIdentity* Replication::FindSpawned(uint32_t netId) const {
    auto it = spawned_.find(netId);
    NetworkIdentity* id = it == spawned_.end() ? nullptr : it->second.get();
    if (id) lastFound_ = it->second;
    return id;
}

// Returns a snapshot in ascending net id order, the order of the map, and skips entries whose
// object is gone. A caller may spawn or destroy while walking it without disturbing the iteration.
std::vector<NetworkIdentity*> Replication::spawnedObjects() const {
    std::vector<NetworkIdentity*> out;
    for (auto& [nid, ref] : spawned_)
        if (auto* id = ref.get()) out.push_back(id);
    return out;
}

// Makes the identity part of this session on the server. isClient_ is also set when the server is
// a host, except for server-only objects, which the host's client never starts.
uint32_t Replication::AssignNetId(NetworkIdentity& id) {
    id.netId_ = nextNetId_++;  // never reused within a session
    id.session_ = &session_;
    id.isServer_ = true;
    id.isClient_ = session_.server_->host() && !id.serverOnly;
    id.started_ = false;
    id.CollectComponents();
    spawned_[id.netId_] = Ref<NetworkIdentity>(&id);
    return id.netId_;
}

// Puts an object on the network, or changes the owner of one already spawned. True means the
// object was accepted, which includes the case where a start hook destroyed it again.
bool Replication::Spawn(SceneObject& obj, NetworkConnection* owner) {
    if (!session_.server_->active()) {
        world().log().warn("Spawn of '{}' ignored: no server is running", obj.name());
        return false;
    }
    auto* id = obj.GetComponent<NetworkIdentity>();
    if (!id) {
        world().log().error("Spawn of '{}' failed: it has no NetworkIdentity", obj.name());
        return false;
    }
    if (id->isSpawned() && id->session_ == &session_) {
        // For an object already spawned, a null owner means "leave the owner as it is", not "take
        // it away".
        if (owner && owner->id_ != id->ownerConnection_) {
            // Read before SetOwner overwrites it, so the previous owner can still be told. With a
            // move from connection 3 to 5, connection 3 gets a message with no flags and 5 gets
            // one with kFlagOwned.
            int previous = id->ownerConnection_;
            SetOwner(*id, owner);
            SendOwnerMessage(*id, previous);
            SendOwnerMessage(*id, owner->id_);
        }
        return true;
    }
    // A client makes its copy from the template id, so the object must have one. Scene objects are
    // named by scene index instead, and server-only objects are not sent, so neither needs a
    // template.
    if (!id->serverOnly && !id->isSceneObject()) {
        if (id->assetId.empty()) {
            world().log().error("Spawn of '{}' failed: it was not made from a spawnable template",
                                obj.name());
            return false;
        }
        if (!IsSpawnable(id->assetId)) RegisterSpawnable(TemplateRef{id->assetId});
    }
    // The last check before any state changes: a refused object has no net id and no entry in
    // spawned_.
    if (std::string why = id->networkError(); !why.empty()) {
        world().log().error("Spawn of '{}' failed: {}", obj.name(), why);
        return false;
    }
    AssignNetId(*id);
    id->ownerConnection_ = owner ? owner->id_ : -1;
    // started_ is still false here, so this sets owned_ and player_ without running any hook.
    RefreshLocalFlags(*id);
    // Runs before the spawn message is written, so values set in OnStartServer travel with the
    // spawn itself.
    StartOnServer(*id);
    if (id->session_ != &session_) return true;  // destroyed by a start hook
    if (!id->serverOnly) SendSpawnToReady(*id);
    // The spawn carried the current values; changes from here on go as updates.
    ForEachComponent(*id, [](NetworkComponent& c) { c.ClearAllDirtyBits(); });
    return true;
}

// Makes a copy of the template and spawns it. Returns null if no server runs, the template cannot
// be instantiated, or Spawn refuses the object.
SceneObject* Replication::SpawnTemplate(const TemplateRef& tmpl, const Vec3& position, const Quat& rotation,
                                        NetworkConnection* owner) {
    if (!session_.server_->active()) {
        world().log().warn("Spawn of '{}' ignored: no server is running", tmpl.path);
        return nullptr;
    }
    if (!IsSpawnable(tmpl.path)) RegisterSpawnable(tmpl);
    SceneObject* obj = nullptr;
    try {
        obj = &world().Instantiate(tmpl, position, rotation);
    } catch (const std::exception& e) {
        world().log().error("Cannot make '{}': {}", tmpl.path, e.what());
        return nullptr;
    }
    if (auto* id = obj->GetComponent<NetworkIdentity>()) id->assetId = tmpl.path;
    // A refused copy is removed at once, so no object that clients know nothing about stays in the
    // world.
    if (!Spawn(*obj, owner)) {
        world().DestroyImmediate(*obj);
        return nullptr;
    }
    return obj;
}

void Replication::StartOnServer(NetworkIdentity& id) {
    id.started_ = true;
    // A start hook may destroy the object. The reference then reads as null and the object is not
    // queued for the host's client.
    Ref<NetworkIdentity> keep(&id);
    ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartServer(); });
    // The host's own client starts the object once the spawning code is done with it (its names
    // set) and the spawn message is out, so what it says to the clients comes after the spawn.
    if (keep && id.isClient_) clientStarts_.emplace_back(&id);
}

// Starts the queued objects on the host's client. SynchroniseDirty calls it first, so values
// changed in these hooks can still go out in the same pass.
void Replication::StartPendingClients() {
    std::vector<Ref<NetworkIdentity>> due;
    // Swapped out first: a hook that spawns something appends to clientStarts_, which would
    // otherwise be the vector being walked. Such an object waits for the next call.
    due.swap(clientStarts_);
    for (const Ref<NetworkIdentity>& ref : due)
        if (NetworkIdentity* id = ref.get(); id && id->session_ == &session_ && id->isClient_) StartOnHostClient(*id);
}

// The hook order is client, then authority, then local player. Each stage checks the reference
// again, since the one before may have destroyed the object.
void Replication::StartOnHostClient(NetworkIdentity& id) {
    Ref<NetworkIdentity> keep(&id);
    ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartClient(); });
    if (keep && id.owned_) ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartAuthority(); });
    if (keep && id.isLocalPlayer())
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartLocalPlayer(); });
}

// Changes the owner on the server only. Sending owner messages to the connections concerned is
// left to the caller.
void Replication::SetOwner(NetworkIdentity& id, NetworkConnection* owner) {
    id.ownerConnection_ = owner ? owner->id_ : -1;
    RefreshLocalFlags(id);
}

// Works out owned_ and player_ again from the owning connection, and runs the matching hooks only
// when a flag goes from false to true. Call it after ownerConnection_ or a connection's player_
// changes.
void Replication::RefreshLocalFlags(NetworkIdentity& id) {
    if (!session_.server_->active()) return;
    bool wasLocal = id.isLocalPlayer(), wasOwned = id.owned_;
    NetworkConnection* owner =
        id.ownerConnection_ >= 0 ? session_.FindConnection(id.ownerConnection_) : nullptr;
    // owned_ is about this process: it is true only if the owner is the host's own connection. An
    // object owned by a remote client keeps it false here.
    id.owned_ = owner && owner->local_;
    id.player_ = owner && owner->player_.get() == &id.object();
    if (!id.started_ || !id.isClient_) return;
    // Not started on the host's client yet: that start brings these hooks.
    for (const Ref<NetworkIdentity>& pending : clientStarts_)
        if (pending.get() == &id) return;
    Ref<NetworkIdentity> keep(&id);
    if (!wasOwned && id.owned_) ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartAuthority(); });
    if (keep && !wasLocal && id.isLocalPlayer())
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartLocalPlayer(); });
}

// Writes one object's full spawn message for one recipient. On false, `out` may hold a partial or
// oversized message and must not be queued.
bool Replication::WriteSpawn(std::vector<uint8_t>& out, NetworkIdentity& id, const NetworkConnection* to) {
    out.clear();
    Writer w(out, &session_.resolver_, &session_.limits);
    w.U8(static_cast<uint8_t>(MsgKind::Spawn));
    w.VarU(id.netId_);
    uint8_t flags = 0;
    // The flags depend on the recipient, which is why a spawn is written anew for each connection.
    if (to && id.ownerConnection_ == to->id_) {
        flags |= kFlagOwned;
        if (to->player_.get() == &id.object()) flags |= kFlagPlayer;
    }
    if (id.isSceneObject()) flags |= kFlagSceneObject;
    w.U8(flags);
    if (id.isSceneObject())
        w.VarU(static_cast<uint64_t>(id.sceneIndex_));
    else
        w.U32(id.templateId());
    WriteValue(w, id.object().transform().position());
    WriteValue(w, id.object().transform().rotation());
    const auto& comps = id.networkComponents();
    w.U8(static_cast<uint8_t>(comps.size()));
    for (const auto& ref : comps) {
        NetworkComponent* c = ref.get();
        if (!c) {
            // The marker takes the place of the value count, so the components after it keep their
            // position in the list.
            w.U8(0xff);  // gone on the server: the client leaves its copy alone
            continue;
        }
        size_t n = c->netTable().syncs.size();
        // All values go out here, not just changed ones. With 3 synchronised values the count is 3
        // and AllBits(3) is 7, binary 111.
        w.U8(static_cast<uint8_t>(n));
        c->WriteSyncVars(w, AllBits(n));
    }
    if (w.overLimit() || out.size() > session_.limits.maxMessageBytes) {
        world().log().error("'{}' is not sent to clients: a synchronised value is over the wire limits",
                            id.object().name());
        return false;
    }
    return true;
}

void Replication::SendSpawnToReady(NetworkIdentity& id) {
    for (auto& [cid, conn] : session_.server_->all()) {
        // The host's own connection shares the server's objects and needs no message. A connection
        // that is not ready gets this object later, through SetClientReady.
        if (conn->local_ || !conn->ready_ || conn->closing_) continue;
        if (WriteSpawn(session_.scratch_, id, conn.get()))
            session_.Queue(*conn, Channel::Reliable, session_.scratch_);
    }
}

// Tells one connection how it now stands to the object, so ownership must be updated first.
// Without kFlagOwned the message says the object is not, or no longer, the recipient's. An id of
// -1 (no owner) is ignored.
void Replication::SendOwnerMessage(NetworkIdentity& id, int connectionId) {
    NetworkConnection* conn = connectionId >= 0 ? session_.FindConnection(connectionId) : nullptr;
    if (!conn || conn->local_ || !conn->ready_ || id.serverOnly) return;
    uint8_t flags = 0;
    if (id.ownerConnection_ == conn->id_) {
        flags |= kFlagOwned;
        if (conn->player_.get() == &id.object()) flags |= kFlagPlayer;
    }
    session_.scratch_.clear();
    Writer w(session_.scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Owner));
    w.VarU(id.netId_);
    w.U8(flags);
    session_.Queue(*conn, Channel::Reliable, session_.scratch_);
}

void Replication::Destroy(SceneObject& obj) {
    auto* id = obj.GetComponent<NetworkIdentity>();
    if (!id || !id->isSpawned() || id->session_ != &session_) {
        world().Destroy(obj);  // not networked: just here
        return;
    }
    if (!id->isServer_) {
        world().log().warn("Destroy of '{}' ignored: only the server destroys networked objects", obj.name());
        return;
    }
    Ref<NetworkIdentity> keep(id);
    // The hooks run while the object is still spawned, so they can use its net id and session.
    ForEachComponent(*id, [&](NetworkComponent& c) { c.OnNetworkDestroy(); });
    // Sends the destroy message and takes the object off the network before the world destroys it.
    if (keep) IdentityDestroyed(*id);
    world().Destroy(obj);
}

// Net ids are not reused, so the first match decides. An object destroyed at 10.0 s counts as
// recent up to and including 15.0 s.
bool Replication::RecentlyDestroyed(uint32_t netId) const {
    double now = world().clock().realtimeSinceStartup();
    for (const auto& [nid, at] : recentlyDestroyed_)
        if (nid == netId) return now - at <= kDestroyGraceSeconds;
    return false;
}

void Replication::IdentityDestroyed(NetworkIdentity& id) {
    // Only the first call for an object does anything: session_ is cleared just below, so a
    // repeated call ends here.
    if (id.session_ != &session_ || !id.netId_) return;
    uint32_t nid = id.netId_;
    id.session_ = nullptr;
    spawned_.erase(nid);
    if (session_.server_->active()) {
        double now = world().clock().realtimeSinceStartup();
        auto& recent = recentlyDestroyed_;
        size_t old = 0;
        // Entries are oldest first, so the loop stops at the first one worth keeping. The size
        // test leaves room for the new entry: with 4096 recent ones, one is dropped, 4095 stay,
        // and the append brings it back to 4096.
        while (old < recent.size() && (now - recent[old].second > kDestroyGraceSeconds ||
                                       recent.size() - old >= kRecentDestroysKept))
            ++old;
        recent.erase(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(old));
        recent.emplace_back(nid, now);
    }
    if (session_.server_->active() && id.isServer_ && !id.serverOnly) {
        session_.scratch_.clear();
        Writer w(session_.scratch_);
        w.U8(static_cast<uint8_t>(MsgKind::Destroy));
        w.VarU(nid);
        for (auto& [cid, conn] : session_.server_->all())
            if (!conn->local_ && conn->ready_) session_.Queue(*conn, Channel::Reliable, session_.scratch_);
    }
}

// Makes obj the connection's player object, spawning it if needed. The previous player object is
// not destroyed and stays owned by the connection; it only loses its player flag.
bool Replication::ReplacePlayerForConnection(NetworkConnection& conn, SceneObject& obj) {
    if (!session_.server_->active()) return false;
    auto* id = obj.GetComponent<NetworkIdentity>();
    if (!id) {
        world().log().error("'{}' cannot be a player object: it has no NetworkIdentity", obj.name());
        return false;
    }
    Ref<SceneObject> old = conn.player_;
    // Set before anything below, because RefreshLocalFlags, WriteSpawn and SendOwnerMessage all
    // compare the object with conn.player_ to decide the player flag.
    conn.player_.Reset(&obj);
    if (SceneObject* o = old.get(); o && o != &obj)
        if (auto* oldId = o->GetComponent<NetworkIdentity>(); oldId && oldId->isSpawned()) {
            RefreshLocalFlags(*oldId);
            SendOwnerMessage(*oldId, conn.id_);
        }
    // For a new object the spawn message already carries the owned and player flags, so no owner
    // message follows.
    if (!id->isSpawned() || id->session_ != &session_) return Spawn(obj, &conn);
    int previous = id->ownerConnection_;
    SetOwner(*id, &conn);
    // If the connection owned the object already, the single message below is enough; it adds the
    // player flag.
    if (previous != conn.id_) SendOwnerMessage(*id, previous);
    SendOwnerMessage(*id, conn.id_);
    return true;
}

// Makes a player object from the session's player template at the origin. Returns null if no
// server runs, no template is set, or making or spawning it fails.
SceneObject* Replication::AddPlayerForConnection(NetworkConnection& conn) {
    if (!session_.server_->active() || session_.playerTemplate.empty()) return nullptr;
    if (!IsSpawnable(session_.playerTemplate.path)) RegisterSpawnable(session_.playerTemplate);
    SceneObject* obj = nullptr;
    try {
        obj = &world().Instantiate(session_.playerTemplate, Vec3(0.0f), QuatIdentity());
    } catch (const std::exception& e) {
        world().log().error("Cannot make the player object '{}': {}", session_.playerTemplate.path, e.what());
        return nullptr;
    }
    if (auto* id = obj->GetComponent<NetworkIdentity>()) id->assetId = session_.playerTemplate.path;
    if (!ReplacePlayerForConnection(conn, *obj)) {
        world().DestroyImmediate(*obj);
        return nullptr;
    }
    return obj;
}

void Replication::DestroyPlayerForConnection(NetworkConnection& conn) {
    // Goes through Destroy, so the hooks run and the clients are told.
    if (SceneObject* p = conn.player_.get()) Destroy(*p);
    conn.player_.Reset();
}

// Brings a connection up to date in two passes: first a spawn for each object, then the values
// that refer to objects once more. A second call for a ready connection does nothing.
void Replication::SetClientReady(NetworkConnection& conn) {
    if (conn.ready_ || conn.closing_) return;
    conn.ready_ = true;
    if (conn.local_ || !session_.server_->active()) return;
    // A list of references is taken first; both passes use it, in net id order.
    std::vector<Ref<NetworkIdentity>> all;
    for (auto& [nid, ref] : spawned_) all.push_back(ref);
    for (auto& ref : all)
        if (NetworkIdentity* id = ref.get(); id && !id->serverOnly)
            if (WriteSpawn(session_.scratch_, *id, &conn))
                session_.Queue(conn, Channel::Reliable, session_.scratch_);
    // A reference to an object spawned after the one holding it read as none in the spawn;
    // now that the client has everything, those values go again (stored without hooks).
    for (auto& ref : all) {
        NetworkIdentity* id = ref.get();
        if (!id || id->serverOnly) continue;
        // Say object 5 refers to object 9. The client reads the spawn of 5 before 9 exists, so the
        // reference comes out empty; the State message repeats it once 9 is there. Components
        // without such values are skipped.
        std::vector<std::pair<size_t, NetworkComponent*>> withRefs;
        const auto& comps = id->networkComponents();
        for (size_t i = 0; i < comps.size(); ++i)
            if (NetworkComponent* c = comps[i].get(); c && c->netTable().objectRefBits)
                withRefs.emplace_back(i, c);
        if (withRefs.empty()) continue;
        session_.scratch_.clear();
        Writer w(session_.scratch_, &session_.resolver_, &session_.limits);
        w.U8(static_cast<uint8_t>(MsgKind::State));
        w.VarU(id->netId_);
        w.U8(static_cast<uint8_t>(withRefs.size()));
        for (auto& [index, c] : withRefs) {
            // Each entry is the component's index, a mask of the values that follow, then the
            // values. The index is the position in the full component list, not in withRefs.
            w.U8(static_cast<uint8_t>(index));
            w.VarU(c->netTable().objectRefBits);
            c->WriteSyncVars(w, c->netTable().objectRefBits);
        }
        if (!w.overLimit()) session_.Queue(conn, Channel::Reliable, session_.scratch_);
    }
}

void Replication::ForgetOwner(int connectionId) {
    for (auto& [nid, ref] : spawned_)
        if (NetworkIdentity* id = ref.get(); id && id->ownerConnection_ == connectionId) {
            // The objects outlive their owner: they stay spawned, and the server can hand them to
            // another connection.
            id->ownerConnection_ = -1;
            RefreshLocalFlags(*id);
        }
}

// Takes the objects off the network but leaves them in the world, and sends nothing. Clearing
// session_ also makes StartPendingClients pass over any that still wait for their client start.
void Replication::ReleaseServerObjects() {
    for (auto& [nid, ref] : spawned_) {
        if (NetworkIdentity* id = ref.get()) {
            id->session_ = nullptr;
            id->netId_ = 0;
            id->isServer_ = id->isClient_ = id->owned_ = id->player_ = false;
            id->ownerConnection_ = -1;
            id->started_ = false;
        }
    }
    spawned_.clear();
    ForgetDirty();
}

void Replication::ReleaseClientObjects(bool destroyObjects) {
    std::map<uint32_t, Ref<NetworkIdentity>> objects;
    // The map is emptied before anything is destroyed, so the loop walks a local copy that changes
    // to spawned_ cannot disturb.
    objects.swap(spawned_);
    for (auto& [nid, ref] : objects) {
        NetworkIdentity* id = ref.get();
        if (!id) continue;
        id->session_ = nullptr;
        id->netId_ = 0;
        id->isClient_ = id->owned_ = id->player_ = false;
        id->started_ = false;
        // Scene objects belong to the loaded scene and stay; only objects made from templates are
        // destroyed.
        if (destroyObjects && !id->isSceneObject()) world().Destroy(id->object());
    }
}

// ---- changed values --------------------------------------------------------------------

void Replication::ForgetDirty() {
    // queued_ marks a component as being in dirty_, so it has to be cleared together with the
    // list.
    for (auto& ref : dirty_)
        if (NetworkComponent* c = ref.get()) c->queued_ = false;
    dirty_.clear();
}

// Sends the changed values in two passes. The first sorts the queued components into those to
// drop, those to keep for later and those due now; the second writes one Update per object and
// clears what was due.
void Replication::SynchroniseDirty() {
    StartPendingClients();
    // Without a ready remote client nothing is written, but the changes are still cleared below. A
    // client that joins later gets the current values in its spawns.
    bool anyRemote = false;
    for (auto& [cid, conn] : session_.server_->all())
        if (!conn->local_ && conn->ready_ && !conn->closing_) anyRemote = true;
    const double now = world().clock().realtimeSinceStartup();
    due_.clear();
    dirtyKept_.clear();
    for (auto& ref : dirty_) {
        NetworkComponent* c = ref.get();
        if (!c) continue;
        NetworkIdentity* id = c->identity();
        if (!(c->dirty_ & AllBits(c->netTable().syncs.size())) || !id || id->session_ != &session_ ||
            !id->netId_) {
            c->queued_ = false;
            c->ClearAllDirtyBits();
            continue;
        }
        // With an interval of 0.1 s and a last update at 2.00, a change seen at 2.05 waits. It
        // keeps its dirty bits and queued_, so further changes before its turn join the same
        // update.
        if (c->syncInterval > 0 && now - c->lastSync_ < c->syncInterval) {
            dirtyKept_.push_back(ref);  // its turn comes later, with whatever value it has then
            continue;
        }
        const auto& comps = id->networkComponents();
        // Messages name a component by its position, so the stored index must still lead to this
        // very component. Otherwise the values would be applied to a different one.
        int index = c->netIndex_;
        if (index < 0 || static_cast<size_t>(index) >= comps.size() ||
            comps[static_cast<size_t>(index)].get() != c) {
            c->queued_ = false;  // no longer part of its object's network set
            c->ClearAllDirtyBits();
            continue;
        }
        // Holds a plain pointer, so the entry is meant for this call only; due_ is emptied at the
        // start of the next.
        due_.push_back({id->netId_, index, c});
    }
    dirty_.swap(dirtyKept_);
    // By object and component: one update per object, objects in the order they were spawned.
    std::sort(due_.begin(), due_.end(), [](const DueUpdate& a, const DueUpdate& b) {
        return a.netId != b.netId ? a.netId < b.netId : a.index < b.index;
    });
    std::vector<uint8_t>& msg = session_.scratch_;
    for (size_t first = 0; first < due_.size();) {
        size_t last = first;
        while (last < due_.size() && due_[last].netId == due_[first].netId) ++last;
        NetworkIdentity* id = due_[first].comp->identity();
        const bool send = anyRemote && id && !id->serverOnly;
        if (send) {
            msg.clear();
            Writer w(msg, &session_.resolver_, &session_.limits);
            w.U8(static_cast<uint8_t>(MsgKind::Update));
            w.VarU(due_[first].netId);
            w.U8(static_cast<uint8_t>(last - first));
            for (size_t i = first; i < last; ++i) {
                NetworkComponent* c = due_[i].comp;
                // One bit for each synchronised value: if values 0 and 2 changed, the mask is 5
                // and just those two follow.
                const uint64_t bits = c->dirty_ & AllBits(c->netTable().syncs.size());
                w.U8(static_cast<uint8_t>(due_[i].index));
                w.VarU(bits);
                c->WriteSyncVars(w, bits);
            }
            // One value over the limits holds back the whole object's update. Its bits are cleared
            // below all the same, so the error is not repeated each frame for the same change.
            if (w.overLimit()) {
                world().log().error(
                    "Changes of '{}' are not sent: a synchronised value is over the wire limits",
                    id->object().name());
            } else {
                // Nothing in an update depends on the recipient, so unlike a spawn it is written
                // once and queued for each remote client.
                for (auto& [cid, conn] : session_.server_->all())
                    if (!conn->local_ && conn->ready_) session_.Queue(*conn, Channel::Reliable, msg);
            }
        }
        // Done whether or not the update was sent. Clearing queued_ lets the component be queued
        // again, and lastSync_ starts its next interval.
        for (size_t i = first; i < last; ++i) {
            NetworkComponent* c = due_[i].comp;
            c->ClearAllDirtyBits();
            c->queued_ = false;
            c->lastSync_ = now;
        }
        first = last;
    }
}

}  // namespace vantor::net
