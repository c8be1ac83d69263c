// What the session does with each message, on the server and on the client, and how calls leave.
#include "net/network_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "net/session_internal.h"

namespace vantor::net {

using namespace detail;

namespace {
// The component and call a message names; null, with the reader marked malformed, when either
// index is out of range.
const CallEntry* FindCallTarget(NetworkIdentity& id, uint8_t compIndex, uint8_t callId, Reader& r,
                                NetworkComponent*& comp) {
    const auto& comps = id.networkComponents();
    comp = compIndex < comps.size() ? comps[compIndex].get() : nullptr;
    // An index within range can still give null here, when the component in that slot is gone.
    // Both cases fail the reader, so HandlePacket counts the message as malformed.
    if (!comp) {
        r.Fail("bad component index");
        return nullptr;
    }
    const auto& table = comp->netTable();
    if (callId >= table.calls.size()) {
        r.Fail("bad call id");
        return nullptr;
    }
    return table.calls[callId];
}
}  // namespace

// ---- server side ---------------------------------------------------------------------

void NetworkSession::ServerReceive() {
    events_.clear();
    serverTransport_->Poll(events_);
    // Taken before the events are handled. A connection accepted below gets its own, later or
    // equal connectedAt_, so the timeout check at the end sees an age of zero or less for it.
    double now = world().clock().realtimeSinceStartup();
    for (auto& ev : events_) {
        // Handlers called for the event before may have stopped the server, which leaves server_
        // null; the remaining events then have nowhere to go.
        if (!server_) return;
        if (ev.kind == TransportEvent::Kind::Connected) {
            ServerConnected(ev.connection);
            continue;
        }
        if (ev.kind == TransportEvent::Kind::Disconnected && ev.connection < 0) {
            // The listening side itself is gone (a relay link closing): nobody can reach this server.
            lastError_ = ev.reason.empty() ? "the server's transport closed" : ev.reason;
            world().log().error("Server transport closed: {}", lastError_);
            StopServer();
            return;
        }
        // Transport ids and session connection ids are separate numbers, and byTransport links
        // them. An event for a transport id with no entry, or for a connection already closing, is
        // ignored, so a refused client's later messages have no effect.
        auto it = server_->byTransport.find(ev.connection);
        if (it == server_->byTransport.end()) continue;
        NetworkConnection* conn = FindConnection(it->second);
        if (!conn || conn->closing_) continue;
        if (ev.kind == TransportEvent::Kind::Disconnected) {
            ServerDisconnected(*conn);
            continue;
        }
        HandlePacket(*conn, ev.channel, ev.data, true);
    }
    if (!server_) return;
    // Late connections are gathered first and closed in a second loop, because closing one may
    // change the map being walked here.
    std::vector<NetworkConnection*> late;
    for (auto& [cid, conn] : server_->connections) {
        // A client that has asked to be ready but is held up by the server's own scene load is not
        // late, hence the readyRequested_ test.
        if (conn->local_ || conn->closing_ || conn->ready_ || conn->readyRequested_) continue;
        // Both limits count from connectedAt_, not from the welcome. With a handshake limit of 10
        // s and a join limit of 60 s, a client welcomed at 9 s has until 60 s to report ready. A
        // joinTimeout of 0 turns the second limit off.
        if (!conn->welcomed_ && now - conn->connectedAt_ > handshakeTimeout) late.push_back(conn.get());
        else if (joinTimeout > 0 && now - conn->connectedAt_ > joinTimeout) late.push_back(conn.get());
    }
    // A connection that never finishes joining would hold its slot for ever.
    for (NetworkConnection* conn : late) {
        if (!server_ || conn->closing_) continue;
        if (!conn->welcomed_) {
            world().audit().warn("{}: no hello within {} s; closed", Describe(*conn), handshakeTimeout);
            Disconnect(*conn, "no hello");
        } else {
            world().audit().warn("{}: not ready within {} s; closed", Describe(*conn), joinTimeout);
            Refuse(*conn, "did not finish joining in time");
        }
    }
    if (server_) FlushAudit();
}

// Enters the connection in both maps first and decides on admission afterwards, so a refused
// client already has an id for the logs and a queue for the reason. The connection is not welcomed
// here; that waits for its hello.
void NetworkSession::ServerConnected(ConnectionId tid) {
    auto conn = std::make_unique<NetworkConnection>();
    conn->id_ = server_->nextConnectionId++;
    conn->transportId_ = tid;
    conn->connectedAt_ = world().clock().realtimeSinceStartup();
    conn->address_ = serverTransport_->PeerAddress(tid);
    conn->rate_.Configure(messageRate, messageBurst);
    // The reference stays valid after the move below, since moving a unique_ptr hands over the
    // pointer and leaves the object where it is.
    NetworkConnection& c = *conn;
    server_->byTransport[tid] = c.id_;
    server_->connections[c.id_] = std::move(conn);
    // The new connection is already in the map, so both counts include it and the tests use
    // greater-than. With maxConnections 16, the sixteenth client gives live 16 and is let in,
    // while the seventeenth gives 17 and is refused. Closing connections do not count; a host's
    // own counts towards live but not towards sameAddress.
    int live = 0, sameAddress = 0;
    for (auto& [cid, other] : server_->connections) {
        if (other->closing_) continue;
        ++live;
        if (!c.address_.empty() && !other->local_ && other->address_ == c.address_) ++sameAddress;
    }
    world().log().info("{} from {}", Describe(c), c.address_.empty() ? std::string("an unknown address") : c.address_);
    std::string barred = admission ? admission(c.address_) : std::string();
    if (!barred.empty()) {
        ++refusedConnections_;
        Refuse(c, barred);
    } else if (live > maxConnections) {
        ++refusedConnections_;
        Refuse(c, "the server is full");
    } else if (maxConnectionsPerAddress > 0 && sameAddress > maxConnectionsPerAddress) {
        ++refusedConnections_;
        Refuse(c, "too many connections from " + c.address_);
    }
}

void NetworkSession::Refuse(NetworkConnection& conn, const std::string& reason) {
    world().log().warn("Refused {}: {}", Describe(conn), reason);
    world().audit().warn("{}: refused: {}", Describe(conn), reason);
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Refuse));
    w.String(reason);
    // Queued before Disconnect, because Queue drops messages for a connection that is already
    // closing and the client would then not learn the reason.
    Queue(conn, Channel::Reliable, scratch_);
    Disconnect(conn, reason);
}

