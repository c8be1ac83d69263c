// The server side of the session: connections arriving, saying hello, sending commands, leaving.
#include "net/session_server.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/text.h"
#include "engine/world.h"
#include "net/session_internal.h"
#include "net/session_replication.h"

namespace vantor::net {

using namespace detail;

// runs_ is the one field set here that Clear leaves alone, so it keeps growing across restarts.
// HandlePacket remembers it before running handlers and can tell a server that was stopped and
// started again from the one it began with.
void SessionServer::Open(bool host) {
    Clear();
    active_ = true;
    ++runs_;
    host_ = host;
}

// The table is swapped out before Clear, which would otherwise destroy the connections. They live
// on in the returned map while active_ is already false, so code that runs as the caller closes
// them sees a stopped server.
SessionServer::ConnectionMap SessionServer::Close() {
    ConnectionMap closing;
    closing.swap(connections_);
    Clear();
    return closing;
}

void SessionServer::Clear() {
    active_ = host_ = sceneLoading_ = false;
    connections_.clear();
    byTransport_.clear();
    doomed_.clear();
    // Numbering starts at 1 because id 0 belongs to the host's own connection.
    nextConnectionId_ = 1;
    local_ = nullptr;
}

// The reference is taken before the move and stays good after it, since only the owning pointer
// moves into the table. No byTransport_ entry is made, so transport events cannot be routed to
// this connection.
NetworkConnection& SessionServer::AddLocal(std::unique_ptr<NetworkConnection> conn) {
    NetworkConnection& c = *conn;
    local_ = &c;
    connections_[c.id_] = std::move(conn);
    return c;
}

void SessionServer::Receive() {
    NetworkSession& s = session_;
    s.events_.clear();
    s.serverTransport_->Poll(s.events_);
    double now = world().clock().realtimeSinceStartup();
    for (auto& ev : s.events_) {
        if (!active_) return;
        if (ev.kind == TransportEvent::Kind::Connected) {
            Connected(ev.connection);
            continue;
        }
        if (ev.kind == TransportEvent::Kind::Disconnected && ev.connection < 0) {
            // The listening side itself is gone (a relay link closing): nobody can reach this server.
            s.lastError_ = ev.reason.empty() ? "the server's transport closed" : ev.reason;
            world().log().error("Server transport closed: {}", s.lastError_);
            s.StopServer();
            return;
        }
        auto it = byTransport_.find(ev.connection);
        if (it == byTransport_.end()) continue;
        NetworkConnection* conn = Find(it->second);
        if (!conn || conn->closing_) continue;
        if (ev.kind == TransportEvent::Kind::Disconnected) {
            conn->closeReason_ = ev.reason;
            Disconnected(*conn);
            continue;
        }
        s.HandlePacket(*conn, ev.channel, ev.bytes(), true);
    }
    if (!active_) return;
    std::vector<NetworkConnection*> late;
    for (auto& [cid, conn] : connections_) {
        if (conn->local_ || conn->closing_ || conn->ready_ || conn->readyRequested_) continue;
        if (!conn->welcomed_ && now - conn->connectedAt_ > s.handshakeTimeout)
            late.push_back(conn.get());
        else if (s.joinTimeout > 0 && now - conn->connectedAt_ > JoinDeadline(*conn))
            late.push_back(conn.get());
    }
    // A connection that never finishes joining would hold its slot for ever.
    for (NetworkConnection* conn : late) {
        if (!active_ || conn->closing_) continue;
        if (!conn->welcomed_) {
            if (NoteLine(*conn, "connections closed without a hello", now))
                world().audit().warn("{}: no hello within {} s; closed", s.Describe(*conn), s.handshakeTimeout);
            s.Disconnect(*conn, "no hello");
        } else {
            if (NoteLine(*conn, "connections closed before they joined", now))
                world().audit().warn("{}: not ready within {} s; closed", s.Describe(*conn),
                                     FormatFixed(JoinDeadline(*conn), 1));
            Refuse(*conn, "did not finish joining in time", true);
        }
    }
    if (!active_) return;
    s.FlushAudit();
    FlushAddressAudit(now);
}

// A slow link gets longer to join: the deadline grows with its measured round trip.
float SessionServer::JoinDeadline(const NetworkConnection& conn) const {
    const NetworkSession& s = session_;
    const float rtt = s.serverTransport_ ? s.serverTransport_->RoundTripMs(conn.transportId_) : 0.0f;
    return DeadlineFor(s.joinTimeout, s.joinTimeoutRoundTrips, rtt);
}

void SessionServer::Connected(ConnectionId tid) {
    NetworkSession& s = session_;
    const double now = world().clock().realtimeSinceStartup();
    auto conn = std::make_unique<NetworkConnection>();
    conn->id_ = nextConnectionId_++;
    conn->transportId_ = tid;
    conn->connectedAt_ = now;
    conn->address_ = s.serverTransport_->PeerAddress(tid);
    conn->rate_.Configure(s.messageRate, s.messageBurst);
    conn->refusals_.Configure(s.refusalRate, s.refusalBurst);
    NetworkConnection& c = *conn;
    byTransport_[tid] = c.id_;
    connections_[c.id_] = std::move(conn);
    ForgetOldRecords(now);
    if (NoteLine(c, "connections", now))
        world().log().info("{} from {}", s.Describe(c),
                           c.address_.empty() ? std::string("an unknown address") : c.address_);
    const std::string why = ArrivalRefusal(c, now);
    if (why.empty()) return;
    ++refusedConnections_;
    if (NoteLine(c, "connections refused on arrival", now)) {
        world().log().warn("Refused {}: {}", s.Describe(c), why);
        world().audit().warn("{}: refused: {}", s.Describe(c), why);
    }
    Refuse(c, why, true);
}

// A connection still joining holds no player slot, only one of the few kept for joining: peers
// that connect and never say hello (or never finish) cannot keep players out.
std::string SessionServer::ArrivalRefusal(const NetworkConnection& c, double now) {
    const NetworkSession& s = session_;
    std::string barred = s.admission ? s.admission(c.address_) : std::string();
    if (!barred.empty()) return barred;
    int slots = 0, unready = 0, sameAddress = 0, unreadySameAddress = 0;
    for (auto& [cid, other] : connections_) {
        if (other->closing_) continue;
        const bool same = !c.address_.empty() && !other->local_ && other->address_ == c.address_;
        sameAddress += same ? 1 : 0;
        if (other->holdsSlot()) {
            ++slots;
        } else {
            ++unready;
            unreadySameAddress += same ? 1 : 0;
        }
    }
    if (slots >= s.maxConnections) return "the server is full";
    if (s.maxConnectionsPerAddress > 0 && sameAddress > s.maxConnectionsPerAddress)
        return "too many connections from " + c.address_;
    if (s.maxUnreadyConnections > 0 && unready > s.maxUnreadyConnections)
        return "too many connections are joining; try again shortly";
    if (s.maxUnreadyPerAddress > 0 && unreadySameAddress > s.maxUnreadyPerAddress)
        return "too many connections joining from " + c.address_;
    // An address closed for its refusals waits until half its budget is back, so a flood that
    // reconnects costs a few lines a budget, not a few a connection.
    auto it = c.address_.empty() ? addresses_.end() : addresses_.find(c.address_);
    if (it != addresses_.end() && s.refusalRate > 0) {
        AddressRecord& rec = it->second;
        const double tokens = rec.refusals.Peek(now);
        if (rec.cooling && tokens >= std::max(1.0, 0.5 * s.refusalBurst)) rec.cooling = false;
        if (rec.cooling || tokens < 1.0)
            return "too many refused or malformed messages from " + c.address_ + "; try again later";
    }
    return {};
}

void SessionServer::Refuse(NetworkConnection& conn, const std::string& reason, bool quiet) {
    NetworkSession& s = session_;
    if (!quiet) {
        world().log().warn("Refused {}: {}", s.Describe(conn), reason);
        world().audit().warn("{}: refused: {}", s.Describe(conn), reason);
    }
    s.scratch_.clear();
    Writer w(s.scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Refuse));
    w.String(reason);
    s.Queue(conn, Channel::Reliable, s.scratch_);
    s.Disconnect(conn, reason);
}

