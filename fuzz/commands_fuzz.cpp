// Feeds arbitrary calls from a client to the server side of a session whose player is a real
// character (the game's scout, in a level with the catalogue): every command of every networked
// component on it, with arguments from the fuzzer, reaches the host's handlers (and their remote
// calls the host's own copy). Input: records of [component u8][call u8][length u8][bytes], sent at once; a
// component byte 0xFF lets up to 20 frames pass, 0xFE has the host kill the character (so the
// dead-only paths are reached).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/characters/damage_manager.h"
#include "game/register.h"
#include "net/memory_transport.h"
#include "net/network_session.h"
#include "net/testing/test_session.h"
#include "session_frames.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;
using vantor::net::fuzzing::Frame;
using vantor::net::fuzzing::Hello;
using vantor::net::fuzzing::Kind;

namespace {

constexpr const char* kLevel = R"({"objects": [
  {"name": "Boot", "components": [{"type": "VantorManager"}]},
  {"name": "ItemManager", "components": [{"type": "ItemManager", "Suffix": "KD", "ItemsList": [
    "items/canned_food", "items/water_bottle", "items/medkit", "items/wood", "items/stone", "items/rifle_rounds",
    "items/assault_rifle", "items/pistol", "items/axe", "items/grenade", "items/helmet", "items/backpack"]}]},
  {"name": "Ground", "position": [0, -0.5, 0], "components": [{"type": "BoxCollider", "size": [200, 1, 200]}]}
]})";

TestSession* g_session = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogLevel("info");
    vantor::game::RegisterGameTypes();
    // One host for every input (building it is what costs); each input comes from a new client
    // connection with a character of its own, which goes when the connection closes.
    g_session = new TestSession{.clients = 0,
                                .scene = "fuzz/level",
                                .playerTemplate = "characters/scout",
                                .setup = [](World& w) { w.templates().DefineScene("fuzz/level", kLevel); }};
    g_session->host().session().malformedLimit = 1000;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TestSession& s = *g_session;
    auto raw = s.hub().CreateTransport();
    raw->Connect(s.state->address, s.state->port);
    s.TickAll(1);
    raw->Send(0, Channel::Reliable, Frame(Hello()));
    raw->Send(0, Channel::Reliable, Frame({Kind(MsgKind::Ready)}));
    s.TickAll(2);
    NetworkIdentity* player = nullptr;
    int newest = -1;
    for (auto* c : s.host().session().connections())
        if (!c->isLocal() && c->playerObject() && c->connectionId() > newest) {
            newest = c->connectionId();
            player = c->playerObject()->GetComponent<NetworkIdentity>();
        }
    if (!player) __builtin_trap();  // the setup itself failed
    const uint32_t netId = player->netId();
    Ref<SceneObject> character(player->object());
    std::vector<size_t> callCounts;
    for (const auto& c : player->networkComponents())
        callCounts.push_back(c ? NetTableOf(c->GetType()).calls.size() : 0);
    if (callCounts.empty()) __builtin_trap();

    size_t pos = 0;
    int frames = 0;  // bounded, so a long input is not taken for a hang
    while (pos + 3 <= size && frames < 120) {
        const uint8_t comp = data[pos], call = data[pos + 1];
        size_t len = data[pos + 2];
        pos += 3;
        if (comp == 0xFF) {
            const int n = static_cast<int>(len % 20) + 1;
            s.TickAll(n);
            frames += n;
            continue;
        }
        if (comp == 0xFE) {
            World::Scope scope(s.host().world());
            if (auto* dm = character ? character->GetComponent<vantor::game::DamageManager>() : nullptr) dm->HP = 0;
            s.TickAll(1);
            ++frames;
            continue;
        }
        len = std::min(len, size - pos);
        const size_t ci = comp % callCounts.size();
        std::vector<uint8_t> msg;
        Writer w(msg);
        w.U8(Kind(MsgKind::Call));
        w.VarU(netId);
        w.U8(static_cast<uint8_t>(ci));
        w.U8(static_cast<uint8_t>(callCounts[ci] ? call % callCounts[ci] : call));
        w.Bytes(data + pos, len);
        raw->Send(0, (call & 0x80) ? Channel::Unreliable : Channel::Reliable, Frame(msg));
        pos += len;
    }
    s.TickAll(2);
    // The client leaves; its character goes with the connection.
    raw->Disconnect(0);
    raw.reset();
    s.TickAll(1);
    {
        World::Scope scope(s.host().world());
        if (character) s.host().world().Destroy(*character);
    }
    s.TickAll(1);
    return 0;
}