void NetworkSession::ServerMessage(NetworkConnection& conn, Channel, Reader& r, MsgKind kind) {
    // Until the hello has been accepted, only a hello gets through. The handlers below can
    // therefore rely on a matching protocol version and component tables.
    if (!conn.welcomed_ && kind != MsgKind::Hello) {
        r.Fail("message before hello");
        return;
    }
    switch (kind) {
        case MsgKind::Hello:
            ServerHello(conn, r);
            break;
        case MsgKind::Ready:
            if (!r.atEnd()) {
                r.Fail("trailing bytes");
                return;
            }
            if (conn.ready_ || conn.readyRequested_) {
                // A second ready is well formed but out of place, so it is counted as refused
                // instead of failing the reader. The strike still brings the connection closer to
                // being closed.
                ++conn.stats_.refused;
                if (AuditNote(conn, "ready sent twice")) world().audit().warn("{}: ready sent twice", Describe(conn));
                Strike(conn, true);
                return;
            }
            // Remembered even when the server's scene is still loading. OnServerReady is then held
            // back, and the flag also keeps the join timeout from closing the waiting client.
            conn.readyRequested_ = true;
            if (!serverSceneLoading_) OnServerReady(conn);
            break;
        case MsgKind::Call:
        case MsgKind::CallAgain:
            ServerCall(conn, r, kind == MsgKind::CallAgain);
            break;
        case MsgKind::Ping:
        case MsgKind::Pong:
            HandlePing(conn, r, kind == MsgKind::Pong);
            break;
        default:
            r.Fail("not a client message");
            break;
    }
}

// Checks go from the general to the particular: magic, repetition, version, then the component
// table. A wrong magic or a repeated hello only fails the reader, while a version or table
// mismatch goes through Refuse so that the player is told why.
void NetworkSession::ServerHello(NetworkConnection& conn, Reader& r) {
    uint32_t magic = 0;
    uint16_t version = 0;
    if (!r.U32(magic) || !r.U16(version)) return;
    if (magic != kProtocolMagic) {
        r.Fail("not this game's protocol");
        return;
    }
    if (conn.welcomed_) {
        r.Fail("hello sent twice");
        return;
    }
    if (version != protocolVersion) {
        Refuse(conn, "protocol version mismatch: client speaks version " + std::to_string(version) +
                         ", server speaks version " + std::to_string(protocolVersion));
        return;
    }
    if (!CheckFingerprints(conn, r)) return;
    // The order matters from here on: the welcome is queued before OnServerConnect, so reliable
    // messages queued by that handler follow it. A client fails messages that arrive before its
    // welcome.
    conn.welcomed_ = true;
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Welcome));
    w.U16(protocolVersion);
    w.VarU(static_cast<uint64_t>(conn.id_));
    w.String(sessionScene);
    Queue(conn, Channel::Reliable, scratch_);
    OnServerConnect(conn);
}

