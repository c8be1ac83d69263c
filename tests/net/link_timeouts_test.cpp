// Links whose time-outs fit their round trip: the rules alone, then ENet on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/enet_transport.h"
#include "net/link_rules.h"

namespace vantor::net {
namespace {

TEST(LinkRules, TheSilenceAllowedGrowsWithTheRoundTripBetweenFloorAndCeiling) {
    const LinkTimeouts s{15.0f, 30.0f, 120.0f};  // not the defaults: every part of the rule shows
    struct Case {
        float rttMs;
        uint32_t maximumMs;
    } cases[] = {
        {0.0f, 15000},      // loopback: the floor
        {200.0f, 15000},    // 30 round trips are 6 s: still the floor
        {1000.0f, 30000},   // 1 s round trip: 30 s
        {2000.0f, 60000},
        {10000.0f, 120000}, // capped
        {-5.0f, 15000},     // nonsense measurements count as none
        {1.0f / 0.0f, 15000},
    };
    for (const Case& c : cases) {
        const PeerTimeouts t = FitPeerTimeouts(c.rttMs, s);
        EXPECT_EQ(t.maximumMs, c.maximumMs) << c.rttMs;
        EXPECT_EQ(t.minimumMs, c.maximumMs / 2) << c.rttMs;
        // A packet lost many times over must not close the link while others get through.
        EXPECT_GE(t.limit, 1u << 16) << c.rttMs;
    }
}

TEST(LinkRules, DeadlinesAndReconnectWaits) {
    EXPECT_FLOAT_EQ(DeadlineFor(10.0f, 40.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(DeadlineFor(10.0f, 40.0f, 1000.0f), 40.0f);
    EXPECT_FLOAT_EQ(DeadlineFor(0.0f, 40.0f, 1000.0f), 0.0f);  // none
    const double waits[] = {1, 2, 4, 8, 8, 8};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(ReconnectDelay(i + 1), waits[i]) << i;
    EXPECT_DOUBLE_EQ(ReconnectDelay(0), 1.0);
}

TEST(LinkRules, AResentPacketWaitsAFewRoundTripsAtTheMost) {
    struct Case {
        float rtt, variance;
        uint32_t capMs;
    } cases[] = {{0, 0, 100}, {5, 2, 100}, {1000, 20, 2160}, {2000, 100, 4800}, {4000, 500, 5000}, {-1, -1, 100}};
    for (const Case& c : cases) EXPECT_EQ(ResendCapMs(c.rtt, c.variance), c.capMs) << c.rtt;
}

// Polls both ends until `done` or the deadline; returns the seconds spent.
template <class Done>
double PumpUntil(EnetTransport* server, EnetTransport& client, std::vector<TransportEvent>& clientEvents, Done done,
                 double seconds) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<TransportEvent> events;
    while (!done()) {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (spent > seconds) break;
        if (server) {
            events.clear();
            server->Poll(events);
            server->Flush();
        }
        client.Poll(clientEvents);
        client.Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Has(const std::vector<TransportEvent>& events, TransportEvent::Kind kind) {
    for (const auto& e : events)
        if (e.kind == kind) return true;
    return false;
}

struct Pair {
    EnetTransport server, client;
    std::vector<TransportEvent> events;
    bool Open(float floorSeconds) {
        LinkTimeouts t;
        t.floorSeconds = floorSeconds;
        server.SetLinkTimeouts(t);
        client.SetLinkTimeouts(t);
        if (!server.Listen("127.0.0.1", 0, 4) || !client.Connect("127.0.0.1", server.LocalPort())) return false;
        PumpUntil(&server, client, events, [&] { return Has(events, TransportEvent::Kind::Connected); }, 20.0);
        return Has(events, TransportEvent::Kind::Connected);
    }
};

TEST(EnetLinkTimeouts, AServerThatFallsSilentIsLostAfterTheFloorNotBefore) {
    Pair p;
    ASSERT_TRUE(p.Open(2.0f));
    // Traffic that wants acknowledging (so the round trip is measured), then the server stops
    // answering (as a killed process).
    const std::vector<uint8_t> bytes(64, 7);
    PumpUntil(&p.server, p.client, p.events, [&] {
        p.client.Send(0, Channel::Reliable, bytes);
        return p.client.RoundTripMs(0) < 100.0f;
    }, 20.0);
    p.events.clear();
    const double spent = PumpUntil(nullptr, p.client, p.events, [&] {
        p.client.Send(0, Channel::Reliable, bytes);
        return Has(p.events, TransportEvent::Kind::Disconnected);
    }, 60.0);
    ASSERT_TRUE(Has(p.events, TransportEvent::Kind::Disconnected)) << spent;
    EXPECT_GE(spent, 1.0);   // half the floor at the least
    EXPECT_LT(spent, 12.0);  // and nowhere near the 15 s that 30 round trips of ENet's first guess give
    for (const auto& e : p.events) {
        if (e.kind == TransportEvent::Kind::Disconnected) {
            EXPECT_EQ(e.reason, "connection closed or timed out");
        }
    }
}

TEST(EnetLinkTimeouts, APeerThatClosesOnPurposeIsToldApartFromALostOne) {
    Pair p;
    ASSERT_TRUE(p.Open(15.0f));
    std::vector<TransportEvent> serverEvents;
    PumpUntil(&p.server, p.client, p.events, [&] { return true; }, 1.0);
    p.client.Shutdown();  // says goodbye
    const auto start = std::chrono::steady_clock::now();
    while (!Has(serverEvents, TransportEvent::Kind::Disconnected) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        p.server.Poll(serverEvents);
        p.server.Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool seen = false;
    for (const auto& e : serverEvents)
        if (e.kind == TransportEvent::Kind::Disconnected) {
            seen = true;
            EXPECT_EQ(e.reason, kPeerLeft);
        }
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vantor::net
