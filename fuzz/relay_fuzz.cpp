// Drives both relay transports with arbitrary frames from the relay in any order, mixed with
// the game's own calls, and checks the events they report stay consistent: a connection is
// reported connected once, carries data only while connected and is reported gone once.
// Input: [flags u8] then records of [op u8][arg u8][length u8][bytes].
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "matchmaking/protocol.h"
#include "matchmaking/relay_transport.h"
#include "matchmaking/scripted_link.h"

using namespace vantor;
using namespace vantor::matchmaking;

namespace {

// Host and client get the same match and differ only in the node number, 1 for the host and 2 for
// the client.
net::MatchInfo Match(uint64_t node) { return {42, node, 0, "127.0.0.1", 7700, "0123456789abcdef0123456789abcdef"}; }

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Pairs the host transport with a model of what it has reported so far. `live` holds the
// connections announced and not yet gone, and each event is checked against it before changing it.
struct HostSide {
    ScriptedLink* link = nullptr;
    RelayHostTransport transport;
    std::set<net::ConnectionId> live;
    bool listening = false;
    // Own() fills `link` while `transport` is being built. `link` must stay declared before
    // `transport`: members are initialised in declaration order, and its nullptr initialiser would
    // otherwise wipe the pointer.
    HostSide() : transport(Match(1), Own(link)) {}
    static std::unique_ptr<Link> Own(ScriptedLink*& raw) {
        auto l = std::make_unique<ScriptedLink>();
        raw = l.get();
        return l;
    }
    void Poll() {
        std::vector<net::TransportEvent> ev;
        transport.Poll(ev);
        for (auto& e : ev) {
            switch (e.kind) {
                // insert() reports false for an id already in the set, so a second Connected
                // without a Disconnected between them traps.
                case net::TransportEvent::Kind::Connected: Check(live.insert(e.connection).second); break;
                case net::TransportEvent::Kind::Data: Check(live.count(e.connection) == 1); break;
                case net::TransportEvent::Kind::Disconnected:
                    // Connection -1 stands for the listening end as a whole. Each live connection
                    // must have been reported gone before it, and it may come only once per
                    // successful Listen.
                    if (e.connection == -1) {
                        Check(live.empty() && listening);
                        listening = false;
                    } else {
                        Check(live.erase(e.connection) == 1);
                    }
                    break;
            }
        }
    }
};

// The client's counterpart with a single connection, number 0. `ended` starts true, so an event
// before a successful Connect() traps.
struct ClientSide {
    ScriptedLink* link = nullptr;
    RelayClientTransport transport;
    bool connected = false, ended = true;
    ClientSide() : transport(Match(2), HostSide::Own(link)) {}
    void Poll() {
        std::vector<net::TransportEvent> ev;
        transport.Poll(ev);
        for (auto& e : ev) {
            Check(e.connection == 0 && !ended);
            switch (e.kind) {
                case net::TransportEvent::Kind::Connected:
                    Check(!connected);
                    connected = true;
                    break;
                case net::TransportEvent::Kind::Data: Check(connected); break;
                // Accepted without a Connected before it, since an attempt may fail. Setting
                // `ended` makes any further event trap until the next Connect().
                case net::TransportEvent::Kind::Disconnected:
                    connected = false;
                    ended = true;
                    break;
            }
        }
    }
    void Connect() {
        // A refused Connect leaves the flags alone, so no events are expected from it.
        if (transport.Connect("", 0)) {
            connected = false;
            ended = false;
        }
    }
};

void Arrive(ScriptedLink& link, Link::Event e, uint8_t channel, std::vector<uint8_t> data, uint32_t code = 0) {
    link.arrivals.push_back({e, channel, std::move(data), code});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    HostSide host;
    ClientSide client;
    // The first byte gives a limit of 1 to 4 and the two handshake bits. For example 0x32 gives 1
    // + 50 % 4 = 3 and starts both sides attached.
    host.listening = host.transport.Listen("", 0, 1 + data[0] % 4);
    client.Connect();
    // Most inputs start past the handshake, so the frames after it are reached.
    if (data[0] & 0x10) {
        // The link has to open before the attach answer arrives, so the order of these two
        // matters.
        Arrive(*host.link, Link::Event::Connected, 0, {});
        Arrive(*host.link, Link::Event::Received, 0, EncodeStatus(MsgType::RelayAttached, {0, true, ""}));
    }
    if (data[0] & 0x20) {
        Arrive(*client.link, Link::Event::Connected, 0, {});
        Arrive(*client.link, Link::Event::Received, 0, EncodeStatus(MsgType::RelayAttached, {0, true, ""}));
    }
    host.Poll();
    client.Poll();

    size_t pos = 1;
    while (pos + 3 <= size) {
        uint8_t op = data[pos], arg = data[pos + 1];
        size_t len = std::min<size_t>(data[pos + 2], size - pos - 3);
        std::vector<uint8_t> bytes(data + pos + 3, data + pos + 3 + len);
        pos += 3 + len;
        switch (op % 10) {
            case 0: Arrive(*host.link, Link::Event::Received, arg % 2, std::move(bytes)); break;
            case 1: Arrive(*client.link, Link::Event::Received, arg % 2, std::move(bytes)); break;
            case 2: Arrive(*host.link, Link::Event::Connected, 0, {}); break;
            case 3: Arrive(*client.link, Link::Event::Connected, 0, {}); break;
            case 4: Arrive(*host.link, Link::Event::Disconnected, 0, {}, arg); break;
            case 5: Arrive(*client.link, Link::Event::Disconnected, 0, {}, arg); break;
            case 6:
                // Ids 0 to 7 include ones that were never connected, so sends to unknown
                // connections are tried too.
                host.transport.Send(arg % 8, arg & 8 ? net::Channel::Unreliable : net::Channel::Reliable, bytes);
                break;
            case 7:
                host.transport.Disconnect(arg % 8);
                // The model forgets the connection here because a disconnect the game asked for
                // must not be reported back. A later event for this id traps unless it connects
                // anew.
                host.live.erase(arg % 8);
                break;
            case 8:
                if (arg & 1) {
                    client.transport.Disconnect(0);
                    client.connected = false;
                    client.ended = true;
                } else {
                    client.transport.Send(0, arg & 2 ? net::Channel::Unreliable : net::Channel::Reliable, bytes);
                }
                break;
            default:
                // Start over: a fresh listen or connect after whatever state we are in.
                if (arg & 1) {
                    host.transport.Shutdown();
                    // Shutdown must not report the old connections afterwards. `link` is still
                    // used after it, so the transport has to keep the same link object across a
                    // restart.
                    host.live.clear();
                    host.listening = host.transport.Listen("", 0, 1 + arg % 4);
                } else {
                    client.transport.Shutdown();
                    client.connected = false;
                    // Set before Connect(), which leaves the flags untouched when it is refused.
                    client.ended = true;
                    client.Connect();
                }
                break;
        }
        host.Poll();
        client.Poll();
        // A lost relay link is always reported, attached or not.
        Check(!host.listening || host.link->open());
        Check(client.ended || client.link->open());
        for (const auto& s : host.link->sent) Check(!s.data.empty() && s.data.size() <= kMaxPacket);
        for (const auto& s : client.link->sent) Check(!s.data.empty() && s.data.size() <= kMaxPacket);
        host.link->sent.clear();
        client.link->sent.clear();
    }
    return 0;
}
