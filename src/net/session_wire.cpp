// How messages travel both ways: calls leaving, batches, packets arriving, faults, pings.
#include "net/network_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "net/session_client.h"
#include "net/session_internal.h"
#include "net/session_server.h"

namespace vantor::net {

using namespace detail;

bool NetworkSession::ReadCallTarget(Reader& r, bool again, NetworkConnection::CallTarget& out) {
    if (again) {
        if (!lastCallIn_.valid) return r.Fail("call again without a call before it");
        out = lastCallIn_;
        return true;
    }
    lastCallIn_.valid = false;
    if (!r.VarU32(out.netId) || !r.U8(out.component) || !r.U8(out.call)) return false;
    out.valid = true;
    lastCallIn_ = out;
    return true;
}

// ---- calls -----------------------------------------------------------------------------

// Out of the way of the calls that go: a refusal's log line (kind null: not in the network set).
[[gnu::cold, gnu::noinline]] CallRoute NetworkSession::RefuseCall(const NetworkComponent& comp, const CallEntry& e,
                                                                  const char* kind, const char* why) {
    if (!kind)
        world().log().error("{} on '{}': the component is not part of its object's network set", e.name,
                            comp.object().name());
    else
        world().log().warn("{} {} on '{}' refused: {}", kind, e.name, comp.object().name(), why);
    return CallRoute::Refused;
}

CallRoute NetworkSession::RouteCall(NetworkComponent& comp, CallKind kind, const CallKey&, CallSite& site) {
    NetworkIdentity* id = comp.identity();
    const CallEntry& e = *site.entry;
    int compIndex = comp.netIndex();
    const auto& comps = id->networkComponents();
    if (compIndex < 0 || static_cast<size_t>(compIndex) >= comps.size() || comps[static_cast<size_t>(compIndex)].get() != &comp) {
        compIndex = -1;
        for (size_t i = 0; i < comps.size(); ++i)
            if (comps[i].get() == &comp) compIndex = static_cast<int>(i);
    }
    if (compIndex < 0) return RefuseCall(comp, e, nullptr, "");
    bool remote = false, local = false;
    switch (kind) {
        case CallKind::Command:
            if (!id->hasAuthority()) return RefuseCall(comp, e, "Command", "this peer does not own the object");
            if (id->isServer()) return CallRoute::Local;
            if (!client_->connection() || !client_->connection()->welcomed_) return RefuseCall(comp, e, "Command", "not connected");
            remote = true;
            break;
        case CallKind::Rpc:
            if (!id->isServer() || !server_->active())
                return RefuseCall(comp, e, "Remote call", "only the server sends remote calls");
            local = id->isClient();
            remote = !id->serverOnly;
            break;
        case CallKind::Target: {
            if (!id->isServer() || !server_->active())
                return RefuseCall(comp, e, "Targeted remote call", "only the server sends them");
            NetworkConnection* owner = id->connectionToClient();
            if (!owner || owner->closing_) return RefuseCall(comp, e, "Targeted remote call", "the object has no owner");
            if (owner->local_) return CallRoute::Local;
            remote = true;
            break;
        }
    }
    if (!remote) return local ? CallRoute::Local : CallRoute::Refused;
    NetworkConnection* single = kind == CallKind::Command  ? client_->connection()
                                : kind == CallKind::Target ? id->connectionToClient()
                                                           : nullptr;
    const NetworkConnection::CallTarget target{true, id->netId(), static_cast<uint8_t>(compIndex),
                                               static_cast<uint8_t>(site.id)};
    callWriter_.ClearOverLimit();
    if (single && !single->local_ && !single->closing_) {
        const size_t d = static_cast<size_t>(Delivery(e.channel));
        auto& buf = single->out_[d];
        const bool again = single->lastCall_[d] == target;
        inPlace_ = {single, e.channel, buf.size(), again, target};
        auto& counters = single->stats_.channel[static_cast<size_t>(e.channel) & 1];
        site.batch = &buf;
        site.start = buf.size();
        site.batchCap = single->reliableBatch_ && d == static_cast<size_t>(Channel::Reliable)
                            ? single->reliableBatch_
                            : BatchCap(*single, static_cast<Channel>(d));
        site.maxBytes = limits.maxMessageBytes;
        site.again = again;
        site.messagesSent = &counters.messagesSent;
        site.bytesSent = &counters.bytesSent;
        buf.push_back(0);  // the head, once the length is known
        callWriter_.Rebind(buf);
        if (again) {
            site.writer = &callWriter_;
            return local ? CallRoute::LocalAndRemote : CallRoute::Remote;
        }
        single->lastCall_[d] = target;
    } else {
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
    if (NetworkConnection* conn = std::exchange(inPlace_.conn, nullptr)) {
        auto& buf = conn->out_[static_cast<size_t>(Delivery(inPlace_.channel))];
        if (callWriter_.overLimit() || buf.size() - inPlace_.start - 1 > limits.maxMessageBytes) {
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
    if (e.kind == CallKind::Rpc && server_->active())
        for (auto& [cid, conn] : server_->all())
            if (!conn->local_ && conn->ready_ && !conn->closing_) {
                Queue(*conn, e.channel, callBuf_);
                conn->lastCall_[static_cast<size_t>(Delivery(e.channel))] = inPlace_.target;
            }
    return true;
}


// ---- packets ---------------------------------------------------------------------------

size_t NetworkSession::BatchCap(NetworkConnection& conn, Channel delivery) {
    if (delivery != Channel::Reliable) return kUnreliableBatchBytes;
    if (!conn.reliableBatch_) {
        Transport* t = &conn == client_->connection() ? clientTransport_.get() : serverTransport_.get();
        const size_t fits = t ? t->ReliableBatchBytes(conn.transportId_) : 0;
        conn.reliableBatch_ = fits >= 1024 ? fits : kReliableBatchBytes;
    }
    return conn.reliableBatch_;
}

void NetworkSession::Queue(NetworkConnection& conn, Channel ch, std::span<const uint8_t> msg) {
    if (conn.local_ || conn.closing_) return;
    if (msg.size() > limits.maxMessageBytes) {
        world().log().error("Message of {} bytes to {} not sent: over the message limit", msg.size(), Describe(conn));
        return;
    }
    Transport* t = &conn == client_->connection() ? clientTransport_.get() : serverTransport_.get();
    Channel d = Delivery(ch);
    auto& buf = conn.out_[static_cast<size_t>(d)];
    size_t need = msg.size() + Writer::VarUSize(FrameHead(msg.size(), false));
    const size_t cap = BatchCap(conn, d);
    if (!buf.empty() && buf.size() + need > cap && t) {
        t->Send(conn.transportId_, d, buf);
        buf.clear();
        conn.lastCall_[static_cast<size_t>(d)].valid = false;
    }
    Writer w(buf);
    w.VarU(FrameHead(msg.size(), false));
    w.Bytes(msg.data(), msg.size());
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    ++counters.messagesSent;
    counters.bytesSent += need;
}

void NetworkSession::CommitInPlace(NetworkConnection& conn, Channel ch, size_t start) {
    Channel d = Delivery(ch);
    auto& buf = conn.out_[static_cast<size_t>(d)];
    const size_t len = buf.size() - start - 1;
    const uint64_t head = FrameHead(len, inPlace_.again);
    size_t framed = len + 1;
    if (head < 0x80) {
        buf[start] = static_cast<uint8_t>(head);
    } else {
        const size_t headBytes = Writer::VarUSize(head);
        buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(start) + 1, headBytes - 1, 0);
        uint64_t v = head;
        for (size_t i = 0; i < headBytes; ++i, v >>= 7)
            buf[start + i] = static_cast<uint8_t>((v & 0x7f) | (i + 1 < headBytes ? 0x80 : 0));
        framed = len + headBytes;
    }
    const size_t cap = BatchCap(conn, d);
    if (start > 0 && buf.size() > cap) {
        if (Transport* t = &conn == client_->connection() ? clientTransport_.get() : serverTransport_.get()) {
            t->Send(conn.transportId_, d, std::span<const uint8_t>(buf.data(), start));
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
            if (inPlace_.again) {
                // The call it repeated went with the packet before: it needs its own header now.
                const std::vector<uint8_t> args(buf.end() - static_cast<std::ptrdiff_t>(len), buf.end());
                buf.clear();
                const auto& tg = inPlace_.target;
                Writer w(buf);
                w.VarU(FrameHead(1 + Writer::VarUSize(tg.netId) + 2 + args.size(), false));
                w.U8(static_cast<uint8_t>(MsgKind::Call));
                w.VarU(tg.netId);
                w.U8(tg.component);
                w.U8(tg.call);
                w.Bytes(args.data(), args.size());
                framed = buf.size();
            }
            conn.lastCall_[static_cast<size_t>(d)] = inPlace_.target;
        }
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
        conn.lastCall_[i].valid = false;
    }
}

inline bool NetworkSession::RepeatCommand(NetworkConnection& conn, Reader& r) {
    NetworkIdentity* id = repeat_.identity.get();
    NetworkComponent* comp = repeat_.component.get();
    if (!id || !comp || !lastCallIn_.valid || id->netId_ != lastCallIn_.netId || id->session_ != this ||
        id->serverOnly || id->ownerConnection_ != conn.id_)
        return false;
    const auto& comps = id->networkComponents();
    if (lastCallIn_.component >= comps.size() || comps[lastCallIn_.component].get() != comp) return false;
    repeat_.entry->invoke(comp, r);
    return true;
}

void NetworkSession::HandlePacket(NetworkConnection& conn, Channel ch, std::span<const uint8_t> bytes, bool server) {
    const uint8_t* at = bytes.data();
    const uint8_t* const end = at + bytes.size();
    lastCallIn_.valid = false;
    repeat_.conn = nullptr;
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    const double now = world().clock().realtimeSinceStartup();
    const bool rated = server && messageRate > 0;
    while (at < end) {
        const uint8_t* const headAt = at;
        uint64_t head = *at;
        bool headOk = true;
        if (head < 0x80) {
            ++at;
        } else {
            Reader r(std::span<const uint8_t>(at, end), limits);
            headOk = r.VarU(head);
            at = r.cursor();
        }
        const bool again = head & 1;
        const uint64_t len = head >> 1;
        // Only a repeated call may be empty: it may have no arguments.
        if (!headOk || (len == 0 && !again) || len > static_cast<uint64_t>(end - at) || len > limits.maxMessageBytes) {
            Malformed(conn, "bad message framing", server);
            return;
        }
        std::span<const uint8_t> msg(at, static_cast<size_t>(len));
        at += len;
        ++counters.messagesReceived;
        counters.bytesReceived += static_cast<uint64_t>(at - headAt);
        if (rated && !conn.rate_.Take(now)) {
            // Repeats after a dropped call must not run against the call before it.
            if (!again && msg[0] == static_cast<uint8_t>(MsgKind::Call)) lastCallIn_.valid = false;
            repeat_.conn = nullptr;
            ++conn.stats_.overRate;
            if (AuditNote(conn, "messages over the message rate"))
                world().audit().warn("{}: message dropped: over the message rate", Describe(conn));
            Strike(conn, server);
            if (!server_->active() || conn.closing_) return;
            continue;
        }
        Reader r(msg, limits, &resolver_);
        uint8_t kind = static_cast<uint8_t>(MsgKind::CallAgain);
        if (!again) {
            r.U8(kind);
            if (kind < 1 || kind > static_cast<uint8_t>(MsgKind::Last) || kind == static_cast<uint8_t>(MsgKind::CallAgain)) {
                Malformed(conn, "unknown message kind " + std::to_string(kind), server);
                if (server ? (!server_->active() || conn.closing_) : client_->connection() != &conn) return;
                continue;
            }
        }
        if (server) {
            if (!again) {
                repeat_.conn = nullptr;
                server_->Message(conn, ch, r, static_cast<MsgKind>(kind));
            } else if (repeat_.conn != &conn || !RepeatCommand(conn, r)) {
                server_->Message(conn, ch, r, static_cast<MsgKind>(kind));
                if (r.ok()) NoteRepeatTarget(conn);
            }
            if (!r.ok()) Malformed(conn, std::string(KindName(kind)) + " message: " + r.error(), server);
        } else {
            client_->Message(ch, r, static_cast<MsgKind>(kind));
            if (!r.ok() && client_->connection() == &conn)
                Malformed(conn, std::string(KindName(kind)) + " message: " + r.error(), server);
        }
        // The handler may have closed this connection or stopped the session.
        if (server ? (!server_->active() || conn.closing_) : client_->connection() != &conn) return;
    }
}

// A run of repeated commands checks its target once; each repeat then only checks that it is
// still that object, in this session, owned by this connection, with that component in place.
void NetworkSession::NoteRepeatTarget(NetworkConnection& conn) {
    repeat_.conn = nullptr;
    if (!lastCallIn_.valid || conn.closing_) return;
    NetworkIdentity* id = FindIdentity(lastCallIn_.netId);
    if (!id || id->serverOnly || id->ownerConnection_ != conn.id_) return;
    const auto& comps = id->networkComponents();
    NetworkComponent* comp = lastCallIn_.component < comps.size() ? comps[lastCallIn_.component].get() : nullptr;
    if (!comp) return;
    const auto& calls = comp->netTable().calls;
    if (lastCallIn_.call >= calls.size() || calls[lastCallIn_.call]->kind != CallKind::Command) return;
    repeat_.conn = &conn;
    if (repeat_.identity.get() != id) repeat_.identity.Reset(id);
    if (repeat_.component.get() != comp) repeat_.component.Reset(comp);
    repeat_.entry = calls[lastCallIn_.call];
}


void NetworkSession::Malformed(NetworkConnection& conn, const std::string& what, bool server) {
    ++conn.stats_.malformed;
    if (AuditNote(conn, "malformed messages"))
        world().audit().warn("{}: malformed message dropped: {}", Describe(conn), what);
    Strike(conn, server);
}

void NetworkSession::Strike(NetworkConnection& conn, bool server) {
    ++conn.strikes_;
    if (malformedLimit <= 0 || conn.strikes_ < static_cast<uint64_t>(malformedLimit)) return;
    if (server) {
        if (conn.closing_) return;
        world().audit().warn("{}: closed after {} malformed, refused or over-rate messages", Describe(conn),
                             conn.strikes_);
        server_->Refuse(conn, "too many malformed or refused messages");
    } else if (client_->connection() == &conn) {
        world().audit().warn("{}: closed after {} malformed messages", Describe(conn), conn.strikes_);
        lastError_ = "the server sent too many malformed messages";
        world().log().error("Left the session: {}", lastError_);
        StopClient();
    }
}

bool NetworkSession::AuditNote(const NetworkConnection& conn, const char* kind) {
    return audits_.Note(conn.id_, kind, world().clock().realtimeSinceStartup());
}

void NetworkSession::FlushAudit() {
    audits_.SetInterval(auditInterval);
    audits_.Flush(world().clock().realtimeSinceStartup(), AuditSummaryWriter(world()));
}

void NetworkSession::SendPing(NetworkConnection& conn, bool force) {
    double now = world().clock().realtimeSinceStartup();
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
    if (!pong) {
        std::vector<uint8_t> reply;
        Writer w(reply);
        w.U8(static_cast<uint8_t>(MsgKind::Pong));
        w.F64(t);
        Queue(conn, Channel::Reliable, reply);
        return;
    }
    double now = world().clock().realtimeSinceStartup();
    if (t > now || t < 0) return;
    conn.stats_.roundTripMs = static_cast<float>((now - t) * 1000.0);
    Transport* tr = &conn == client_->connection() ? clientTransport_.get() : serverTransport_.get();
    if (tr && tr->RoundTripMs(conn.transportId_) > 0) conn.stats_.roundTripMs = tr->RoundTripMs(conn.transportId_);
}

}  // namespace vantor::net
