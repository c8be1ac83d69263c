// The server side of the session: connections arriving, saying hello, sending commands, leaving.
#include "net/network_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "net/session_internal.h"

namespace vantor::net {

using namespace detail;

// ---- server side ---------------------------------------------------------------------

void NetworkSession::ServerReceive() {
    events_.clear();
    serverTransport_->Poll(events_);
    double now = world().clock().realtimeSinceStartup();
    for (auto& ev : events_) {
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
    std::vector<NetworkConnection*> late;
    for (auto& [cid, conn] : server_->connections) {
        if (conn->local_ || conn->closing_ || conn->ready_ || conn->readyRequested_) continue;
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

void NetworkSession::ServerConnected(ConnectionId tid) {
    auto conn = std::make_unique<NetworkConnection>();
    conn->id_ = server_->nextConnectionId++;
    conn->transportId_ = tid;
    conn->connectedAt_ = world().clock().realtimeSinceStartup();
    conn->address_ = serverTransport_->PeerAddress(tid);
    conn->rate_.Configure(messageRate, messageBurst);
    NetworkConnection& c = *conn;
    server_->byTransport[tid] = c.id_;
    server_->connections[c.id_] = std::move(conn);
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
    Queue(conn, Channel::Reliable, scratch_);
    Disconnect(conn, reason);
}

void NetworkSession::ServerMessage(NetworkConnection& conn, Channel, Reader& r, MsgKind kind) {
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
                ++conn.stats_.refused;
                if (AuditNote(conn, "ready sent twice")) world().audit().warn("{}: ready sent twice", Describe(conn));
                Strike(conn, true);
                return;
            }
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

void NetworkSession::ServerCall(NetworkConnection& conn, Reader& r, bool again) {
    NetworkConnection::CallTarget target;
    if (!ReadCallTarget(r, again, target)) return;
    const uint32_t nid = target.netId;
    const uint8_t compIndex = target.component, callId = target.call;
    NetworkIdentity* id = FindIdentity(nid);
    if (!id || id->serverOnly) {
        r.Skip(r.remaining());
        // A command that crossed its object's destroy on the way is no fault of the client.
        if (!id && RecentlyDestroyed(nid)) {
            if (AuditNote(conn, "commands for destroyed objects"))
                world().audit().info("{}: command for destroyed net id {} dropped", Describe(conn), nid);
            return;
        }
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

void NetworkSession::Disconnect(NetworkConnection& conn, const std::string& reason) {
    if (!server_) {
        if (&conn == client_.get()) StopClient();
        return;
    }
    if (conn.local_ || conn.closing_) return;
    world().log().info("{} closed: {}", Describe(conn), reason);
    if (serverTransport_) {
        FlushConnection(conn, *serverTransport_);
        serverTransport_->Flush();
        serverTransport_->Disconnect(conn.transportId_);
    }
    ServerDisconnected(conn);
}

void NetworkSession::ServerDisconnected(NetworkConnection& conn) {
    if (conn.closing_) return;
    conn.closing_ = true;
    if (conn.welcomed_) OnServerDisconnect(conn);
    if (server_) server_->doomed.push_back(conn.id_);
}

void NetworkSession::RemoveConnection(int cid) {
    if (!server_) return;
    auto it = server_->connections.find(cid);
    if (it == server_->connections.end()) return;
    audits_.Forget(cid, world().clock().realtimeSinceStartup(), AuditSummaryWriter(world()));
    for (auto& [nid, ref] : spawned_)
        if (NetworkIdentity* id = ref.get(); id && id->ownerConnection_ == cid) {
            id->ownerConnection_ = -1;
            RefreshLocalFlags(*id);
        }
    const ConnectionStats& st = it->second->stats_;
    for (int ch = 0; ch < 2; ++ch) {
        closedStats_.channel[ch].messagesSent += st.channel[ch].messagesSent;
        closedStats_.channel[ch].bytesSent += st.channel[ch].bytesSent;
        closedStats_.channel[ch].messagesReceived += st.channel[ch].messagesReceived;
        closedStats_.channel[ch].bytesReceived += st.channel[ch].bytesReceived;
    }
    closedStats_.malformed += st.malformed;
    closedStats_.refused += st.refused;
    closedStats_.overRate += st.overRate;
    server_->byTransport.erase(it->second->transportId_);
    server_->connections.erase(it);
}

}  // namespace vantor::net
