// Calls through the network layer against raw ENet carrying the same messages, both over real
// sockets on 127.0.0.1 in the same process, taking turns. ratio_vs_raw = our rate / raw rate.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "engine/world.h"
#include "net/enet_transport.h"
#include "net/network_session.h"
#include "net/testing/net_probe.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;

namespace {

// Below 0x80, so the length prefix in the raw baseline takes one byte: 41 bytes a message.
constexpr size_t kPayload = 40;

using Clock = std::chrono::steady_clock;

// A server world and a client world in one process, joined over a real socket. Nothing moves by
// itself: both advance when Pump ticks them, so all the network work is done on the calling thread
// and falls inside the timed sections.
struct OurPair {
    std::unique_ptr<World> server, client;
    NetworkSession* ss = nullptr;
    NetworkSession* cs = nullptr;
    NetProbe* serverProbe = nullptr;  // the client's player, server copy
    NetProbe* clientProbe = nullptr;  // the client's player, client copy
    int64_t pumps = 0;                // frames of both worlds ticked while calls were on the way
    double sendTime = 0;              // seconds spent making the calls (before anything is sent)

    bool Start() {
        SetLogLevel("warn");
        RegisterProbeTypes();
        for (auto* w : {&server, &client}) {
            WorldOptions o;
            o.name = w == &server ? "bench-server" : "bench-client";
            *w = std::make_unique<World>(std::move(o));
            DefineProbeTemplates(**w);
        }
        {
            World::Scope s(*server);
            ss = &server->CreateObject("Session").AddComponent<NetworkSession>();
            ss->playerTemplate = TemplateRef{"probe/player"};
            ss->networkAddress = "127.0.0.1";
            ss->serverBindToAddress = true;
            // The system chooses the port. The client connects to ss->listenPort(), so the server
            // has to be started before it.
            ss->networkPort = 0;
            ss->messageRate = 0;  // the flood guard is not what is measured here
            if (!ss->StartServer()) return false;
        }
        {
            World::Scope s(*client);
            cs = &client->CreateObject("Session").AddComponent<NetworkSession>();
            cs->playerTemplate = TemplateRef{"probe/player"};
            if (!cs->StartClient(std::make_unique<EnetTransport>(), "127.0.0.1", ss->listenPort())) return false;
        }
        // The player object reaches the client some frames after connecting, so both worlds are
        // pumped until it is there, at most 5,000 times. The connection itself may still be null
        // in the first rounds.
        for (int i = 0; i < 5000 && !clientProbe; ++i) {
            Pump();
            if (NetworkConnection* c = cs->clientConnection(); c && c->playerObject())
                clientProbe = c->playerObject()->GetComponent<NetProbe>();
        }
        if (!clientProbe) return false;
        // Both copies of the player share a net id, so the client's id finds the server's copy,
        // whose counter shows which calls have arrived.
        serverProbe = ss->FindLocalObject(clientProbe->netId())->GetComponent<NetProbe>();
        return serverProbe != nullptr;
    }
    // The client ticks first, so a call it has queued can reach the server within the same pump;
    // an answer from the server is picked up by the client on the next one.
    void Pump() {
        {
            World::Scope s(*client);
            client->Tick(0.001f);
        }
        World::Scope s(*server);
        server->Tick(0.001f);
    }
};

// The baseline: two bare ENet hosts with the same loopback path, driven by hand from the calling
// thread. toServer belongs to the client host and toClient to the server host.
struct RawPair {
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* toServer = nullptr;
    ENetPeer* toClient = nullptr;

