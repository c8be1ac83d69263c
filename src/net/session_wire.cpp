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

// A repeated call carries no target of its own and takes the one from the last full call header.
// After a call to net id 7, component 1, call 3, a repeat means 7, 1, 3 again.
bool NetworkSession::ReadCallTarget(Reader& r, bool again, NetworkConnection::CallTarget& out) {
    if (again) {
        if (!lastCallIn_.valid()) return r.Fail("call again without a call before it");
        out = lastCallIn_;
        return true;
    }
    // Cleared before reading, so that a header that breaks off leaves no older target for the next
    // repeat to run against.
    lastCallIn_.Clear();
    uint32_t netId = 0;
    uint8_t component = 0, call = 0;
    if (!r.VarU32(netId) || !r.U8(component) || !r.U8(call)) return false;
    out = NetworkConnection::CallTarget::Of(netId, component, call);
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

namespace {
const char* CallKindName(CallKind kind) {
    // Indexed by the value of CallKind, so the names must keep the order of the enumerators, and a
    // new kind needs a name here.
    static const char* kKindNames[] = {"command", "remote call", "targeted remote call"};
    return kKindNames[static_cast<int>(kind)];
}

[[gnu::cold, gnu::noinline]] CallRoute NotDeclared(const NetworkComponent& c, CallKind kind) {
    if (c.objectPtr())
        c.world().log().error("{} on '{}' ({}) is not declared in its reflection table", CallKindName(kind),
                              c.object().name(), c.GetType().name);
    return CallRoute::Refused;
}
[[gnu::cold, gnu::noinline]] CallRoute NotSpawned(const NetworkComponent& c, CallKind kind, const CallEntry& e) {
    c.world().log().warn("{} {} on '{}' ignored: the object is not spawned", CallKindName(kind), e.name,
                         c.object().name());
    return CallRoute::Refused;
}
}  // namespace

// Decides where a call runs, and for one that travels opens the message its arguments are written
// into. Local and Refused return before anything is written. Otherwise a call with one receiver is
// built directly at the end of that connection's batch, while a remote call to many is built in
// callBuf_; FinishCall completes both.
[[gnu::always_inline]] inline CallRoute NetworkSession::RouteCall(NetworkComponent& comp, NetworkIdentity& idRef, CallKind kind, CallSite& site) {
    NetworkIdentity* id = &idRef;
    const CallEntry& e = *site.entry;
    int compIndex = comp.netIndex();
    const auto& comps = id->networkComponents();
    // The index kept by the component is only a hint, checked against the object's list. A
    // negative one turns into a huge size_t and fails the first test. The search below then finds
    // the real place, or the call is refused.
    if (static_cast<size_t>(compIndex) >= comps.size() || comps[static_cast<size_t>(compIndex)].get() != &comp) [[unlikely]] {
        compIndex = -1;
        for (size_t i = 0; i < comps.size(); ++i)
            if (comps[i].get() == &comp) compIndex = static_cast<int>(i);
        if (compIndex < 0) return RefuseCall(comp, e, nullptr, "");
    }
    bool local = false;
    NetworkConnection* single = nullptr;
    switch (kind) {
        case CallKind::Command:
            if (!id->hasAuthority()) return RefuseCall(comp, e, "Command", "this peer does not own the object");
            // With the server in the same process the command needs no message.
            if (id->isServer_) return CallRoute::Local;
            single = client_->connection();
            if (!single || !single->welcomed_) return RefuseCall(comp, e, "Command", "not connected");
            break;
        case CallKind::Rpc:
            if (!id->isServer_ || !server_->active())
                return RefuseCall(comp, e, "Remote call", "only the server sends remote calls");
            // On a host the object is also a client's, so the handler runs here as well as on the
            // remote clients. A server-only object is not known to clients, which leaves at most
            // the local run.
            local = id->isClient_;
            if (id->serverOnly) return local ? CallRoute::Local : CallRoute::Refused;
            break;
        case CallKind::Target: {
            if (!id->isServer_ || !server_->active())
                return RefuseCall(comp, e, "Targeted remote call", "only the server sends them");
            single = id->connectionToClient();
            if (!single || single->closing_) return RefuseCall(comp, e, "Targeted remote call", "the object has no owner");
            if (single->local_) return CallRoute::Local;
            break;
        }
    }
    const CallRoute route = local ? CallRoute::LocalAndRemote : CallRoute::Remote;
    const auto target = NetworkConnection::CallTarget::Of(id->netId_, static_cast<uint8_t>(compIndex),
                                                          static_cast<uint8_t>(site.id));
    callWriter_.ClearOverLimit();
    site.writer = &callWriter_;
    if (single && !single->local_ && !single->closing_) [[likely]] {
        const size_t d = static_cast<size_t>(Delivery(e.channel));
        auto& buf = single->out_[d];
        auto& last = single->lastCall_[d];
        // If the last call in this batch had the same target, only the arguments are written and
        // the receiver reuses the header it already has.
        const bool again = last == target;
        const size_t start = buf.size();
        // FinishCall and CommitInPlace work from this record. Nothing else may be added to the
        // batch until then, because the message's length is taken as the distance from start to
        // the end of the buffer.
        inPlace_.conn = single;
        inPlace_.channel = e.channel;
        inPlace_.start = start;
        inPlace_.again = again;
        inPlace_.target = target;
        auto& counters = single->stats_.channel[static_cast<size_t>(e.channel) & 1];
        site.batch = &buf;
        site.start = start;
        site.batchCap = single->reliableBatch_ && d == static_cast<size_t>(Channel::Reliable)
                            ? single->reliableBatch_
                            : BatchCap(*single, static_cast<Channel>(d));
        site.maxBytes = limits.maxMessageBytes;
        site.again = again;
        site.messagesSent = &counters.messagesSent;
        site.bytesSent = &counters.bytesSent;
        callWriter_.Rebind(buf);
        if (again) {
            buf.push_back(0);  // the head, once the length is known
            return route;
        }
        // Recorded before the arguments are written; FinishCall takes it back if the call turns
        // out too large.
        last = target;
        // The head byte, the kind and the target in one append.
        uint8_t head[16];
        size_t n = 0;
        head[n++] = 0;
        head[n++] = static_cast<uint8_t>(MsgKind::Call);
        // Seven bits at a time, lowest first, with the high bit set while more follow: net id 300
        // becomes 0xAC 0x02. A 32-bit id takes at most 5 bytes, so the header needs no more than 9
        // of the 16.
        for (uint32_t v = target.netId();; v >>= 7) {
            if (v < 0x80) {
                head[n++] = static_cast<uint8_t>(v);
                break;
            }
            head[n++] = static_cast<uint8_t>(v | 0x80);
        }
        head[n++] = target.component();
        head[n++] = target.call();
        buf.insert(buf.end(), head, head + n);
        return route;
    }
    // The null connection tells FinishCall that the message is in callBuf_. It has no frame head
    // there, since Queue adds one for each receiver.
    inPlace_.conn = nullptr;
    inPlace_.target = target;
    callBuf_.clear();
    callWriter_.Rebind(callBuf_);
    callWriter_.U8(static_cast<uint8_t>(MsgKind::Call));
    callWriter_.VarU(target.netId());
    callWriter_.U8(target.component());
    callWriter_.U8(target.call());
    return route;
}

// Here rather than beside the component's other calls, so the session's routing is inlined into it.
CallRoute NetworkComponent::BeginCall(CallKind kind, const CallKey& key, CallCache& cache, CallSite& site) {
    const NetClassTable& table = netTable();
    if (cache.table == &table && cache.bytes[0] == key.bytes[0] && cache.bytes[1] == key.bytes[1]) [[likely]] {
        site.id = cache.id;
        site.entry = cache.entry;
    } else if ((site.entry = table.FindCall(key, &site.id))) {
        cache = {&table, {key.bytes[0], key.bytes[1]}, site.id, site.entry};
    }
    // An entry declared as another kind is treated like a missing one, so a command cannot be sent
    // as a remote call.
    if (!site.entry || site.entry->kind != kind) [[unlikely]]
        return NotDeclared(*this, kind);
    NetworkIdentity* id = identity();
    NetworkSession* s = id ? id->session() : nullptr;
    if (!s || !id->isSpawned()) [[unlikely]]
        return NotSpawned(*this, kind, *site.entry);
    site.session = s;
    return s->RouteCall(*this, *id, kind, site);
}

bool NetworkSession::FinishCall(NetworkComponent& comp, CallSite& site) {
    const CallEntry& e = *site.entry;
    // Taking the connection out ends the call in place, so a later FinishCall cannot commit it a
    // second time.
    if (NetworkConnection* conn = std::exchange(inPlace_.conn, nullptr)) {
        auto& buf = conn->out_[static_cast<size_t>(Delivery(inPlace_.channel))];
        if (callWriter_.overLimit() || buf.size() - inPlace_.start - 1 > limits.maxMessageBytes) {
            // Cuts off the unfinished message and keeps those before it. If it had its own header,
            // lastCall_ already names that header, which is now gone, so it must be cleared or the
            // next call would go out as a repeat of nothing. A failed repeat leaves the earlier
            // header in the batch, still good to repeat.
            buf.resize(inPlace_.start);
            if (!inPlace_.again) conn->lastCall_[static_cast<size_t>(Delivery(inPlace_.channel))].Clear();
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
                // Set after Queue, which clears it when it sends a full batch. The receiver's last
                // target is now this call: without the update, a targeted call A, this call B and
                // then A again would send the second A as a repeat, and the client would run B.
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
    // The frame head counts towards the cap. With a cap of 1200 and 1150 bytes waiting, a message
    // of 60 needs 61, so the batch is sent first. A message larger than the cap goes into an empty
    // batch by itself.
    size_t need = msg.size() + Writer::VarUSize(FrameHead(msg.size(), false));
    const size_t cap = BatchCap(conn, d);
    if (!buf.empty() && buf.size() + need > cap && t) {
        t->Send(conn.transportId_, d, buf);
        buf.clear();
        // The receiver forgets its last call at the start of each packet, so a new batch must open
        // with a full header.
        conn.lastCall_[static_cast<size_t>(d)].Clear();
    }
    Writer w(buf);
    w.VarU(FrameHead(msg.size(), false));
    w.Bytes(msg.data(), msg.size());
    // Counted under the channel the message asked for, which may differ from the one that delivers
    // it.
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    ++counters.messagesSent;
    counters.bytesSent += need;
}

// Fills in the frame head of a call built in the batch, now that its length is known, and sends
// the earlier messages on if the batch has outgrown its cap.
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
        // RouteCall left one byte for the head, enough for lengths up to 63. A longer message is
        // moved up to make room: length 100 gives head 200, written as 0xC8 0x01, so one byte is
        // inserted.
        buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(start) + 1, headBytes - 1, 0);
        uint64_t v = head;
        for (size_t i = 0; i < headBytes; ++i, v >>= 7)
            buf[start + i] = static_cast<uint8_t>((v & 0x7f) | (i + 1 < headBytes ? 0x80 : 0));
        framed = len + headBytes;
    }
    const size_t cap = BatchCap(conn, d);
    // Only what stood before this call is sent, and the call becomes the start of the next batch.
    // With start at 0 there is nothing to split off, so a single large call stays whole.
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
                // The new length covers the kind, the net id, the component and call bytes, and
                // the arguments. For net id 300 with 4 bytes of arguments that is 1 + 2 + 2 + 4 =
                // 9.
                w.VarU(FrameHead(1 + Writer::VarUSize(tg.netId()) + 2 + args.size(), false));
                w.U8(static_cast<uint8_t>(MsgKind::Call));
                w.VarU(tg.netId());
                w.U8(tg.component());
                w.U8(tg.call());
                w.Bytes(args.data(), args.size());
                framed = buf.size();
            }
            // The new batch opens with this call's full header, so the next call to the same
            // target may repeat it.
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
        // Cleared together with the batch: the header a repeat would rely on has just left with
        // this packet.
        conn.lastCall_[i].Clear();
    }
}

