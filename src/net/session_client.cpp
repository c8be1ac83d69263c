// The client side of the session: joining a server and applying what it sends.
#include "net/session_client.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "net/session_internal.h"
#include "net/session_replication.h"

namespace vantor::net {

using namespace detail;

// Starts a join with a fresh connection record, replacing whatever conn_ held, so no welcome,
// refusal or player state carries over. The join then runs in order: Hello when the transport
// connects, Welcome with the scene to load, FinishJoin, and Ready, after which the server sends
// the world.
NetworkConnection& SessionClient::Open(const std::string& address, double now) {
    conn_ = std::make_unique<NetworkConnection>();
    conn_->transportId_ = 0;
    conn_->address_ = address;
    conn_->connectedAt_ = now;
    active_ = true;
    return *conn_;
}

// Hands the connection to the caller and leaves conn_ null. Receive and FinishJoin test that
// pointer to learn that the client has stopped. A second call returns null and changes nothing.
std::unique_ptr<NetworkConnection> SessionClient::Close() {
    if (!conn_) return nullptr;
    active_ = false;
    sceneWait_ = false;
    return std::move(conn_);
}

void SessionClient::Receive() {
    NetworkSession& s = session_;
    s.events_.clear();
    s.clientTransport_->Poll(s.events_);
    // Handlers may stop the client (and its transport): walk a list of our own, and hand its
    // storage back for the next frame.
    std::vector<TransportEvent> events;
    events.swap(s.events_);
    // Runs on every way out of the loop, the early return included. If events_ was refilled
    // meanwhile, it is left alone and the local buffer is simply freed.
    struct GiveBack {
        std::vector<TransportEvent>& from;
        std::vector<TransportEvent>& to;
        ~GiveBack() {
            if (to.empty()) {
                from.clear();
                to.swap(from);
            }
        }
    } giveBack{events, s.events_};
    for (auto& ev : events) {
        // Read again for each event, because handling the previous one may have closed the client.
        // The rest of the batch is then dropped.
        NetworkConnection* conn = conn_.get();
        if (!conn) return;
        switch (ev.kind) {
            case TransportEvent::Kind::Connected: {
                // scratch_ belongs to the session and is shared between messages, so it is cleared
                // before each one is built.
                s.scratch_.clear();
                Writer w(s.scratch_);
                w.U8(static_cast<uint8_t>(MsgKind::Hello));
                w.U32(kProtocolMagic);
                w.U16(s.protocolVersion);
                const std::vector<NetTypeFingerprint> kinds = NetworkedTypeFingerprints();
                w.VarU(kinds.size());
                for (const auto& k : kinds) {
                    w.String(k.name);
                    w.U64(k.hash);
                }
                s.Queue(*conn, Channel::Reliable, s.scratch_);
                break;
            }
            case TransportEvent::Kind::Disconnected:
                if (ev.reason == kPeerLeft) ev.reason = "the server closed the connection";
                // After the welcome this is a lost session and goes to OnClientDisconnect. Before
                // it, the join itself failed: that is an error, and the server's refusal text, if
                // one came, is preferred to the transport's reason.
                if (conn->welcomed_) {
                    s.lastDrop_ = ev.reason;
                    world().log().info("Disconnected from the server: {}", ev.reason);
                    s.OnClientDisconnect(*conn);
                } else {
                    s.lastError_ = conn->refused_.empty() ? ev.reason : conn->refused_;
                    s.OnClientError(s.lastError_);
                    s.StopClient();
                }
                break;
            case TransportEvent::Kind::Data:
                s.HandlePacket(*conn, ev.channel, ev.bytes(), false);
                break;
        }
    }
}

// Welcome and Refuse are handled first because they are the only kinds accepted before the
// connection is welcomed. Handlers may stop the client, so conn_ can be null once a branch has
// run.
void SessionClient::Message(Channel, Reader& r, MsgKind kind) {
    NetworkSession& s = session_;
    if (kind == MsgKind::Welcome) {
        Welcome(r);
        return;
    }
    if (kind == MsgKind::Refuse) {
        std::string reason;
        if (!r.String(reason)) return;
        conn_->refused_ = reason;
        s.lastError_ = reason;
        if (conn_->welcomed_)
            world().log().error("The server closed the connection: {}", reason);
        else
            world().log().error("Connection refused by the server: {}", reason);
        s.OnClientError(reason);
        s.StopClient();
        return;
    }
    if (!conn_->welcomed_) {
        r.Fail("message before welcome");
        return;
    }
    switch (kind) {
        case MsgKind::Spawn:
            Spawn(r);
            break;
        case MsgKind::Update:
            // The flag decides whether change hooks run: Update runs them, State stores the values
            // silently.
            Update(r, true);
            break;
        case MsgKind::State:
            Update(r, false);
            break;
        case MsgKind::Destroy:
            Destroy(r);
            break;
        case MsgKind::Call:
        case MsgKind::CallAgain:
            Call(r, kind == MsgKind::CallAgain);
            break;
        case MsgKind::Owner:
            Owner(r);
            break;
        case MsgKind::Ping:
        case MsgKind::Pong:
            s.HandlePing(*conn_, r, kind == MsgKind::Pong);
            break;
        // Hello and Ready end up here too, since they only travel from client to server.
        default:
            r.Fail("not a server message");
            break;
    }
}

// Reads and checks the whole message before storing any of it, so a malformed or repeated welcome
// leaves the connection as it was.
void SessionClient::Welcome(Reader& r) {
    NetworkSession& s = session_;
    uint16_t version = 0;
    uint32_t cid = 0;
    std::string scene;
    if (!r.U16(version) || !r.VarU32(cid) || !r.String(scene)) return;
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    if (conn_->welcomed_) {
        r.Fail("welcome twice");
        return;
    }
    if (version != s.protocolVersion) {
        s.lastError_ = "protocol version mismatch: the server speaks version " + std::to_string(version) +
                       ", this client speaks version " + std::to_string(s.protocolVersion);
        world().log().error("{}", s.lastError_);
        s.OnClientError(s.lastError_);
        s.StopClient();
        return;
    }
    conn_->id_ = static_cast<int>(cid);
    // From here Message lets world messages through, even if the scene is still loading.
    conn_->welcomed_ = true;
    s.sessionScene = scene;
    if (scene.empty()) {
        FinishJoin();
        return;
    }
    if (!world().templates().SceneExists(scene)) {
        s.lastError_ = "the server's scene '" + scene + "' is not known here";
        s.OnClientError(s.lastError_);
        s.StopClient();
        return;
    }
    // Raised before the load begins; FinishJoin and Close lower it.
    sceneWait_ = true;
    if (!s.LoadSessionScene()) {
        s.OnClientError(s.lastError_);
        s.StopClient();
    }
}

// The scene objects must be indexed and hidden before Ready is queued, because the server answers
// Ready with spawns that refer to them by index.
void SessionClient::FinishJoin() {
    NetworkSession& s = session_;
    sceneWait_ = false;
    NetworkConnection* conn = conn_.get();
    if (!conn) return;
    PrepareSceneObjects();
    world().log().info("Connected to {} as connection {}", conn->address_, conn->id_);
    s.OnClientConnect(*conn);
    // OnClientConnect may have stopped the client, and conn would then dangle. Comparing pointers
    // avoids touching it.
    if (conn_.get() != conn) return;
    s.scratch_.clear();
    Writer w(s.scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Ready));
    s.Queue(*conn, Channel::Reliable, s.scratch_);
    conn->ready_ = true;
}

