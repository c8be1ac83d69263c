// Feeds arbitrary bytes to the network layer's message reader, as a packet from a client to a
// server and from a server to a client. The first byte picks the side, the channel and a valid
// message head to prepend (so the fuzzer reaches the handlers behind the framing); the rest is
// the fuzzer's. Each input runs against freshly set-up worlds over the in-memory transport.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/log.h"
#include "engine/world.h"
#include "net/memory_transport.h"
#include "net/network_session.h"
#include "net/testing/net_probe.h"
#include "net/testing/test_session.h"
#include "session_frames.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;
using vantor::net::fuzzing::Frame;
using vantor::net::fuzzing::Hello;
using vantor::net::fuzzing::Kind;

namespace {

template <class F>
int CallIdOf(F fn) {
    int id = 0;
    NetTableOf(TypeOf<NetProbe>()).FindCall(CallKey::Of(fn), &id);
    return id;
}

uint32_t TemplateId(const char* path) { return TemplateIdOf(path, std::char_traits<char>::length(path)); }

std::vector<uint8_t> Packet(const std::vector<std::vector<uint8_t>>& heads, uint8_t pick, const uint8_t* body,
                            size_t n) {
    if (pick == 0) return std::vector<uint8_t>(body, body + n);  // framing fuzzed too
    std::vector<uint8_t> msg = heads[(pick - 1) % heads.size()];
    msg.insert(msg.end(), body, body + n);
    return Frame(msg);
}

// A client that has said hello and is ready (so it owns a player), sending the packet to a host.
void FuzzServer(Channel ch, uint8_t pick, const uint8_t* body, size_t n) {
    TestSession s{.clients = 0, .playerTemplate = "probe/player"};
    s.host().session().malformedLimit = 3;
    auto raw = s.hub().CreateTransport();
    raw->Connect(s.state->address, s.state->port);
    s.TickAll(1);
    // Magic, version, and no networked kinds to compare.
    raw->Send(0, Channel::Reliable, Frame(Hello()));
    raw->Send(0, Channel::Reliable, Frame({Kind(MsgKind::Ready)}));
    s.TickAll(2);
    uint32_t player = 0;
    for (auto* c : s.host().session().connections())
        if (!c->isLocal() && c->playerObject()) player = c->playerObject()->GetComponent<NetworkIdentity>()->netId();
    auto id = static_cast<uint8_t>(player);
    const std::vector<std::vector<uint8_t>> heads = {
        {Kind(MsgKind::Call), id, 0, static_cast<uint8_t>(CallIdOf(&NetProbe::CmdAdd))},
        {Kind(MsgKind::Call), id, 0, static_cast<uint8_t>(CallIdOf(&NetProbe::CmdSay))},
        {Kind(MsgKind::Call), id, 0, static_cast<uint8_t>(CallIdOf(&NetProbe::CmdMany))},
        {Kind(MsgKind::Call), id, 0, static_cast<uint8_t>(CallIdOf(&NetProbe::CmdBlob))},
        {Kind(MsgKind::Call), id},
        {Kind(MsgKind::CallAgain)},
        {Kind(MsgKind::Ping)},
        {Kind(MsgKind::Hello)},
    };
    raw->Send(0, ch, Packet(heads, pick, body, n));
    s.TickAll(2);
}

// A client session that joined a hand-driven server and got one object, receiving the packet.
void FuzzClient(Channel ch, uint8_t pick, const uint8_t* body, size_t n) {
    auto hub = MemoryHub::Create();
    auto server = hub->CreateTransport();
    server->Listen("srv", 1, 4);
    WorldOptions o;
    o.name = "fuzz-client";
    World world(std::move(o));
    World::Scope scope(world);
    RegisterProbeTypes();
    DefineProbeTemplates(world);
    auto& session = world.CreateObject("Session").AddComponent<NetworkSession>();
    for (const char* p : {"probe/thing", "probe/kind", "probe/player"})
        session.spawnableTemplates.push_back(TemplateRef{p});
    session.malformedLimit = 3;
    session.StartClient(hub->CreateTransport(), "srv", 1);
    std::vector<TransportEvent> ev;
    auto tick = [&] {
        world.Tick(0.02f);
        ev.clear();
        server->Poll(ev);
    };
    tick();
    std::vector<uint8_t> welcome;
    {
        Writer w(welcome);
        w.U8(Kind(MsgKind::Welcome));
        w.U16(kProtocolVersion);
        w.VarU(1);
        w.String("");
    }
    server->Send(0, Channel::Reliable, Frame(welcome));
    tick();
    std::vector<uint8_t> spawn;
    {
        Writer w(spawn);
        w.U8(Kind(MsgKind::Spawn));
        w.VarU(7);
        w.U8(kFlagOwned | kFlagPlayer);
        w.U32(TemplateId("probe/kind"));
        WriteValue(w, Vec3(0.0f));
        WriteValue(w, QuatIdentity());
        w.U8(2);  // NetProbeKind on the root, NetProbe on the child
        w.U8(7);
        WriteValue<int32_t>(w, 1);
        WriteValue<std::string>(w, "a");
        WriteValue(w, Vec3(0.0f));
        WriteValue(w, std::vector<int32_t>{});
        w.VarU(7);  // Partner: itself
        WriteValue<float>(w, 0.0f);
        WriteValue<bool>(w, false);
        w.U8(5);
        WriteValue<int32_t>(w, 1);
        WriteValue<std::string>(w, "b");
        WriteValue(w, Vec3(0.0f));
        WriteValue(w, std::vector<int32_t>{});
        w.VarU(0);
    }
    server->Send(0, Channel::Reliable, Frame(spawn));
    tick();
    uint32_t thing = TemplateId("probe/thing");
    const std::vector<std::vector<uint8_t>> heads = {
        {Kind(MsgKind::Spawn), 8, 0, uint8_t(thing), uint8_t(thing >> 8), uint8_t(thing >> 16), uint8_t(thing >> 24)},
        {Kind(MsgKind::Spawn), 9, kFlagSceneObject, 0},
        {Kind(MsgKind::Update), 7, 1, 0},
        {Kind(MsgKind::Update), 7, 2, 1},
        {Kind(MsgKind::Call), 7, 0, static_cast<uint8_t>(CallIdOf(&NetProbe::RpcSaid))},
        {Kind(MsgKind::Call), 7, 1, static_cast<uint8_t>(CallIdOf(&NetProbe::TargetTold))},
        {Kind(MsgKind::Call), 7},
        {Kind(MsgKind::CallAgain)},
        {Kind(MsgKind::Destroy)},
        {Kind(MsgKind::Owner), 7},
        {Kind(MsgKind::Welcome)},
        {Kind(MsgKind::Refuse)},
    };
    server->Send(0, ch, Packet(heads, pick, body, n));
    tick();
    tick();
    world.Quit();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogLevel("off");
    RegisterProbeTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    Channel ch = (mode & 2) ? Channel::Unreliable : Channel::Reliable;
    uint8_t pick = static_cast<uint8_t>((mode >> 2) % 13);
    if (mode & 1) FuzzClient(ch, pick, data + 1, size - 1);
    else FuzzServer(ch, pick, data + 1, size - 1);
    return 0;
}