SessionServer::AddressRecord* SessionServer::Record(const std::string& address, double now, bool create) {
    if (address.empty()) return nullptr;
    auto it = addresses_.find(address);
    if (it == addresses_.end()) {
        if (!create) return nullptr;
        AddressRecord rec;
        rec.refusals.Configure(session_.refusalRate, session_.refusalBurst);
        rec.key = nextAddressKey_++;
        addressOfKey_[rec.key] = address;
        it = addresses_.emplace(address, std::move(rec)).first;
    }
    it->second.seen = now;
    return &it->second;
}

// An address is forgotten once it has had no live connection, arrival or refusal for the
// memory's length (by default longer than its budget takes to fill again); at most a few
// thousand are kept in any case.
void SessionServer::ForgetOldRecords(double now) {
    constexpr size_t kMostKept = 4096;
    const NetworkSession& s = session_;
    std::map<std::string, bool> live;
    for (auto& [cid, conn] : connections_)
        if (!conn->closing_ && !conn->address_.empty()) live[conn->address_] = true;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        AddressRecord& rec = it->second;
        const bool old = now - rec.seen > s.refusalMemory || addresses_.size() > kMostKept;
        if (!old || live.count(it->first)) {
            ++it;
            continue;
        }
        addressAudits_.Forget(rec.key, now, [&](int, const std::string& kind, uint64_t count, double seconds) {
            world().audit().warn("{}: {} more {} in the last {:.1f} s", it->first, count, kind, seconds);
        });
        addressOfKey_.erase(rec.key);
        it = addresses_.erase(it);
    }
}

