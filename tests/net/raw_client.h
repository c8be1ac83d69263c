#pragma once
// Hand-driven peers for the network layer's hostile-input tests.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/network_session.h"
#include "net/testing/net_probe.h"
#include "net/testing/test_session.h"

namespace vantor::net::testing {

// A hand-driven client: speaks the protocol byte by byte, to send what a real session never would.
struct RawClient {
    std::unique_ptr<Transport> t;
    std::vector<TransportEvent> inbox;
    bool closed = false;
    bool connected = false;

    RawClient(TestSession& s) : t(s.hub().CreateTransport()) { t->Connect(s.state->address, s.state->port); }
    RawClient(std::unique_ptr<Transport> transport, const std::string& address, uint16_t port)
        : t(std::move(transport)) {
        t->Connect(address, port);
    }

    // One message with its head; one that starts with the CallAgain kind goes as a repeat
    // (the head's bit instead of the kind byte).
    static std::vector<uint8_t> Frame(const std::vector<uint8_t>& msg) {
        const bool again = !msg.empty() && msg[0] == static_cast<uint8_t>(MsgKind::CallAgain);
        const size_t skip = again ? 1 : 0;
        std::vector<uint8_t> out;
        Writer w(out);
        w.VarU(FrameHead(msg.size() - skip, again));
        w.Bytes(msg.data() + skip, msg.size() - skip);
        return out;
    }
    // One packet holding `times` copies of a message.
    static std::vector<uint8_t> Repeat(const std::vector<uint8_t>& msg, int times) {
        std::vector<uint8_t> packet;
        for (int i = 0; i < times; ++i) {
            auto f = Frame(msg);
            packet.insert(packet.end(), f.begin(), f.end());
        }
        return packet;
    }
    void SendMsg(const std::vector<uint8_t>& msg, Channel ch = Channel::Reliable) { t->Send(0, ch, Frame(msg)); }
    void SendRaw(const std::vector<uint8_t>& packet) { t->Send(0, Channel::Reliable, packet); }
    // Without kinds there is nothing to compare: any server takes it.
    void Hello(uint16_t version = kProtocolVersion, const std::vector<NetTypeFingerprint>& kinds = {}) {
        std::vector<uint8_t> m;
        Writer w(m);
        w.U8(static_cast<uint8_t>(MsgKind::Hello));
        w.U32(kProtocolMagic);
        w.U16(version);
        w.VarU(kinds.size());
        for (const auto& k : kinds) {
            w.String(k.name);
            w.U64(k.hash);
        }
        SendMsg(m);
    }
    void Ready() { SendMsg({static_cast<uint8_t>(MsgKind::Ready)}); }
    // Says hello and ready, ticking the session between, so the server gives it a player.
    void Join(TestSession& s) {
        s.TickAll(1);
        Hello();
        s.TickAll(1);
        Ready();
        s.TickAll(2);
    }
    void Poll() {
        std::vector<TransportEvent> ev;
        t->Poll(ev);
        for (auto& e : ev) {
            if (e.kind == TransportEvent::Kind::Disconnected) closed = true;
            if (e.kind == TransportEvent::Kind::Connected) connected = true;
            inbox.push_back(std::move(e));
        }
        t->Flush();
    }
    // The messages of every packet received so far, each without its head (a repeat with the
    // CallAgain kind in front).
    std::vector<std::vector<uint8_t>> Messages() const {
        std::vector<std::vector<uint8_t>> out;
        WireLimits limits;
        for (const auto& e : inbox) {
            if (e.kind != TransportEvent::Kind::Data) continue;
            Reader r(e.bytes(), limits);
            uint64_t head = 0;
            while (!r.atEnd() && r.VarU(head) && (head >> 1) <= r.remaining()) {
                const size_t n = static_cast<size_t>(head >> 1);
                auto& m = out.emplace_back();
                if (head & 1) m.push_back(static_cast<uint8_t>(MsgKind::CallAgain));
                m.insert(m.end(), r.cursor(), r.cursor() + n);
                r.Skip(n);
            }
        }
        return out;
    }
    size_t Count(MsgKind kind) const {
        size_t n = 0;
        for (const auto& m : Messages())
            if (!m.empty() && m[0] == static_cast<uint8_t>(kind)) ++n;
        return n;
    }
    // The reason of the refusal received, "" if none.
    std::string RefusedWith() const {
        WireLimits limits;
        for (const auto& m : Messages()) {
            if (m.empty() || m[0] != static_cast<uint8_t>(MsgKind::Refuse)) continue;
            Reader r(m, limits);
            uint8_t kind = 0;
            std::string reason;
            if (r.U8(kind) && r.String(reason)) return reason;
        }
        return {};
    }
};

inline int CallId(auto fn) {
    int id = -1;
    NetTableOf(TypeOf<NetProbe>()).FindCall(CallKey::Of(fn), &id);
    return id;
}

inline std::vector<uint8_t> CallMsg(uint32_t netId, uint8_t comp, int callId, const std::function<void(Writer&)>& args) {
    std::vector<uint8_t> m;
    Writer w(m);
    w.U8(static_cast<uint8_t>(MsgKind::Call));
    w.VarU(netId);
    w.U8(comp);
    w.U8(static_cast<uint8_t>(callId));
    if (args) args(w);
    return m;
}

// A session without the flood guard that closes at the first malformed message: for runs of
// many calls that must all arrive.
inline NetworkSession& UnguardedSession(SceneObject& o) {
    auto& session = o.AddComponent<NetworkSession>();
    session.messageRate = 0;
    session.malformedLimit = 1;
    return session;
}

inline NetworkConnection* RemoteConnection(TestSession& s, int skip = 0) {
    for (auto* c : s.host().session().connections())
        if (!c->isLocal() && skip-- == 0) return c;
    return nullptr;
}

}  // namespace vantor::net::testing