// The hello's table of networked kinds: name and fingerprint each. Kinds only one side knows yet
// are let be (registered when first used); a kind both know with different tables is a mismatch.
bool NetworkSession::CheckFingerprints(NetworkConnection& conn, Reader& r) {
    uint32_t count = 0;
    if (!r.VarU32(count)) return false;
    // An entry takes at least nine bytes, eight for the hash and one or more for the name. With 90
    // bytes left, a count of 10 may be true and 11 cannot be, so it is rejected before the loop
    // starts.
    if (count > r.remaining() / 9) {
        r.Fail("component table count over the message");
        return false;
    }
    std::vector<std::string> differ;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        uint64_t hash = 0;
        if (!r.String(name) || !r.U64(hash)) return false;
        uint64_t here = NetworkedTypeFingerprint(name);
        // A result of 0 means the kind is not known here, which is allowed. The cap of eight
        // limits how many names go into the refusal text; it does not change the outcome, since a
        // single difference already refuses.
        if (here != 0 && here != hash && differ.size() < 8) differ.push_back(name);
    }
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return false;
    }
    if (differ.empty()) return true;
    std::string names;
    for (const auto& n : differ) names += (names.empty() ? "" : ", ") + n;
    Refuse(conn, "the networked components differ between client and server (" + names +
                     "): they are different builds of the game");
    return false;
}

bool NetworkSession::ReadCallTarget(Reader& r, bool again, NetworkConnection::CallTarget& out) {
    // A repeated call carries no header of its own and takes the target of the last full call in
    // the same packet. HandlePacket clears lastCallIn_ at the start of each packet, so a repeat at
    // the head of one fails.
    if (again) {
        if (!lastCallIn_.valid) return r.Fail("call again without a call before it");
        out = lastCallIn_;
        return true;
    }
    // Cleared before reading, so a header that breaks off half-way leaves no target for a later
    // repeat to pick up.
    lastCallIn_.valid = false;
    if (!r.VarU32(out.netId) || !r.U8(out.component) || !r.U8(out.call)) return false;
    out.valid = true;
    lastCallIn_ = out;
    return true;
}

void NetworkSession::ServerCall(NetworkConnection& conn, Reader& r, bool again) {
    NetworkConnection::CallTarget target;
    if (!ReadCallTarget(r, again, target)) return;
    const uint32_t nid = target.netId;
    const uint8_t compIndex = target.component, callId = target.call;
    NetworkIdentity* id = FindIdentity(nid);
    // A server-only object is answered like an unknown net id, so the reply does not tell the
    // client that it exists.
    if (!id || id->serverOnly) {
        r.Skip(r.remaining());
        // A command that crossed its object's destroy on the way is no fault of the client.
        if (!id && RecentlyDestroyed(nid)) {
            if (AuditNote(conn, "commands for destroyed objects"))
                world().audit().info("{}: command for destroyed net id {} dropped", Describe(conn), nid);
            return;
        }
        // The message was readable, so the reader is not failed; the refusal is counted and struck
        // here instead. Doing both would strike twice, as HandlePacket strikes for a failed
        // reader.
        ++conn.stats_.refused;
        if (AuditNote(conn, "commands for unknown net ids"))
            world().audit().warn("{}: command for unknown net id {} dropped", Describe(conn), nid);
        Strike(conn, true);
        return;
    }
    NetworkComponent* comp = nullptr;
    const CallEntry* found = FindCallTarget(*id, compIndex, callId, r, comp);
    if (!found) return;
    const CallEntry& entry = *found;
    if (entry.kind != CallKind::Command) {
        r.Fail("not a command");
        return;
    }
    // Only the owning connection may run commands on an object. The test comes after the target
    // lookup, so the log can name the command, and before invoke, so no argument is read for a
    // refused one.
    if (id->ownerConnection_ != conn.id_) {
        r.Skip(r.remaining());
        ++conn.stats_.refused;
        if (AuditNote(conn, "commands for objects it does not own")) {
            world().log().warn("Command {} for '{}' dropped: {} does not own it", entry.name, id->object().name(),
                               Describe(conn));
            world().audit().warn("{}: command {} for net id {} it does not own dropped", Describe(conn), entry.name,
                                 nid);
        }
        Strike(conn, true);
        return;
    }
    entry.invoke(comp, r);
}

// ---- client side -----------------------------------------------------------------------