    bool Start() {
        if (enet_initialize() != 0) return false;
        ENetAddress a{};
        enet_address_set_host(&a, "127.0.0.1");
        a.port = 0;
        server = enet_host_create(&a, 4, 2, 0, 0);
        client = enet_host_create(nullptr, 1, 2, 0, 0);
        if (!server || !client) return false;
        for (auto* h : {server, client}) {
            // The packed batch has to fit in one packet: 1,000 messages of 41 bytes are 41,000
            // bytes, under the 65,536 allowed. A larger batch size in the benchmark, from about
            // 1,600 messages, would need this raised.
            h->maximumPacketSize = 64 * 1024;
            h->maximumWaitingData = 256 * 1024;
        }
        ENetAddress bound{};
        // The host was bound to port 0, so the real port is read back from the socket; the address
        // part is then set to loopback again.
        enet_socket_get_address(server->socket, &bound);
        bound.host = a.host;
        toServer = enet_host_connect(client, &bound, 2, 0);
        ENetEvent ev;
        // The handshake needs both hosts serviced in turn. The server learns its peer from the
        // connect event, while the client's side is read from the peer's state, so the two
        // conditions are tested differently.
        for (int i = 0; i < 5000 && (!toClient || toServer->state != ENET_PEER_STATE_CONNECTED); ++i) {
            while (enet_host_service(server, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_CONNECT) toClient = ev.peer;
            // The empty body is intended: servicing the host is what sends and receives the
            // handshake, and its events are not needed.
            while (enet_host_service(client, &ev, 0) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return toClient && toServer->state == ENET_PEER_STATE_CONNECTED;
    }
    // Drains one host; returns packets received.
    static int Drain(ENetHost* h) {
        int n = 0;
        ENetEvent ev;
        while (enet_host_service(h, &ev, 0) > 0)
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                ++n;
                // A received packet belongs to the receiver, which has to destroy it.
                enet_packet_destroy(ev.packet);
            }
        return n;
    }
};

struct Rig {
    OurPair ours;
    RawPair raw;
    bool ok = false;
    // The raw pair is started only if ours came up; either failure leaves ok false, and the
    // benchmarks then skip.
    Rig() { ok = ours.Start() && raw.Start(); }
};

// Built on first use and kept for every later benchmark and repetition, so its counters keep
// growing. Users therefore take a reading before and after and work with the difference.
Rig& TheRig() {
    static Rig rig;
    return rig;
}

std::vector<uint8_t> Payload() { return std::vector<uint8_t>(kPayload, 0x5a); }

// One frame of `n` calls from the client's player to the server, until all arrived.
double OurBatch(OurPair& p, int n, const std::vector<uint8_t>& payload) {
    // blobs counts over the life of the rig, so the goal is the present count plus n. This needs
    // the previous batch to have arrived in full, which the loop below ensures.
    uint64_t target = p.serverProbe->blobs + static_cast<uint64_t>(n);
    auto t0 = Clock::now();
    {
        World::Scope s(*p.client);
        for (int i = 0; i < n; ++i) p.clientProbe->Command(&NetProbe::CmdBlob, payload);
    }
    // Covers making the calls alone, before any pump; the function's result also includes sending,
    // delivery and handling.
    p.sendTime += std::chrono::duration<double>(Clock::now() - t0).count();
    while (p.serverProbe->blobs < target) {
        p.Pump();
        ++p.pumps;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The same frame as a raw ENet user who packs it: every message length-prefixed (varint) in
// one reliable packet; the receiver walks the messages and reads each payload.
double RawPackedBatch(RawPair& p, int n, const std::vector<uint8_t>& payload, std::vector<uint8_t>& buf) {
    auto t0 = Clock::now();
    buf.clear();
    for (int i = 0; i < n; ++i) {
        size_t len = payload.size();
        // Seven bits a byte, lowest first, with the top bit set while more follow. 40 is the
        // single byte 0x28; 300 would be 0xAC 0x02.
        while (len >= 0x80) {
            buf.push_back(static_cast<uint8_t>(len | 0x80));
            len >>= 7;
        }
        buf.push_back(static_cast<uint8_t>(len));
        buf.insert(buf.end(), payload.begin(), payload.end());
    }
    // ENet copies the bytes into the packet because no flag tells it otherwise, so buf can be
    // reused for the next batch.
    enet_peer_send(p.toServer, 0, enet_packet_create(buf.data(), buf.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(p.client);
    int got = 0;
    uint64_t sum = 0;
    ENetEvent ev;
    while (got < n) {
        while (enet_host_service(p.server, &ev, 0) > 0) {
            if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
            const uint8_t* at = ev.packet->data;
            const uint8_t* end = at + ev.packet->dataLength;
            while (at < end) {
                size_t len = 0;
                // The reverse of the packing: 0xAC gives 44, its top bit asks for another byte,
                // and 0x02 shifted by 7 adds 256, making 300.
                for (int shift = 0; at < end; shift += 7) {
                    const uint8_t b = *at++;
                    len |= static_cast<size_t>(b & 0x7f) << shift;
                    if (!(b & 0x80)) break;
                }
                // A length that runs past the end of the packet stops the walk before anything is
                // read there.
                if (len > static_cast<size_t>(end - at)) break;
                // Touches the last byte of each message so that the payload is really read; it
                // relies on messages of at least one byte.
                sum += at[len - 1];
                at += len;
                ++got;
            }
            enet_packet_destroy(ev.packet);
        }
        // The sender must be serviced too: that is where it takes in acknowledgements and sends
        // again what was lost.
        RawPair::Drain(p.client);  // acknowledgements
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Calls of a 40-byte argument against the packed raw baseline at n messages a frame; the two
// sides take turns at going first. Bytes per call in the session layer and on the UDP wire
// (UDP and IPv4 headers included), ours and raw.
void BM_CallRateVsPackedEnet(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("could not set up the sockets");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    auto payload = Payload();
    std::vector<uint8_t> buf;
    auto* conn = rig.ours.cs->clientConnection();
    Transport* ourWire = rig.ours.cs->clientTransport();
    // A copy, not a reference, so that it keeps the values from before the run while the
    // connection goes on counting.
    const auto before = conn->stats().channel[0];
    const uint64_t wireBefore = ourWire->WireBytesSent();
    const uint64_t backBefore = rig.ours.ss->serverTransport()->WireBytesSent();
    const uint64_t datagramsBefore =
        ourWire->WireDatagramsSent() + rig.ours.ss->serverTransport()->WireDatagramsSent();
    uint64_t rawWire = 0, rawBack = 0, rawDatagrams = 0;
    double oursTime = 0, rawTime = 0;
    int64_t calls = 0, frames = 0;
    const int64_t pumpsBefore = rig.ours.pumps;
    const double sendBefore = rig.ours.sendTime;
    auto rawSide = [&] {
        // The host's totals cover its whole life, handshake and round trips included, so each
        // batch is measured as the difference around it.
        const uint64_t data0 = rig.raw.client->totalSentData, packets0 = rig.raw.client->totalSentPackets;
        const uint64_t back0 = rig.raw.server->totalSentData, backPackets0 = rig.raw.server->totalSentPackets;
        rawTime += RawPackedBatch(rig.raw, n, payload, buf);
        // ENet counts its own bytes, so 28 are added for each datagram, 20 of IPv4 header and 8 of
        // UDP: 41,000 bytes in 30 datagrams become 41,840.
        rawWire += (rig.raw.client->totalSentData - data0) + 28u * (rig.raw.client->totalSentPackets - packets0);
        rawBack += (rig.raw.server->totalSentData - back0) + 28u * (rig.raw.server->totalSentPackets - backPackets0);
        rawDatagrams += (rig.raw.client->totalSentPackets - packets0) + (rig.raw.server->totalSentPackets - backPackets0);
    };
    for (auto _ : state) {
        // Even frames run the raw side first and odd frames ours, so neither gains steadily from
        // what the other leaves behind in caches or sockets.
        if (frames++ % 2 == 0) {
            rawSide();
            oursTime += OurBatch(rig.ours, n, payload);
        } else {
            oursTime += OurBatch(rig.ours, n, payload);
            rawSide();
        }
        calls += n;
    }
    const auto after = conn->stats().channel[0];
    // Each rate uses its own summed time. The time the benchmark itself reports covers both sides
    // together, so it is not the cost of either.
    const double oursRate = double(calls) / oursTime, rawRate = double(calls) / rawTime;
    state.counters["ours_msgs_per_s"] = oursRate;
    state.counters["raw_msgs_per_s"] = rawRate;
    state.counters["ratio_vs_raw"] = oursRate / rawRate;
    // Divided by the messages the session layer counted on this channel, whereas the UDP figure
    // below is divided by the calls made and so also carries acknowledgements and other traffic.
    const double bytesPerCall =
        double(after.bytesSent - before.bytesSent) / double(after.messagesSent - before.messagesSent);
    state.counters["session_bytes_per_call"] = bytesPerCall;
    state.counters["udp_bytes_per_call"] = double(ourWire->WireBytesSent() - wireBefore) / double(calls);
    state.counters["raw_udp_bytes_per_msg"] = double(rawWire) / double(calls);
    // What the receiving side sends back (acknowledgements, pings), per frame.
    state.counters["ours_back_udp_bytes_per_frame"] =
        double(rig.ours.ss->serverTransport()->WireBytesSent() - backBefore) / double(frames);
    state.counters["raw_back_udp_bytes_per_frame"] = double(rawBack) / double(frames);
    // Datagrams both ways per frame: more than the bytes need means resends.
    state.counters["ours_datagrams_per_frame"] =
        double(ourWire->WireDatagramsSent() + rig.ours.ss->serverTransport()->WireDatagramsSent() - datagramsBefore) /
        double(frames);
    state.counters["raw_datagrams_per_frame"] = double(rawDatagrams) / double(frames);
    state.counters["ours_call_ns"] = (rig.ours.sendTime - sendBefore) / double(calls) * 1e9;
    // 1 means that a whole batch arrived within a single pump; higher values are extra ticks spent
    // waiting for the rest.
    state.counters["ours_ticks_per_frame"] = double(rig.ours.pumps - pumpsBefore) / double(frames);
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_CallRateVsPackedEnet)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_RoundTripVsRawEnet(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("could not set up the sockets");
        return;
    }
    auto payload = Payload();
    double oursTime = 0, rawTime = 0;
    int64_t trips = 0;
    ENetEvent ev;
    for (auto _ : state) {
        // Raw: client → server, echoed back.
        auto t0 = Clock::now();
        enet_peer_send(rig.raw.toServer, 0, enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(rig.raw.client);
        bool back = false;
        while (!back) {
            while (enet_host_service(rig.raw.server, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                    // The received packet itself is sent back, so it is handed over to ENet and
                    // must not be destroyed here; the client destroys the one it receives.
                    enet_peer_send(rig.raw.toClient, 0, ev.packet);
                    enet_host_flush(rig.raw.server);
                }
            while (enet_host_service(rig.raw.client, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                    enet_packet_destroy(ev.packet);
                    back = true;
                }
        }
        auto t1 = Clock::now();
        // Ours: a command whose handler answers with a targeted remote call.
        uint64_t target = rig.ours.clientProbe->echoes + 1;
        {
            World::Scope s(*rig.ours.client);
            rig.ours.clientProbe->Command(&NetProbe::CmdEcho, payload);
        }
        while (rig.ours.clientProbe->echoes < target) rig.ours.Pump();
        auto t2 = Clock::now();
        rawTime += std::chrono::duration<double>(t1 - t0).count();
        oursTime += std::chrono::duration<double>(t2 - t1).count();
        ++trips;
    }
    state.counters["ours_rtt_us"] = oursTime / trips * 1e6;
    state.counters["raw_rtt_us"] = rawTime / trips * 1e6;
    // Times turned into rates swap places: 40 us raw against 80 us ours gives 0.5, half as many
    // round trips a second.
    state.counters["ratio_vs_raw"] = rawTime / oursTime;  // round trips per second, ours / raw
}
BENCHMARK(BM_RoundTripVsRawEnet)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The precision packed poses keep: the largest position and rotation errors over random
// poses within 300 m of the level origin (greyfield is 300 x 300), and the bytes of each.
void BM_PackedPosePrecision(benchmark::State& state) {
    // A fixed seed gives the same poses on each run, so the worst errors can be compared between
    // builds.
    uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1, and 24
        // bits fit a float exactly, so nothing rounds up to 1.
        return static_cast<float>(seed >> 40) / static_cast<float>(1 << 24);
    };
    std::vector<uint8_t> buf;
    WireLimits limits;
    double worstMetres = 0, worstDegrees = 0;
    int64_t poses = 0;
    for (auto _ : state) {
        // x and z span -300 to 300 and y spans -20 to 80.
        const Vec3 at(next() * 600 - 300, next() * 100 - 20, next() * 600 - 300);
        const Quat q = glm::normalize(Quat(next() * 2 - 1, next() * 2 - 1, next() * 2 - 1, next() * 2 - 1));
        buf.clear();
        Writer w(buf);
        WriteValue(w, PackedPosition(at));
        WriteValue(w, PackedRotation(q));
        Reader r(buf, limits);
        PackedPosition p;
        PackedRotation o;
        // Values carry no names in the buffer, so they are read in the order they were written:
        // position, then rotation.
        ReadValue(r, p);
        ReadValue(r, o);
        worstMetres = std::max(worstMetres, double(glm::length(p.value - at)));
        // q and -q are the same rotation, so the sign of the dot product is dropped; otherwise a
        // flipped quaternion would look like an error of nearly 360 degrees.
        const double dot = std::abs(double(o.value.w) * q.w + double(o.value.x) * q.x + double(o.value.y) * q.y +
                                    double(o.value.z) * q.z);
        // The angle between two unit quaternions is twice the arc cosine of their dot product:
        // 0.999999 gives about 0.16 degrees. Rounding can push the product just above 1, where
        // acos returns NaN, hence the min.
        worstDegrees = std::max(worstDegrees, 2.0 * std::acos(std::min(1.0, dot)) * 57.29577951308232);
        ++poses;
    }
    state.counters["max_position_error_mm"] = worstMetres * 1000.0;
    state.counters["max_rotation_error_deg"] = worstDegrees;
    // The size of the last pose written, as buf is cleared for each one.
    state.counters["packed_bytes"] = double(buf.size());
    // Three floats of position and four of rotation, 7 x 4 bytes.
    state.counters["float_bytes"] = 28;
    state.SetItemsProcessed(poses);
}
BENCHMARK(BM_PackedPosePrecision)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
