// The client side of the session: joining a server and applying what it sends.
#include "net/network_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "net/session_internal.h"

namespace vantor::net {

using namespace detail;

// ---- client side -----------------------------------------------------------------------

void NetworkSession::ClientReceive() {
    events_.clear();
    clientTransport_->Poll(events_);
    // Handlers may stop the client (and its transport): walk a list of our own, and hand its
    // storage back for the next frame.
    std::vector<TransportEvent> events;
    events.swap(events_);
    struct GiveBack {
        std::vector<TransportEvent>& from;
        std::vector<TransportEvent>& to;
        ~GiveBack() {
            if (to.empty()) {
                from.clear();
                to.swap(from);
            }
        }
    } giveBack{events, events_};
    for (auto& ev : events) {
        NetworkConnection* conn = client_.get();
        if (!conn) return;
        switch (ev.kind) {
            case TransportEvent::Kind::Connected: {
                scratch_.clear();
                Writer w(scratch_);
                w.U8(static_cast<uint8_t>(MsgKind::Hello));
                w.U32(kProtocolMagic);
                w.U16(protocolVersion);
                const std::vector<NetTypeFingerprint> kinds = NetworkedTypeFingerprints();
                w.VarU(kinds.size());
                for (const auto& k : kinds) {
                    w.String(k.name);
                    w.U64(k.hash);
                }
                Queue(*conn, Channel::Reliable, scratch_);
                break;
            }
            case TransportEvent::Kind::Disconnected:
                if (conn->welcomed_) {
                    world().log().info("Disconnected from the server: {}", ev.reason);
                    OnClientDisconnect(*conn);
                } else {
                    lastError_ = conn->refused_.empty() ? ev.reason : conn->refused_;
                    OnClientError(lastError_);
                    StopClient();
                }
                break;
            case TransportEvent::Kind::Data:
                HandlePacket(*conn, ev.channel, ev.data, false);
                break;
        }
    }
}

void NetworkSession::ClientMessage(Channel, Reader& r, MsgKind kind) {
    if (kind == MsgKind::Welcome) {
        ClientWelcome(r);
        return;
    }
    if (kind == MsgKind::Refuse) {
        std::string reason;
        if (!r.String(reason)) return;
        client_->refused_ = reason;
        lastError_ = reason;
        if (client_->welcomed_) world().log().error("The server closed the connection: {}", reason);
        else world().log().error("Connection refused by the server: {}", reason);
        OnClientError(reason);
        StopClient();
        return;
    }
    if (!client_->welcomed_) {
        r.Fail("message before welcome");
        return;
    }
    switch (kind) {
        case MsgKind::Spawn:
            ClientSpawn(r);
            break;
        case MsgKind::Update:
            ClientUpdate(r, true);
            break;
        case MsgKind::State:
            ClientUpdate(r, false);
            break;
        case MsgKind::Destroy:
            ClientDestroy(r);
            break;
        case MsgKind::Call:
        case MsgKind::CallAgain:
            ClientCall(r, kind == MsgKind::CallAgain);
            break;
        case MsgKind::Owner:
            ClientOwner(r);
            break;
        case MsgKind::Ping:
        case MsgKind::Pong:
            HandlePing(*client_, r, kind == MsgKind::Pong);
            break;
        default:
            r.Fail("not a server message");
            break;
    }
}

void NetworkSession::ClientWelcome(Reader& r) {
    uint16_t version = 0;
    uint32_t cid = 0;
    std::string scene;
    if (!r.U16(version) || !r.VarU32(cid) || !r.String(scene)) return;
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    if (client_->welcomed_) {
        r.Fail("welcome twice");
        return;
    }
    if (version != protocolVersion) {
        lastError_ = "protocol version mismatch: the server speaks version " + std::to_string(version) +
                     ", this client speaks version " + std::to_string(protocolVersion);
        world().log().error("{}", lastError_);
        OnClientError(lastError_);
        StopClient();
        return;
    }
    client_->id_ = static_cast<int>(cid);
    client_->welcomed_ = true;
    sessionScene = scene;
    if (scene.empty()) {
        FinishClientJoin();
        return;
    }
    if (!world().templates().SceneExists(scene)) {
        lastError_ = "the server's scene '" + scene + "' is not known here";
        OnClientError(lastError_);
        StopClient();
        return;
    }
    clientSceneWait_ = true;
    if (!LoadSessionScene()) {
        OnClientError(lastError_);
        StopClient();
    }
}

void NetworkSession::FinishClientJoin() {
    clientSceneWait_ = false;
    NetworkConnection* conn = client_.get();
    if (!conn) return;
    PrepareSceneObjectsOnClient();
    world().log().info("Connected to {} as connection {}", conn->address_, conn->id_);
    OnClientConnect(*conn);
    if (client_.get() != conn) return;
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Ready));
    Queue(*conn, Channel::Reliable, scratch_);
    conn->ready_ = true;
}