TokenBucket& SessionServer::RefusalBudget(NetworkConnection& conn, double now) {
    if (AddressRecord* rec = Record(conn.address_, now, true)) return rec->refusals;
    return conn.refusals_;
}

bool SessionServer::NoteLine(const NetworkConnection& conn, std::string_view kind, double now) {
    if (conn.local_ || conn.address_.empty()) return session_.audits_.Note(conn.id_, kind, now);
    AddressRecord* rec = Record(conn.address_, now, true);
    return addressAudits_.Note(rec->key, kind, now);
}

void SessionServer::FlushAddressAudit(double now) {
    addressAudits_.SetInterval(session_.auditInterval);
    addressAudits_.Flush(now, [this](int key, const std::string& kind, uint64_t count, double seconds) {
        auto it = addressOfKey_.find(key);
        world().audit().warn("{}: {} more {} in the last {:.1f} s",
                             it == addressOfKey_.end() ? std::string("an address") : it->second, count, kind, seconds);
    });
}

void SessionServer::FloodedFrom(const NetworkConnection& conn) {
    const double now = world().clock().realtimeSinceStartup();
    if (session_.refusalRate <= 0.0f) return;
    if (AddressRecord* rec = Record(conn.address_, now, true)) {
        rec->refusals.Drain(now);
        rec->cooling = true;
    }
}

void SessionServer::RefuseCommand(NetworkConnection& conn, std::string_view kind, std::string_view line,
                                  bool counts) {
    NetworkSession& s = session_;
    if (!active_ || conn.closing_) return;
    const double now = world().clock().realtimeSinceStartup();
    ++conn.stats_.refused;
    if (NoteLine(conn, kind, now))
        world().audit().warn("{}: {}", s.Describe(conn), EscapeForLog(line, 400));
    if (!counts || conn.local_ || s.refusalRate <= 0.0f) return;
    if (RefusalBudget(conn, now).Take(now)) return;
    if (AddressRecord* rec = Record(conn.address_, now, false)) rec->cooling = true;
    if (NoteLine(conn, "connections closed for refused commands", now))
        world().audit().warn("{}{}: closed after {} refused commands", s.Describe(conn),
                             conn.address_.empty() ? std::string() : " from " + conn.address_, conn.stats_.refused);
    Refuse(conn, "too many refused commands", true);
}