// The short way for a repeated command. It returns false before reading from r, so the caller can
// give the same reader to the full path, which also does the reporting. The call id needs no
// check, since a message with its own header resets repeat_.conn in HandlePacket and the noted
// entry therefore still fits lastCallIn_.
inline bool NetworkSession::RepeatCommand(NetworkConnection& conn, Reader& r) {
    NetworkIdentity* id = repeat_.identity.get();
    NetworkComponent* comp = repeat_.component.get();
    if (!id || !comp || !lastCallIn_.valid() || id->netId_ != lastCallIn_.netId() || id->session_ != this ||
        id->serverOnly || id->ownerConnection_ != conn.id_)
        return false;
    const auto& comps = id->networkComponents();
    if (lastCallIn_.component() >= comps.size() || comps[lastCallIn_.component()].get() != comp) return false;
    repeat_.entry->invoke(comp, r);
    return true;
}

void NetworkSession::HandlePacket(NetworkConnection& conn, Channel ch, std::span<const uint8_t> bytes, bool server) {
    const uint8_t* at = bytes.data();
    const uint8_t* const end = at + bytes.size();
    lastCallIn_.Clear();
    repeat_.conn = nullptr;
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    const double now = world().clock().realtimeSinceStartup();
    conn.lastHeardAt_ = now;
    const bool rated = server && messageRate > 0;
    // The handler may have closed this connection or stopped the session (and maybe started it
    // again, which frees the connection): nothing more of the packet is read then.
    const uint64_t run = server ? server_->run() : 0;
    auto gone = [&] {
        return server ? (!server_->active() || server_->run() != run || conn.closing_) : client_->connection() != &conn;
    };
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
            if (!again && msg[0] == static_cast<uint8_t>(MsgKind::Call)) lastCallIn_.Clear();
            repeat_.conn = nullptr;
            OverRate(conn, server);
            if (gone()) return;
            continue;
        }
        Reader r(msg, limits, &resolver_);
        uint8_t kind = static_cast<uint8_t>(MsgKind::CallAgain);
        if (!again) {
            r.U8(kind);
            if (kind < 1 || kind > static_cast<uint8_t>(MsgKind::Last) || kind == static_cast<uint8_t>(MsgKind::CallAgain)) {
                MalformedKind(conn, kind, server);
                if (gone()) return;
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
            if (!r.ok()) MalformedMessage(conn, kind, r, server);
        } else {
            client_->Message(ch, r, static_cast<MsgKind>(kind));
            if (!r.ok() && client_->connection() == &conn) MalformedMessage(conn, kind, r, server);
        }
        if (gone()) return;
    }
}