void NetworkSession::ClientReceive() {
    events_.clear();
    clientTransport_->Poll(events_);
    // Handlers may stop the client (and its transport): walk a list of our own, and hand its
    // storage back for the next frame.
    std::vector<TransportEvent> events;
    events.swap(events_);
    // A destructor does the hand-back, so the early return below is covered as well. If events_
    // has been filled again by then, its content is kept and this list's storage is simply freed.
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
        // Fetched anew for each event, because the handler of the one before may have stopped the
        // client. The remaining events are then dropped.
        NetworkConnection* conn = client_.get();
        if (!conn) return;
        switch (ev.kind) {
            case TransportEvent::Kind::Connected: {
                scratch_.clear();
                // The field order is the one ServerHello and CheckFingerprints read back: magic,
                // version, number of kinds, then name and hash for each kind. A change here needs
                // the same change there.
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
                    // A reason sent by the server says more than the transport's, so refused_ is
                    // used when it is set. lastError_ is filled before the callback, which may
                    // want to read it.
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
        // Stored before OnClientError and StopClient, since either may end the connection. After
        // StopClient the reader is left alone and client_ is not touched again here.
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
            // Both kinds share one layout and differ only in whether change hooks run: Update runs
            // them, State applies the values without.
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
    // Nothing on the connection has changed up to this point, so each early return above leaves it
    // not welcomed. From here the ordinary messages pass the check in ClientMessage.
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
    // Has to precede the load, because FinishClientJoin clears the flag and a load that got there
    // straight away would otherwise find it set again afterwards.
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
    // Builds the indexed list and hides the scene's networked objects before the server hears that
    // this client is ready. Spawns for scene objects look up their index in that list.
    PrepareSceneObjectsOnClient();
    world().log().info("Connected to {} as connection {}", conn->address_, conn->id_);
    OnClientConnect(*conn);
    // The callback may have stopped the client, or started a new one in its place. In both cases
    // the ready message would belong to a connection that is no longer current.
    if (client_.get() != conn) return;
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Ready));
    Queue(*conn, Channel::Reliable, scratch_);
    conn->ready_ = true;
}

// Works in three stages: read and check the header, find or make the object, then read the
// component values. Only when the whole message has been read does the object get its net id and a
// place in spawned_, so a failure on the way leaves no half-registered object.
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
        // Three things are turned away: an index past the list, a slot that is null because the
        // object is server-only or gone, and an object that has been spawned already.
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
    // A new instance was already made at this place, but a scene object still stands where the
    // scene put it and gets the server's position here.
    id->object().transform().SetPositionAndRotation(pos, rot);
    // The values in the message are matched to components by position alone, so the list has to be
    // collected first and its length must equal the sender's.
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
        // For this value no data follows and the component keeps what it has. It is tested before
        // the count comparison, which would otherwise fail the spawn.
        if (n == 0xff) continue;
        NetworkComponent* c = comps[i].get();
        if (!c || n != c->netTable().syncs.size()) {
            ok = r.Fail("synchronised value count differs");
            break;
        }
        // A spawn carries the full set of values, so one bit is set for each: n = 3 gives binary
        // 111. Hooks stay off because this is the starting state, not a change.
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
    // The player flag counts only together with ownership: a message with kFlagPlayer but without
    // kFlagOwned gives an object that is not the player.
    id->player_ = (flags & kFlagPlayer) && id->owned_;
    spawned_[nid] = Ref<NetworkIdentity>(id);
    // The values now match the server's, so no component should start out with some of them marked
    // as changed here.
    for (auto& c : comps)
        if (c) c->ClearAllDirtyBits();
    if (id->player_) client_->player_.Reset(&id->object());
    if (scene && id->wasActive_) id->object().SetActive(true);
    StartOnClient(*id, false, false);
}

void NetworkSession::StartOnClient(NetworkIdentity& id, bool wasLocalPlayer, bool wasOwned) {
    Ref<NetworkIdentity> keep(&id);
    if (!id.started_) {
        // Set before the callbacks run, so a nested call for the same object does not start it a
        // second time.
        id.started_ = true;
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartClient(); });
    }
    // keep is tested first in both conditions: if a callback destroyed the object it is empty, and
    // id is not read any more.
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
        // Looked up again in each round, since a hook in the round before may have altered the
        // object's components.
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
    // Bytes left over are an error only while the object lives. If a hook destroyed it the loop
    // stopped early, and the unread entries are expected.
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
    // Runs before the object leaves spawned_ and loses its session, so components can still reach
    // both while they clean up.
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
    // A call may arrive after the object has gone on this side. That is no fault of the server, so
    // the message is dropped without a strike.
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
    // When the flag is taken away, player_ is cleared only if it points at this very object. A
    // message about another object thus leaves the current player in place.
    if (id->player_) client_->player_.Reset(&id->object());
    else if (client_->player_.get() == &id->object()) client_->player_.Reset();
    StartOnClient(*id, wasLocal, wasOwned);
}