// Checks the head, finds or makes the object, reads its initial state, and only then registers it
// and runs callbacks. A failure on the way therefore never leaves a half-read object under a net
// id.
void SessionClient::Spawn(Reader& r) {
    NetworkSession& s = session_;
    Replication& objects = *s.replication_;
    uint32_t nid = 0, templateId = 0, sceneIndex = 0;
    uint8_t flags = 0;
    if (!r.VarU32(nid) || !r.U8(flags)) return;
    if (nid == 0 || objects.Spawned(nid)) {
        r.Fail(nid == 0 ? "net id 0" : "net id spawned twice");
        return;
    }
    // The three known flags add up to 7, so 5 (an owned scene object) passes and 8 is rejected.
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
        // A null entry stands for a server-only object, which has no counterpart here to spawn.
        if (sceneIndex >= sceneObjects_.size() || !sceneObjects_[sceneIndex] ||
            sceneObjects_[sceneIndex]->isSpawned()) {
            r.Fail("bad scene object index");
            return;
        }
        id = sceneObjects_[sceneIndex].get();
    } else {
        const std::string* path = objects.TemplatePath(templateId);
        if (!path) {
            world().log().error(
                "Spawn with unknown template id {}: register the template as spawnable on every peer",
                templateId);
            r.Fail("unknown template id");
            return;
        }
        SceneObject* obj = nullptr;
        try {
            obj = &world().Instantiate(TemplateRef{*path}, pos, rot);
        } catch (const std::exception& e) {
            world().log().error("Cannot make '{}': {}", *path, e.what());
            // Skipped rather than failed, because the trouble is local and not in the message. The
            // id stays unregistered, so later updates and calls for it are skipped as well.
            r.Skip(r.remaining());
            return;
        }
        id = obj->GetComponent<NetworkIdentity>();
        if (!id) {
            world().log().error("Spawned template '{}' has no NetworkIdentity", *path);
            world().DestroyImmediate(*obj);
            r.Skip(r.remaining());
            return;
        }
        id->assetId = *path;
    }
    // Instantiate already placed a template copy, but a scene object gets the server's pose only
    // here.
    id->object().transform().SetPositionAndRotation(pos, rot);
    id->CollectComponents();
    const auto& comps = id->networkComponents();
    uint8_t count = 0;
    bool ok = r.U8(count);
    // Components are matched purely by position, so the lists on both peers must have equal
    // length.
    if (ok && count != comps.size()) ok = r.Fail("component count differs");
    for (size_t i = 0; ok && i < comps.size(); ++i) {
        uint8_t n = 0;
        if (!r.U8(n)) {
            ok = false;
            break;
        }
        // 0xff marks a component without state in this message; no values follow it. With three
        // components the bytes might be 2, two values, 0xff, 1, one value.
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
        // A template copy was made for this message and goes with it. A scene object belongs to
        // the scene and stays, still hidden.
        if (!scene) world().DestroyImmediate(id->object());
        return;
    }
    id->netId_ = nid;
    id->session_ = &s;
    id->isServer_ = false;
    id->isClient_ = true;
    id->owned_ = flags & kFlagOwned;
    // Player counts only together with owned: flags 3 set both, flags 2 alone set neither.
    id->player_ = (flags & kFlagPlayer) && id->owned_;
    objects.Add(nid, *id);
    for (auto& c : comps)
        if (c) c->ClearAllDirtyBits();
    if (id->player_) conn_->player_.Reset(&id->object());
    // An object that was inactive in the scene before PrepareSceneObjects hid it stays inactive.
    if (scene && id->wasActive_) id->object().SetActive(true);
    StartOnClient(*id, false, false);
}