void SessionServer::Message(NetworkConnection& conn, Channel, Reader& r, MsgKind kind) {
    NetworkSession& s = session_;
    if (!conn.welcomed_ && kind != MsgKind::Hello) {
        r.Fail("message before hello");
        return;
    }
    switch (kind) {
        case MsgKind::Hello:
            Hello(conn, r);
            break;
        case MsgKind::Ready:
            if (!r.atEnd()) {
                r.Fail("trailing bytes");
                return;
            }
            if (conn.ready_ || conn.readyRequested_) {
                ++conn.stats_.refused;
                if (s.AuditNote(conn, "ready sent twice"))
                    world().audit().warn("{}: ready sent twice", s.Describe(conn));
                s.Strike(conn, true);
                return;
            }
            {
                int slots = 0;
                for (auto& [cid, other] : connections_)
                    if (other.get() != &conn && !other->closing_ && other->holdsSlot()) ++slots;
                // Slots are taken on joining, not on arriving: others may have joined meanwhile.
                if (slots >= s.maxConnections) {
                    ++refusedConnections_;
                    Refuse(conn, "the server is full");
                    return;
                }
            }
            conn.readyRequested_ = true;
            if (!sceneLoading_) s.OnServerReady(conn);
            break;
        case MsgKind::Call:
        case MsgKind::CallAgain:
            Call(conn, r, kind == MsgKind::CallAgain);
            break;
        case MsgKind::Ping:
        case MsgKind::Pong:
            s.HandlePing(conn, r, kind == MsgKind::Pong);
            break;
        default:
            r.Fail("not a client message");
            break;
    }
}

// The checks run from the most basic to the most detailed. The version is compared before the
// component table is read, so a client of another version gets that as its reason, whatever the
// rest of its hello looks like.
void SessionServer::Hello(NetworkConnection& conn, Reader& r) {
    NetworkSession& s = session_;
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
    if (version != s.protocolVersion) {
        Refuse(conn, "protocol version mismatch: client speaks version " + std::to_string(version) +
                         ", server speaks version " + std::to_string(s.protocolVersion));
        return;
    }
    // False means that either the reader has failed or the client has been refused, so there is
    // nothing left to do here.
    if (!CheckFingerprints(conn, r)) return;
    // Set only once the whole hello has been accepted. Disconnected calls OnServerDisconnect for
    // welcomed connections only, which pairs it with the OnServerConnect below.
    conn.welcomed_ = true;
    s.scratch_.clear();
    Writer w(s.scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Welcome));
    w.U16(s.protocolVersion);
    w.VarU(static_cast<uint64_t>(conn.id_));
    w.String(s.sessionScene);
    s.Queue(conn, Channel::Reliable, s.scratch_);
    // Called after the welcome is queued, so that reliable messages queued by the handler follow
    // it in the batch.
    s.OnServerConnect(conn);
}