// ---- calls -----------------------------------------------------------------------------

CallRoute NetworkSession::RouteCall(NetworkComponent& comp, CallKind kind, const CallKey&, CallSite& site) {
    // Decides where a call runs and, for a remote one, writes the header and hands the writer back
    // in site. The caller then writes the arguments and calls FinishCall. Nothing else may be
    // appended to the same batch in between, because the length is taken as all that follows the
    // start.
    NetworkIdentity* id = comp.identity();
    const CallEntry& e = *site.entry;
    int compIndex = comp.netIndex();
    const auto& comps = id->networkComponents();
    // The component's stored index is used only if that slot still holds it. Otherwise the list is
    // searched, and a component that is not in it cannot be addressed on the wire.
    if (compIndex < 0 || static_cast<size_t>(compIndex) >= comps.size() || comps[static_cast<size_t>(compIndex)].get() != &comp) {
        compIndex = -1;
        for (size_t i = 0; i < comps.size(); ++i)
            if (comps[i].get() == &comp) compIndex = static_cast<int>(i);
    }
    if (compIndex < 0) {
        world().log().error("{} on '{}': the component is not part of its object's network set", e.name,
                            comp.object().name());
        return CallRoute::Refused;
    }
    bool remote = false, local = false;
    switch (kind) {
        case CallKind::Command:
            if (!id->hasAuthority()) {
                world().log().warn("Command {} on '{}' refused: this peer does not own the object", e.name,
                                   comp.object().name());
                return CallRoute::Refused;
            }
            // On the server, which includes a host, the command has already arrived where it is
            // meant to run, so nothing is encoded.
            if (id->isServer()) return CallRoute::Local;
            if (!client_ || !client_->welcomed_) {
                world().log().warn("Command {} on '{}' refused: not connected", e.name, comp.object().name());
                return CallRoute::Refused;
            }
            remote = true;
            break;
        case CallKind::Rpc:
            if (!id->isServer() || !server_) {
                world().log().warn("Remote call {} on '{}' refused: only the server sends remote calls", e.name,
                                   comp.object().name());
                return CallRoute::Refused;
            }
            // A host runs the call itself and sends it as well. On a server without a client, a
            // server-only object yields neither, which ends as Refused below.
            local = id->isClient();
            remote = !id->serverOnly;
            break;
        case CallKind::Target: {
            if (!id->isServer() || !server_) {
                world().log().warn("Targeted remote call {} on '{}' refused: only the server sends them", e.name,
                                   comp.object().name());
                return CallRoute::Refused;
            }
            NetworkConnection* owner = id->connectionToClient();
            if (!owner || owner->closing_) {
                world().log().warn("Targeted remote call {} on '{}' refused: the object has no owner", e.name,
                                   comp.object().name());
                return CallRoute::Refused;
            }
            if (owner->local_) return CallRoute::Local;
            remote = true;
            break;
        }
    }
    if (!remote) return local ? CallRoute::Local : CallRoute::Refused;
    NetworkConnection* single = kind == CallKind::Command  ? client_.get()
                                : kind == CallKind::Target ? id->connectionToClient()
                                                           : nullptr;
    const NetworkConnection::CallTarget target{true, id->netId(), static_cast<uint8_t>(compIndex),
                                               static_cast<uint8_t>(site.id)};
    callWriter_.ClearOverLimit();
    // With a single receiver the arguments are written straight into its outgoing batch, which
    // saves a copy.
    if (single && !single->local_ && !single->closing_) {
        const size_t d = static_cast<size_t>(Delivery(e.channel));
        auto& buf = single->out_[d];
        // If the last call in this batch had the same object, component and call, the header can
        // be left out. For net id 5 that shortens kind, id, component and call from four bytes to
        // the kind alone.
        const bool again = single->lastCall_[d] == target;
        inPlace_ = {single, e.channel, buf.size(), again, target};
        buf.push_back(0);  // the length, once known
        callWriter_.Rebind(buf);
        if (again) {
            callWriter_.U8(static_cast<uint8_t>(MsgKind::CallAgain));
            site.writer = &callWriter_;
            return local ? CallRoute::LocalAndRemote : CallRoute::Remote;
        }
        single->lastCall_[d] = target;
    } else {
        // A call for many receivers is encoded once in callBuf_ and copied to each by FinishCall.
        // The null connection is what tells FinishCall which of the two ways was taken.
        inPlace_.conn = nullptr;
        inPlace_.target = target;
        callBuf_.clear();
        callWriter_.Rebind(callBuf_);
    }
    callWriter_.U8(static_cast<uint8_t>(MsgKind::Call));
    callWriter_.VarU(target.netId);
    callWriter_.U8(target.component);
    callWriter_.U8(target.call);
    site.writer = &callWriter_;
    return local ? CallRoute::LocalAndRemote : CallRoute::Remote;
}