// Runs the start callbacks for whatever is new compared with the earlier state passed in. Spawn
// passes false twice, so all that apply run. An Owner message with flags 3 for a started, unowned
// object skips OnStartClient and runs OnStartAuthority, then OnStartLocalPlayer. Losing ownership
// triggers nothing here.
void SessionClient::StartOnClient(NetworkIdentity& id, bool wasLocalPlayer, bool wasOwned) {
    // Turns null if a callback destroys the object; testing it first keeps the later conditions
    // from reading a dead id.
    Ref<NetworkIdentity> keep(&id);
    if (!id.started_) {
        id.started_ = true;
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartClient(); });
    }
    if (keep && !wasOwned && id.owned_)
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartAuthority(); });
    if (keep && !wasLocalPlayer && id.isLocalPlayer())
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartLocalPlayer(); });
}

void SessionClient::Update(Reader& r, bool useHooks) {
    uint32_t nid = 0;
    if (!r.VarU32(nid)) return;
    NetworkIdentity* id = session_.replication_->Find(nid);
    if (!id) {
        r.Skip(r.remaining());  // destroyed here already
        return;
    }
    Ref<NetworkIdentity> keep(id);
    uint8_t count = 0;
    if (!r.U8(count)) return;
    // A hook may destroy the object, so keep is tested before each round and the component list is
    // fetched anew.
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
    // Leftover bytes are an error only while the object lives. If a hook destroyed it, the unread
    // components are expected and skipped.
    if (keep && !r.atEnd())
        r.Fail("trailing bytes");
    else
        r.Skip(r.remaining());
}

