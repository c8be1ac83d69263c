// The relay transports over a hand-driven link: what they report when the relay goes away.
#include <gtest/gtest.h>

#include "matchmaking/protocol.h"
#include "matchmaking/relay_transport.h"
#include "matchmaking/scripted_link.h"

namespace vantor::matchmaking {
namespace {

net::MatchInfo HostMatch() { return {42, 1, 0, "127.0.0.1", 7700, "0123456789abcdef0123456789abcdef"}; }

TEST(RelayHostTransportTest, EndOfListeningIsReportedHoweverTheRelayIsLost) {
    using Event = Link::Event;
    // Each case scripts what the link delivers and gives the reason the host must report. The
    // reason comes from three places: fixed text if the relay was never reached, the relay's own
    // refusal text, or the close code carried in the last field of the disconnect.
    struct Case {
        const char* what;
        std::vector<ScriptedLink::Arrival> arrivals;
        std::string reason;
    } cases[] = {
        {"never reached", {{Event::Disconnected, 0, {}, 0}}, "cannot reach the relay"},
        {"turned away",
         {{Event::Connected, 0, {}, 0},
          {Event::Received, 0, EncodeStatus(MsgType::RelayAttached, {0, false, "not admitted to this match"}), 0}},
         "not admitted to this match"},
        {"closed after attaching",
         {{Event::Connected, 0, {}, 0},
          {Event::Received, 0, EncodeStatus(MsgType::RelayAttached, {0, true, ""}), 0},
          {Event::Received, 0, EncodeRelayNode(MsgType::RelayPeerJoined, 2), 0},
          {Event::Disconnected, 0, {}, static_cast<uint32_t>(CloseCode::Shutdown)}},
         "service shutting down"},
    };
    for (auto& c : cases) {
        auto owned = std::make_unique<ScriptedLink>();
        // The transport takes ownership of the link, so a plain pointer is kept to feed it; it is
        // valid only while the host of this round lives.
        ScriptedLink* link = owned.get();
        RelayHostTransport host(HostMatch(), std::move(owned));
        ASSERT_TRUE(host.Listen("", 0, 4)) << c.what;
        // Queued after Listen and before the first Poll, which then has to work through the whole
        // script in one call.
        for (auto& a : c.arrivals) link->arrivals.push_back(a);
        std::vector<net::TransportEvent> ev;
        host.Poll(ev);
        ASSERT_FALSE(ev.empty()) << c.what;
        // The end must be the last event. In the third case a client has joined before, so other
        // events may stand ahead of it.
        EXPECT_EQ(ev.back().kind, net::TransportEvent::Kind::Disconnected) << c.what;
        // Connection -1 stands for the listening itself, which tells this event apart from a
        // single client leaving.
        EXPECT_EQ(ev.back().connection, -1) << c.what;
        EXPECT_EQ(ev.back().reason, c.reason) << c.what;
        int ends = 0;
        for (auto& e : ev) ends += e.kind == net::TransportEvent::Kind::Disconnected && e.connection == -1;
        EXPECT_EQ(ends, 1) << c.what;
        ev.clear();
        // Poll adds to the list it is given, so the list is emptied first; anything found
        // afterwards would be a second report.
        host.Poll(ev);
        EXPECT_TRUE(ev.empty()) << c.what;  // said once
    }
}

// The relay names each client's address just before the client; the host reports it as the
// connection's address, and nothing at all for anything that does not read as one.
TEST(RelayHostTransportTest, AConnectionsAddressIsTheOneTheRelayAnnouncedForIt) {
    using Event = Link::Event;
    // These helpers wrap encoded bytes as arrivals from the relay, so the cases below read as a
    // short conversation.
    auto frame = [](std::vector<uint8_t> bytes) { return ScriptedLink::Arrival{Event::Received, 0, std::move(bytes), 0}; };
    auto joined = [&](uint64_t node) { return frame(EncodeRelayNode(MsgType::RelayPeerJoined, node)); };
    auto said = [&](uint64_t node, const std::string& a) { return frame(EncodeRelayPeerAddress(node, a)); };
    // An address counts only for the join that directly follows it and only if it parses. In "said
    // for an earlier join" node 5 joins in between, so node 2 ends up with none. In "the last said
    // counts" an unreadable address wipes out the good one before it. The IPv6 case also shows
    // that addresses are reported in their short normal form.
    struct Case {
        const char* what;
        std::vector<ScriptedLink::Arrival> before;  // ends with node 2 joining
        std::string address;
    } cases[] = {
        {"an IPv4 address", {said(2, "203.0.113.4"), joined(2)}, "203.0.113.4"},
        {"an IPv6 address", {said(2, "2001:0db8:0:0::1"), joined(2)}, "2001:db8::1"},
        {"an older relay says nothing", {joined(2)}, ""},
        {"said for another node", {said(3, "203.0.113.4"), joined(2)}, ""},
        {"said for an earlier join", {said(2, "203.0.113.4"), joined(5), joined(2)}, ""},
        {"a control character", {said(2, "203.0.113.4\n"), joined(2)}, ""},
        {"a name, not an address", {said(2, "evil.example"), joined(2)}, ""},
        {"out of range", {said(2, "999.1.1.1"), joined(2)}, ""},
        {"the last said counts", {said(2, "203.0.113.4"), said(2, "bad"), joined(2)}, ""},
    };
    for (const Case& c : cases) {
        auto owned = std::make_unique<ScriptedLink>();
        ScriptedLink* link = owned.get();
        RelayHostTransport host(HostMatch(), std::move(owned));
        ASSERT_TRUE(host.Listen("", 0, 8)) << c.what;
        // The host has to be connected and attached before any client frames, so these two
        // arrivals come ahead of each case's own.
        link->arrivals.push_back({Event::Connected, 0, {}, 0});
        link->arrivals.push_back(frame(EncodeStatus(MsgType::RelayAttached, {0, true, ""})));
        for (const auto& a : c.before) link->arrivals.push_back(a);
        std::vector<net::TransportEvent> ev;
        host.Poll(ev);
        ASSERT_FALSE(ev.empty()) << c.what;
        ASSERT_EQ(ev.back().kind, net::TransportEvent::Kind::Connected) << c.what;
        // The relay speaks of node 2, but the host has its own connection numbers, so the number
        // is taken from the event.
        const net::ConnectionId conn = ev.back().connection;
        EXPECT_EQ(host.PeerAddress(conn), c.address) << c.what;
        // Once the node has left, its old connection number must give no address.
        link->arrivals.push_back(frame(EncodeRelayPeerLeft(2, "left")));
        host.Poll(ev);
        EXPECT_EQ(host.PeerAddress(conn), "") << c.what << ": forgotten with the connection";
    }
}

}  // namespace
}  // namespace vantor::matchmaking