bool NetworkSession::FinishCall(NetworkComponent& comp, CallSite& site) {
    const CallEntry& e = *site.entry;
    // Taking the connection out of inPlace_ ends the in-place call on each path below, so the next
    // FinishCall cannot mistake it for its own.
    if (NetworkConnection* conn = std::exchange(inPlace_.conn, nullptr)) {
        auto& buf = conn->out_[static_cast<size_t>(Delivery(inPlace_.channel))];
        if (callWriter_.overLimit() || buf.size() - inPlace_.start - 1 > limits.maxMessageBytes) {
            // Cuts the batch back to where the call began, so earlier messages still go out whole.
            // If this call wrote its own header, lastCall_ names something just removed and must
            // be dropped; if it was a repeat, the full call before it is still there.
            buf.resize(inPlace_.start);
            if (!inPlace_.again) conn->lastCall_[static_cast<size_t>(Delivery(inPlace_.channel))].valid = false;
            world().log().error("{} on '{}' not sent: an argument is over the wire limits", e.name,
                                comp.object().name());
            return false;
        }
        CommitInPlace(*conn, inPlace_.channel, inPlace_.start);
        return true;
    }
    if (callWriter_.overLimit() || callBuf_.size() > limits.maxMessageBytes) {
        world().log().error("{} on '{}' not sent: an argument is over the wire limits", e.name, comp.object().name());
        return false;
    }
    if (e.kind == CallKind::Rpc && server_)
        for (auto& [cid, conn] : server_->connections)
            if (!conn->local_ && conn->ready_ && !conn->closing_) {
                Queue(*conn, e.channel, callBuf_);
                // Recorded after Queue, because Queue may send the batch and clear lastCall_. The
                // call then heads the new batch and may be repeated from there.
                conn->lastCall_[static_cast<size_t>(Delivery(e.channel))] = inPlace_.target;
            }
    return true;
}


// ---- packets ---------------------------------------------------------------------------

void NetworkSession::Queue(NetworkConnection& conn, Channel ch, std::span<const uint8_t> msg) {
    if (conn.local_ || conn.closing_) return;
    if (msg.size() > limits.maxMessageBytes) {
        world().log().error("Message of {} bytes to {} not sent: over the message limit", msg.size(), Describe(conn));
        return;
    }
    // Decided by comparing addresses: the client's own connection sends through the client
    // transport, and other connections use the server's.
    Transport* t = &conn == client_.get() ? clientTransport_.get() : serverTransport_.get();
    Channel d = Delivery(ch);
    auto& buf = conn.out_[static_cast<size_t>(d)];
    // The length prefix holds seven bits per byte, so a 200-byte message needs two bytes for it
    // and 202 in all.
    size_t need = msg.size() + Writer::VarUSize(msg.size());
    size_t cap = d == Channel::Reliable ? kReliableBatchBytes : kUnreliableBatchBytes;
    // Sends the batch first when the message would push it over the cap. With the unreliable cap
    // of 1200, 1100 bytes waiting and 102 needed, the 1100 go out and the new batch starts with
    // the 102. A message larger than the cap goes into an empty batch by itself.
    if (!buf.empty() && buf.size() + need > cap && t) {
        t->Send(conn.transportId_, d, buf);
        buf.clear();
        conn.lastCall_[static_cast<size_t>(d)].valid = false;
    }
    Writer w(buf);
    w.VarU(msg.size());
    w.Bytes(msg.data(), msg.size());
    // Statistics follow the channel that was asked for, while the buffer above follows the one
    // that Delivery returns.
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    ++counters.messagesSent;
    counters.bytesSent += need;
}

