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
    // Each case is a script of link arrivals and the one reason the host must give. The reason
    // comes from a different place each time: the transport's own words when no connection was
    // made, the text inside the relay's refusal, and the close code carried by the last arrival,
    // which has to come out as readable text.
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
        // Taken before the move, since the host owns the link afterwards and the test still has to
        // feed it.
        ScriptedLink* link = owned.get();
        RelayHostTransport host(HostMatch(), std::move(owned));
        ASSERT_TRUE(host.Listen("", 0, 4)) << c.what;
        // Queued only after Listen, so a whole script is handled by the single Poll below.
        for (auto& a : c.arrivals) link->arrivals.push_back(a);
        std::vector<net::TransportEvent> ev;
        host.Poll(ev);
        ASSERT_FALSE(ev.empty()) << c.what;
        EXPECT_EQ(ev.back().kind, net::TransportEvent::Kind::Disconnected) << c.what;
        // Connection -1 stands for the listening itself, not for one peer, and nothing may follow
        // it in the batch.
        EXPECT_EQ(ev.back().connection, -1) << c.what;
        EXPECT_EQ(ev.back().reason, c.reason) << c.what;
        int ends = 0;
        for (auto& e : ev) ends += e.kind == net::TransportEvent::Kind::Disconnected && e.connection == -1;
        EXPECT_EQ(ends, 1) << c.what;
        ev.clear();
        host.Poll(ev);
        EXPECT_TRUE(ev.empty()) << c.what;  // said once
    }
}

}  // namespace
}  // namespace vantor::matchmaking
