/*
 * Checks what transports joined by an in-memory hub deliver under delay, loss and duplication, and
 * which connection events they report. Link joins one client to one server; its Pump sends
 * numbered packets, moves the hub's clock with Advance and collects the arrivals from the server's
 * Poll. Time is simulated, so nothing sleeps. The last test uses a hub directly, without advancing
 * its clock.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "net/memory_transport.h"

using namespace vantor::net;

namespace {

struct Link {
    std::shared_ptr<MemoryHub> hub;
    std::unique_ptr<Transport> server, client;
    ConnectionId serverSide = -1;

    explicit Link(MemoryLinkOptions o) : hub(MemoryHub::Create(o)) {
        server = hub->CreateTransport();
        client = hub->CreateTransport();
        EXPECT_TRUE(server->Listen("srv", 1, 4));
        EXPECT_TRUE(client->Connect("srv", 1));
        // Longer than the largest delay used here (0.01 latency, 0.05 jitter), so both Connected
        // events are due. Polling them away now leaves just packets for Pump to read.
        hub->Advance(1.0);
        std::vector<TransportEvent> ev;
        server->Poll(ev);
        EXPECT_EQ(ev.size(), 1u);
        if (!ev.empty()) serverSide = ev[0].connection;
        ev.clear();
        client->Poll(ev);
        EXPECT_EQ(ev.size(), 1u);
    }
    // Sends n one-int packets on the channel; returns what arrived, in order.
    std::vector<int> Pump(Channel ch, int n) {
        for (int i = 0; i < n; ++i) {
            uint8_t b[4];
            std::memcpy(b, &i, 4);
            client->Send(0, ch, b);
            // Sends are 1 ms apart while jitter reaches 50 ms, so delays of neighbouring packets
            // overlap.
            hub->Advance(0.001);
        }
        hub->Advance(10.0);
        std::vector<TransportEvent> ev;
        server->Poll(ev);
        std::vector<int> got;
        for (auto& e : ev) {
            int v;
            std::memcpy(&v, e.bytes().data(), 4);
            got.push_back(v);
        }
        return got;
    }
};

}  // namespace

TEST(MemoryTransport, ReliableChannelStaysCompleteAndOrderedUnderJitterAndLoss) {
    Link link({.latency = 0.01, .jitter = 0.05, .loss = 0.5, .duplicate = 0.5, .seed = 7});
    auto got = link.Pump(Channel::Reliable, 500);
    std::vector<int> want(500);
    for (int i = 0; i < 500; ++i) want[i] = i;
    EXPECT_EQ(got, want);
}

TEST(MemoryTransport, UnreliableChannelLosesAndDuplicatesDeterministically) {
    MemoryLinkOptions o{.latency = 0.0, .jitter = 0.0, .loss = 0.3, .duplicate = 0.1, .seed = 42};
    Link a(o), b(o);
    auto first = a.Pump(Channel::Unreliable, 1000);
    auto second = b.Pump(Channel::Unreliable, 1000);
    EXPECT_EQ(first, second);  // same seed, same fate
    // 1000 packets at a loss of 0.3 give about 300; the bounds leave 100 either way.
    EXPECT_GT(a.hub->packetsLost(), 200u);
    EXPECT_LT(a.hub->packetsLost(), 400u);
    EXPECT_GT(a.hub->packetsDuplicated(), 0u);
}

TEST(MemoryTransport, NoServerAndDisconnectAreReported) {
    auto hub = MemoryHub::Create();
    auto client = hub->CreateTransport();
    ASSERT_TRUE(client->Connect("nowhere", 9));
    std::vector<TransportEvent> ev;
    client->Poll(ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, TransportEvent::Kind::Disconnected);

    auto server = hub->CreateTransport();
    ASSERT_TRUE(server->Listen("srv", 0, 4));
    EXPECT_NE(server->LocalPort(), 0);
    auto c2 = hub->CreateTransport();
    ASSERT_TRUE(c2->Connect("srv", server->LocalPort()));
    ev.clear();
    server->Poll(ev);
    ASSERT_EQ(ev.size(), 1u);
    server->Disconnect(ev[0].connection);
    ev.clear();
    c2->Poll(ev);
    // c2 was not polled before the server hung up, so both events waited and arrive together, in
    // order.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, TransportEvent::Kind::Connected);
    EXPECT_EQ(ev[1].kind, TransportEvent::Kind::Disconnected);
}