void NetworkSession::CommitInPlace(NetworkConnection& conn, Channel ch, size_t start) {
    Channel d = Delivery(ch);
    auto& buf = conn.out_[static_cast<size_t>(d)];
    // What lies after start is the one-byte placeholder and the message, so the placeholder is
    // taken off.
    const size_t len = buf.size() - start - 1;
    const size_t lenBytes = Writer::VarUSize(len);
    // One byte was set aside for the length, and a message of 128 bytes or more needs further
    // ones. The gap is opened after the placeholder, which moves the message back.
    if (lenBytes > 1) buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(start) + 1, lenBytes - 1, 0);
    size_t v = len;
    // Low seven bits first, with the high bit set on each byte but the last. A length of 300
    // becomes 0xac, 0x02: 300 & 0x7f is 44, plus 0x80, and 300 >> 7 is 2.
    for (size_t i = 0; i < lenBytes; ++i, v >>= 7)
        buf[start + i] = static_cast<uint8_t>((v & 0x7f) | (i + 1 < lenBytes ? 0x80 : 0));
    const size_t cap = d == Channel::Reliable ? kReliableBatchBytes : kUnreliableBatchBytes;
    Transport* t = &conn == client_.get() ? clientTransport_.get() : serverTransport_.get();
    size_t framed = len + lenBytes;
    // Here the message is already in the buffer, so the part before it is sent and the message
    // moves to the front. With start 1150 and 101 framed bytes, 1251 is over 1200: the first 1150
    // go out and 101 stay. A start of 0 leaves nothing to split off.
    if (start > 0 && buf.size() > cap && t) {
        t->Send(conn.transportId_, d, std::span<const uint8_t>(buf.data(), start));
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
        if (inPlace_.again) {
            // The call it repeated went with the packet before: it needs its own header now.
            Reader old(std::span<const uint8_t>(buf.data(), buf.size()), limits);
            uint64_t skip = 0;
            old.VarU(skip);
            // The arguments begin after the length and the one-byte kind. They are copied out
            // because the buffer is cleared and written anew just below.
            std::vector<uint8_t> args(old.cursor() + 1, static_cast<const uint8_t*>(buf.data() + buf.size()));
            buf.clear();
            const auto& tg = inPlace_.target;
            Writer w(buf);
            // Kind, net id, component and call, then the arguments. With net id 5 and ten argument
            // bytes that is 1 + 1 + 2 + 10 = 14, where the short form took 11.
            const size_t body = 1 + Writer::VarUSize(tg.netId) + 2 + args.size();
            w.VarU(body);
            w.U8(static_cast<uint8_t>(MsgKind::Call));
            w.VarU(tg.netId);
            w.U8(tg.component);
            w.U8(tg.call);
            w.Bytes(args.data(), args.size());
            framed = buf.size();
        }
        conn.lastCall_[static_cast<size_t>(d)] = inPlace_.target;
    }
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    ++counters.messagesSent;
    counters.bytesSent += framed;
}

void NetworkSession::FlushConnection(NetworkConnection& conn, Transport& t) {
    for (size_t i = 0; i < 2; ++i) {
        if (conn.out_[i].empty()) continue;
        t.Send(conn.transportId_, static_cast<Channel>(i), conn.out_[i]);
        conn.out_[i].clear();
        // The receiver forgets its last call at each new packet, so the sender must do the same or
        // the next batch could open with a repeat of nothing.
        conn.lastCall_[i].valid = false;
    }
}

void NetworkSession::HandlePacket(NetworkConnection& conn, Channel ch, std::span<const uint8_t> bytes, bool server) {
    Reader packet(bytes, limits);
    // A repeat may only refer to a call within the same packet, so one lost or reordered on the
    // way cannot give it a wrong target.
    lastCallIn_.valid = false;
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    const double now = world().clock().realtimeSinceStartup();
    while (!packet.atEnd()) {
        uint64_t len = 0;
        // Once a length is wrong, the start of the next message is unknown, so the rest of the
        // packet is given up. Messages before it have already been applied.
        if (!packet.VarU(len) || len == 0 || len > packet.remaining() || len > limits.maxMessageBytes) {
            Malformed(conn, "bad message framing", server);
            return;
        }
        std::span<const uint8_t> msg(packet.cursor(), static_cast<size_t>(len));
        // The packet moves on by the framed length, however much the handler reads, so one
        // malformed message does not upset those after it.
        packet.Skip(static_cast<size_t>(len));
        ++counters.messagesReceived;
        counters.bytesReceived += len + Writer::VarUSize(len);
        if (server && messageRate > 0 && !conn.rate_.Take(now)) {
            ++conn.stats_.overRate;
            if (AuditNote(conn, "messages over the message rate"))
                world().audit().warn("{}: message dropped: over the message rate", Describe(conn));
            Strike(conn, server);
            // The strike may have closed the connection or stopped the server. Otherwise only this
            // message is lost and the loop goes on.
            if (!server_ || conn.closing_) return;
            continue;
        }
        Reader r(msg, limits, &resolver_);
        uint8_t kind = 0;
        r.U8(kind);
        if (kind < 1 || kind > static_cast<uint8_t>(MsgKind::Last)) {
            Malformed(conn, "unknown message kind " + std::to_string(kind), server);
        } else if (server) {
            ServerMessage(conn, ch, r, static_cast<MsgKind>(kind));
            if (!r.ok()) Malformed(conn, std::string(KindName(kind)) + " message: " + r.error(), server);
        } else {
            ClientMessage(ch, r, static_cast<MsgKind>(kind));
            // The handler may have stopped the client, so the pointer is compared before conn is
            // used for the report.
            if (!r.ok() && client_.get() == &conn)
                Malformed(conn, std::string(KindName(kind)) + " message: " + r.error(), server);
        }
        // The handler may have closed this connection or stopped the session.
        if (server ? (!server_ || conn.closing_) : client_.get() != &conn) return;
    }
}