void SessionClient::Destroy(Reader& r) {
    Replication& objects = *session_.replication_;
    uint32_t nid = 0;
    if (!r.VarU32(nid)) return;
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    NetworkIdentity* id = objects.Find(nid);
    if (!id) return;  // already gone here
    Ref<NetworkIdentity> keep(id);
    // Callbacks run while the object is still registered and tied to its session, so they can
    // still use both. One of them may destroy the object, hence the check that follows.
    ForEachComponent(*id, [&](NetworkComponent& c) { c.OnNetworkDestroy(); });
    if (!keep) return;
    objects.Remove(nid);
    id->session_ = nullptr;
    world().Destroy(id->object());
}

// For a repeat, the target comes from the packet's last Call and the message holds arguments only.
// An object that is already gone is normal, so its call is skipped without an error.
void SessionClient::Call(Reader& r, bool again) {
    NetworkConnection::CallTarget target;
    if (!session_.ReadCallTarget(r, again, target)) return;
    const uint32_t nid = target.netId();
    const uint8_t compIndex = target.component(), callId = target.call();
    NetworkIdentity* id = session_.replication_->Find(nid);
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
    // The handler reads its own arguments from r. It may destroy the object, so nothing here uses
    // id or comp afterwards.
    entry.invoke(comp, r);
}

void SessionClient::Owner(Reader& r) {
    uint32_t nid = 0;
    uint8_t flags = 0;
    if (!r.VarU32(nid) || !r.U8(flags)) return;
    // Only 1 and 2 are valid here; the scene flag (4) belongs to Spawn and is rejected.
    if (!r.atEnd() || (flags & ~(kFlagOwned | kFlagPlayer))) {
        r.Fail("bad owner message");
        return;
    }
    NetworkIdentity* id = session_.replication_->Find(nid);
    if (!id) return;
    // Saved before the overwrite, so that StartOnClient can tell what was gained.
    bool wasLocal = id->isLocalPlayer(), wasOwned = id->owned_;
    id->owned_ = flags & kFlagOwned;
    id->player_ = (flags & kFlagPlayer) && id->owned_;
    // The reference is cleared only if it still points at this object. If the player moves from A
    // to B and B's message arrives first, A's later message leaves B in place.
    if (id->player_)
        conn_->player_.Reset(&id->object());
    else if (conn_->player_.get() == &id->object())
        conn_->player_.Reset();
    StartOnClient(*id, wasLocal, wasOwned);
}

void SessionClient::PrepareSceneObjects() {
    std::vector<NetworkIdentity*> ids;
    session_.CollectSceneIdentities(ids);
    sceneObjects_.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
        NetworkIdentity* id = ids[i];
        id->sceneIndex_ = static_cast<int>(i);
        if (id->serverOnly) {
            // The empty entry keeps later indexes aligned with the server's: for a, server-only b,
            // c, the index of c must remain 2.
            sceneObjects_.emplace_back(nullptr);
            world().Destroy(id->object());
            continue;
        }
        sceneObjects_.emplace_back(id);
        // Held back until the server's state for it arrives.
        id->wasActive_ = id->object().activeSelf();
        // Must come after wasActive_ is saved, or Spawn would never turn the object back on.
        id->object().SetActive(false);
    }
}

}  // namespace vantor::net