// A run of repeated commands checks its target once; each repeat then only checks that it is
// still that object, in this session, owned by this connection, with that component in place.
void NetworkSession::NoteRepeatTarget(NetworkConnection& conn) {
    repeat_.conn = nullptr;
    if (!lastCallIn_.valid() || conn.closing_) return;
    NetworkIdentity* id = FindIdentity(lastCallIn_.netId());
    // Checked again although the message has just been handled: Call can drop a command for an
    // unknown object or a wrong owner without failing the reader, and such a target must not be
    // noted.
    if (!id || id->serverOnly || id->ownerConnection_ != conn.id_) return;
    const auto& comps = id->networkComponents();
    NetworkComponent* comp = lastCallIn_.component() < comps.size() ? comps[lastCallIn_.component()].get() : nullptr;
    if (!comp) return;
    const auto& calls = comp->netTable().calls;
    // Only commands are noted, since RepeatCommand invokes the entry without looking at its kind.
    if (lastCallIn_.call() >= calls.size() || calls[lastCallIn_.call()]->kind != CallKind::Command) return;
    repeat_.conn = &conn;
    if (repeat_.identity.get() != id) repeat_.identity.Reset(id);
    if (repeat_.component.get() != comp) repeat_.component.Reset(comp);
    repeat_.entry = calls[lastCallIn_.call()];
}