void NetworkSession::ClientSpawn(Reader& r) {
    uint32_t nid = 0, templateId = 0, sceneIndex = 0;
    uint8_t flags = 0;
    if (!r.VarU32(nid) || !r.U8(flags)) return;
    if (nid == 0 || spawned_.count(nid)) {
        r.Fail(nid == 0 ? "net id 0" : "net id spawned twice");
        return;
    }
    if (flags & ~(kFlagOwned | kFlagPlayer | kFlagSceneObject)) {
        r.Fail("bad spawn flags");
        return;
    }
    bool scene = flags & kFlagSceneObject;
    if (scene ? !r.VarU32(sceneIndex) : !r.U32(templateId)) return;
    Vec3 pos;
    Quat rot;
    if (!ReadValue(r, pos) || !ReadValue(r, rot)) return;

    NetworkIdentity* id = nullptr;
    if (scene) {
        if (sceneIndex >= clientSceneObjects_.size() || !clientSceneObjects_[sceneIndex] ||
            clientSceneObjects_[sceneIndex]->isSpawned()) {
            r.Fail("bad scene object index");
            return;
        }
        id = clientSceneObjects_[sceneIndex].get();
    } else {
        auto it = templatePaths_.find(templateId);
        if (it == templatePaths_.end()) {
            world().log().error("Spawn with unknown template id {}: register the template as spawnable on every peer",
                                templateId);
            r.Fail("unknown template id");
            return;
        }
        SceneObject* obj = nullptr;
        try {
            obj = &world().Instantiate(TemplateRef{it->second}, pos, rot);
        } catch (const std::exception& e) {
            world().log().error("Cannot make '{}': {}", it->second, e.what());
            r.Skip(r.remaining());
            return;
        }
        id = obj->GetComponent<NetworkIdentity>();
        if (!id) {
            world().log().error("Spawned template '{}' has no NetworkIdentity", it->second);
            world().DestroyImmediate(*obj);
            r.Skip(r.remaining());
            return;
        }
        id->assetId = it->second;
    }
    id->object().transform().SetPositionAndRotation(pos, rot);
    id->CollectComponents();
    const auto& comps = id->networkComponents();
    uint8_t count = 0;
    bool ok = r.U8(count);
    if (ok && count != comps.size()) ok = r.Fail("component count differs");
    for (size_t i = 0; ok && i < comps.size(); ++i) {
        uint8_t n = 0;
        if (!r.U8(n)) {
            ok = false;
            break;
        }
        if (n == 0xff) continue;
        NetworkComponent* c = comps[i].get();
        if (!c || n != c->netTable().syncs.size()) {
            ok = r.Fail("synchronised value count differs");
            break;
        }
        ok = c->ReadSyncVars(r, AllBits(n), false);
    }
    if (ok && !r.atEnd()) ok = r.Fail("trailing bytes");
    if (!ok) {
        if (!scene) world().DestroyImmediate(id->object());
        return;
    }
    id->netId_ = nid;
    id->session_ = this;
    id->isServer_ = false;
    id->isClient_ = true;
    id->owned_ = flags & kFlagOwned;
    id->player_ = (flags & kFlagPlayer) && id->owned_;
    spawned_[nid] = Ref<NetworkIdentity>(id);
    for (auto& c : comps)
        if (c) c->ClearAllDirtyBits();
    if (id->player_) client_->player_.Reset(&id->object());
    if (scene && id->wasActive_) id->object().SetActive(true);
    StartOnClient(*id, false, false);
}