// The hello's table of networked kinds: name and fingerprint each. Kinds only one side knows yet
// are let be (registered when first used); a kind both know with different tables is a mismatch.
bool SessionServer::CheckFingerprints(NetworkConnection& conn, Reader& r) {
    uint32_t count = 0;
    if (!r.VarU32(count)) return false;
    // An entry takes at least 9 bytes, 8 for the fingerprint and 1 or more for the name, so 90
    // remaining bytes allow a count of 10 at most. A larger count is turned down before the loop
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
        // A fingerprint of 0 here means this side does not know the kind. At most 8 names are
        // kept, which bounds the refusal text, but the loop reads on so that the check for
        // trailing bytes sees the true end of the table.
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

// A command runs only for the connection that owns its object.
void SessionServer::Call(NetworkConnection& conn, Reader& r, bool again) {
    NetworkSession& s = session_;
    NetworkConnection::CallTarget target;
    if (!s.ReadCallTarget(r, again, target)) return;
    const uint32_t nid = target.netId();
    const uint8_t compIndex = target.component(), callId = target.call();
    Replication& objects = *s.replication_;
    NetworkIdentity* id = objects.Find(nid);
    // A server-only object is answered like an unknown net id.
    if (!id || id->serverOnly) {
        r.Skip(r.remaining());
        // A command that crossed its object's destroy on the way is no fault of the client.
        if (!id && objects.RecentlyDestroyed(nid)) {
            if (s.AuditNote(conn, "commands for destroyed objects"))
                world().audit().info("{}: command for destroyed net id {} dropped", s.Describe(conn), nid);
            return;
        }
        // The message was well formed, so it counts as refused, not malformed, but it still brings
        // the connection closer to the strike limit.
        ++conn.stats_.refused;
        if (s.AuditNote(conn, "commands for unknown net ids"))
            world().audit().warn("{}: command for unknown net id {} dropped", s.Describe(conn), nid);
        s.Strike(conn, true);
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
    if (id->ownerConnectionId() != conn.id_) {
        r.Skip(r.remaining());
        ++conn.stats_.refused;
        if (s.AuditNote(conn, "commands for objects it does not own")) {
            world().log().warn("Command {} for '{}' dropped: {} does not own it", entry.name,
                               id->object().name(), s.Describe(conn));
            world().audit().warn("{}: command {} for net id {} it does not own dropped", s.Describe(conn),
                                 entry.name, nid);
        }
        s.Strike(conn, true);
        return;
    }
    // The handler may close this connection or stop the server, so conn, id and comp are not
    // touched after it. HandlePacket checks both the reader and the connection once this returns.
    entry.invoke(comp, r);
}

void SessionServer::CloseConnection(NetworkConnection& conn, const std::string& reason) {
    if (conn.local_ || conn.closing_) return;
    NetworkSession& s = session_;
    if (NoteLine(conn, "connections closed", world().clock().realtimeSinceStartup()))
        world().log().info("{} closed: {}", s.Describe(conn), reason);
    if (s.serverTransport_) {
        s.FlushConnection(conn, *s.serverTransport_);
        s.serverTransport_->Flush();
        s.serverTransport_->Disconnect(conn.transportId_);
    }
    Disconnected(conn);
}

void SessionServer::Disconnected(NetworkConnection& conn) {
    if (conn.closing_) return;
    // Set before the handler runs, so a close from inside it returns at once and Queue accepts
    // nothing more for this connection.
    conn.closing_ = true;
    if (conn.welcomed_) session_.OnServerDisconnect(conn);
    // Tested after the handler, which may have stopped the server; Close has then already emptied
    // the table. Removal itself waits for RemoveDoomed, since callers further up, such as
    // HandlePacket, still hold a reference to the connection.
    if (active_) doomed_.push_back(conn.id_);
}

void SessionServer::RemoveDoomed() {
    // The list is taken out first, so an id added during the removals waits for the next call
    // instead of changing the vector being walked.
    for (int cid : std::exchange(doomed_, {})) RemoveConnection(cid);
}

void SessionServer::RemoveConnection(int cid) {
    if (!active_) return;
    auto it = connections_.find(cid);
    if (it == connections_.end()) return;
    session_.audits_.Forget(cid, world().clock().realtimeSinceStartup(), AuditSummaryWriter(world()));
    session_.replication_->ForgetOwner(cid);
    // The counters are added to closedStats_ while the connection still exists, so totals made
    // from both do not drop when it leaves. The transport id is likewise read from it before the
    // last erase frees it.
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
    byTransport_.erase(it->second->transportId_);
    connections_.erase(it);
}

}  // namespace vantor::net