// Out of line, so the loop over a packet's messages keeps its registers.
[[gnu::cold, gnu::noinline]] void NetworkSession::OverRate(NetworkConnection& conn, bool server) {
    ++conn.stats_.overRate;
    if (AuditNote(conn, "messages over the message rate"))
        world().audit().warn("{}: message dropped: over the message rate", Describe(conn));
    Strike(conn, server);
}

[[gnu::cold, gnu::noinline]] void NetworkSession::MalformedKind(NetworkConnection& conn, uint8_t kind, bool server) {
    Malformed(conn, "unknown message kind " + std::to_string(kind), server);
}

[[gnu::cold, gnu::noinline]] void NetworkSession::MalformedMessage(NetworkConnection& conn, uint8_t kind,
                                                                    const Reader& r, bool server) {
    Malformed(conn, std::string(KindName(kind)) + " message: " + r.error(), server);
}

// AuditNote decides whether this one gets its own line, so a flood of bad messages does not fill
// the audit log. The counter and the strike are applied either way.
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
        server_->FloodedFrom(conn);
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
    // Passed on at each flush, so a changed auditInterval takes effect without a restart.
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
    // The sender's own time travels out and comes back in the pong, so the two clocks need not
    // agree.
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
    // A time from the future or below zero cannot come from a ping sent here, so the pong is
    // ignored. Otherwise a ping sent at 12.000 and answered at 12.045 gives 45 ms.
    if (t > now || t < 0) return;
    conn.stats_.roundTripMs = static_cast<float>((now - t) * 1000.0);
    Transport* tr = &conn == client_->connection() ? clientTransport_.get() : serverTransport_.get();
    // The transport's own measurement wins when it has one: the value above also includes the time
    // messages wait in batches and for the next poll.
    if (tr && tr->RoundTripMs(conn.transportId_) > 0) conn.stats_.roundTripMs = tr->RoundTripMs(conn.transportId_);
}

}  // namespace vantor::net