void NetworkSession::StartOnClient(NetworkIdentity& id, bool wasLocalPlayer, bool wasOwned) {
    Ref<NetworkIdentity> keep(&id);
    if (!id.started_) {
        id.started_ = true;
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartClient(); });
    }
    if (keep && !wasOwned && id.owned_) ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartAuthority(); });
    if (keep && !wasLocalPlayer && id.isLocalPlayer())
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartLocalPlayer(); });
}

void NetworkSession::ClientUpdate(Reader& r, bool useHooks) {
    uint32_t nid = 0;
    if (!r.VarU32(nid)) return;
    NetworkIdentity* id = FindIdentity(nid);
    if (!id) {
        r.Skip(r.remaining());  // destroyed here already
        return;
    }
    Ref<NetworkIdentity> keep(id);
    uint8_t count = 0;
    if (!r.U8(count)) return;
    for (uint8_t i = 0; i < count && keep; ++i) {
        uint8_t index = 0;
        uint64_t bits = 0;
        if (!r.U8(index) || !r.VarU(bits)) return;
        const auto& comps = id->networkComponents();
        NetworkComponent* c = index < comps.size() ? comps[index].get() : nullptr;
        if (!c) {
            r.Fail("bad component index");
            return;
        }
        if (bits == 0) {
            r.Fail("empty change bits");
            return;
        }
        if (!c->ReadSyncVars(r, bits, useHooks)) return;
    }
    if (keep && !r.atEnd()) r.Fail("trailing bytes");
    else r.Skip(r.remaining());
}

void NetworkSession::ClientDestroy(Reader& r) {
    uint32_t nid = 0;
    if (!r.VarU32(nid)) return;
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    NetworkIdentity* id = FindIdentity(nid);
    if (!id) return;  // already gone here
    Ref<NetworkIdentity> keep(id);
    ForEachComponent(*id, [&](NetworkComponent& c) { c.OnNetworkDestroy(); });
    if (!keep) return;
    spawned_.erase(nid);
    id->session_ = nullptr;
    world().Destroy(id->object());
}

void NetworkSession::ClientCall(Reader& r, bool again) {
    NetworkConnection::CallTarget target;
    if (!ReadCallTarget(r, again, target)) return;
    const uint32_t nid = target.netId;
    const uint8_t compIndex = target.component, callId = target.call;
    NetworkIdentity* id = FindIdentity(nid);
    if (!id) {
        r.Skip(r.remaining());
        return;
    }
    NetworkComponent* comp = nullptr;
    const CallEntry* found = FindCallTarget(*id, compIndex, callId, r, comp);
    if (!found) return;
    const CallEntry& entry = *found;
    if (entry.kind == CallKind::Command) {
        r.Fail("a command sent to a client");
        return;
    }
    entry.invoke(comp, r);
}

void NetworkSession::ClientOwner(Reader& r) {
    uint32_t nid = 0;
    uint8_t flags = 0;
    if (!r.VarU32(nid) || !r.U8(flags)) return;
    if (!r.atEnd() || (flags & ~(kFlagOwned | kFlagPlayer))) {
        r.Fail("bad owner message");
        return;
    }
    NetworkIdentity* id = FindIdentity(nid);
    if (!id) return;
    bool wasLocal = id->isLocalPlayer(), wasOwned = id->owned_;
    id->owned_ = flags & kFlagOwned;
    id->player_ = (flags & kFlagPlayer) && id->owned_;
    if (id->player_) client_->player_.Reset(&id->object());
    else if (client_->player_.get() == &id->object()) client_->player_.Reset();
    StartOnClient(*id, wasLocal, wasOwned);
}

void NetworkSession::PrepareSceneObjectsOnClient() {
    std::vector<NetworkIdentity*> ids;
    CollectSceneIdentities(ids);
    clientSceneObjects_.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
        NetworkIdentity* id = ids[i];
        id->sceneIndex_ = static_cast<int>(i);
        if (id->serverOnly) {
            clientSceneObjects_.emplace_back(nullptr);
            world().Destroy(id->object());
            continue;
        }
        clientSceneObjects_.emplace_back(id);
        // Held back until the server's state for it arrives.
        id->wasActive_ = id->object().activeSelf();
        id->object().SetActive(false);
    }
}

}  // namespace vantor::net