void NetworkSession::Malformed(NetworkConnection& conn, const std::string& what, bool server) {
    ++conn.stats_.malformed;
    if (AuditNote(conn, "malformed messages"))
        world().audit().warn("{}: malformed message dropped: {}", Describe(conn), what);
    Strike(conn, server);
}

void NetworkSession::Strike(NetworkConnection& conn, bool server) {
    ++conn.strikes_;
    // A limit of 0 or less switches closing off, though strikes are still counted. With a limit of
    // 10, the ninth strike returns here and the tenth closes the connection.
    if (malformedLimit <= 0 || conn.strikes_ < static_cast<uint64_t>(malformedLimit)) return;
    if (server) {
        if (conn.closing_) return;
        world().audit().warn("{}: closed after {} malformed, refused or over-rate messages", Describe(conn),
                             conn.strikes_);
        Refuse(conn, "too many malformed or refused messages");
    } else if (client_.get() == &conn) {
        world().audit().warn("{}: closed after {} malformed messages", Describe(conn), conn.strikes_);
        lastError_ = "the server sent too many malformed messages";
        world().log().error("Left the session: {}", lastError_);
        StopClient();
    }
}

bool NetworkSession::AuditNote(const NetworkConnection& conn, const char* kind) {
    // The result tells the caller whether to write its line now. Notes are kept per connection and
    // kind, and FlushAudit later writes the counted ones as a single line.
    return audits_.Note(conn.id_, kind, world().clock().realtimeSinceStartup());
}

void NetworkSession::FlushAudit() {
    // Passed on at each flush, so a changed auditInterval takes effect while the session runs.
    audits_.SetInterval(auditInterval);
    audits_.Flush(world().clock().realtimeSinceStartup(), AuditSummaryWriter(world()));
}

bool NetworkSession::RecentlyDestroyed(uint32_t netId) const {
    double now = world().clock().realtimeSinceStartup();
    // The first entry for the net id decides. An object destroyed at 100.0 s still counts at 105.0
    // and no longer at 105.5, after which a command for it earns a strike.
    for (const auto& [nid, at] : recentlyDestroyed_)
        if (nid == netId) return now - at <= kDestroyGraceSeconds;
    return false;
}

void NetworkSession::SendPing(NetworkConnection& conn, bool force) {
    double now = world().clock().realtimeSinceStartup();
    // force skips the interval test, but the time is still noted, so the next regular ping comes a
    // full interval after a forced one.
    if (!force && now - conn.lastPing_ < pingInterval) return;
    conn.lastPing_ = now;
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Ping));
    w.F64(now);
    Queue(conn, Channel::Reliable, scratch_);
}

void NetworkSession::HandlePing(NetworkConnection& conn, Reader& r, bool pong) {
    double t = 0;
    if (!r.F64(t)) return;
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    // The time goes back unchanged, so the peer that sent the ping measures with its own clock and
    // the two clocks need not agree.
    if (!pong) {
        std::vector<uint8_t> reply;
        Writer w(reply);
        w.U8(static_cast<uint8_t>(MsgKind::Pong));
        w.F64(t);
        Queue(conn, Channel::Reliable, reply);
        return;
    }
    double now = world().clock().realtimeSinceStartup();
    // A time ahead of now or below zero cannot come from a ping of this run and would give a
    // senseless result, so the last value is kept. Sent at 12.000 and back at 12.045 gives 45 ms.
    if (t > now || t < 0) return;
    conn.stats_.roundTripMs = static_cast<float>((now - t) * 1000.0);
    Transport* tr = &conn == client_.get() ? clientTransport_.get() : serverTransport_.get();
    // A positive measurement by the transport replaces the one just computed.
    if (tr && tr->RoundTripMs(conn.transportId_) > 0) conn.stats_.roundTripMs = tr->RoundTripMs(conn.transportId_);
}

}  // namespace vantor::net
