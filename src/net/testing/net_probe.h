#pragma once
// A small networked component for the network layer's own tests, benchmark, fuzzer and
// end-to-end app: a few synchronised values (one with a hook) and one call of each kind.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/network_component.h"

namespace vantor::net::testing {

class NetProbe : public NetworkComponent {
    VANTOR_COMPONENT(NetProbe, NetworkComponent)
public:
    SyncVar<int32_t> Counter{0};  // bit 1, hook OnCounterChanged
    SyncVar<std::string> Label;   // bit 2
    SyncVar<Vec3> Spot;           // bit 4
    SyncVar<std::vector<int32_t>> Numbers;  // bit 8
    SyncVar<Ref<SceneObject>> Partner;      // bit 16, travels as a net id

    // What arrived, for the tests to look at.
    std::vector<int32_t> hookValues;
    std::vector<std::string> said;    // RpcSaid
    std::vector<std::string> told;    // TargetTold
    std::vector<int32_t> commands;    // CmdAdd arguments, on the server
    std::vector<int32_t> reliableSeq; // CmdSeq / RpcSeq on channel 0
    std::vector<int32_t> fastSeq;     // RpcFast on channel 1
    uint64_t blobs = 0, blobBytes = 0, echoes = 0;
    int startServer = 0, startClient = 0, startLocalPlayer = 0, startAuthority = 0, networkDestroy = 0;

    void OnCounterChanged(int32_t v) {
        hookValues.push_back(v);
        Counter = v;
    }
    std::function<void(int32_t)> onAdd;  // run after each CmdAdd on the server
    void CmdAdd(int32_t n) {
        commands.push_back(n);
        Counter = Counter.get() + n;
        if (onAdd) onAdd(n);
    }
    void CmdSay(std::string text) { Rpc(&NetProbe::RpcSaid, text); }
    void RpcSaid(std::string text) { said.push_back(std::move(text)); }
    void TargetTold(std::string text) { told.push_back(std::move(text)); }
    void RpcSeq(int32_t seq) { reliableSeq.push_back(seq); }
    void RpcFast(int32_t seq) { fastSeq.push_back(seq); }
    void CmdBlob(const std::vector<uint8_t>& data) {
        ++blobs;
        blobBytes += data.size();
    }
    void CmdEcho(const std::vector<uint8_t>& data) { Target(&NetProbe::TargetEcho, data); }
    void TargetEcho(const std::vector<uint8_t>& data) {
        ++echoes;
        lastEcho = data;
    }
    std::vector<uint8_t> lastEcho;
    void CmdMany(int32_t a, std::string b, Vec3 c, Quat d, std::vector<std::string> e, bool f, float g,
                 Ref<SceneObject> h) {
        (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g, (void)h;
    }

    void OnStartServer() override { ++startServer; }
    void OnStartClient() override {
        ++startClient;
        // As a placed object tells the clients the names the server gave it.
        if (tellLabelOnStart && isServer()) Rpc(&NetProbe::RpcSaid, Label.get());
    }
    bool tellLabelOnStart = false;
    void OnStartLocalPlayer() override { ++startLocalPlayer; }
    void OnStartAuthority() override { ++startAuthority; }
    void OnNetworkDestroy() override {
        ++networkDestroy;
        ++destroyHooksRun;
    }
    static inline int destroyHooksRun = 0;  // across all worlds: the hook runs just before the object goes

    static void Reflect(Reflector<NetProbe>& r) {
        r.sync("Counter", &NetProbe::Counter, &NetProbe::OnCounterChanged);
        r.sync("Label", &NetProbe::Label);
        r.sync("Spot", &NetProbe::Spot);
        r.sync("Numbers", &NetProbe::Numbers);
        r.sync("Partner", &NetProbe::Partner);
        r.command("CmdAdd", &NetProbe::CmdAdd);
        r.command("CmdSay", &NetProbe::CmdSay);
        r.rpc("RpcSaid", &NetProbe::RpcSaid);
        r.target("TargetTold", &NetProbe::TargetTold);
        r.rpc("RpcSeq", &NetProbe::RpcSeq, Channel::Reliable);
        r.rpc("RpcFast", &NetProbe::RpcFast, Channel::Unreliable);
        r.command("CmdBlob", &NetProbe::CmdBlob);
        r.command("CmdEcho", &NetProbe::CmdEcho);
        r.target("TargetEcho", &NetProbe::TargetEcho);
        r.command("CmdMany", &NetProbe::CmdMany);
    }
};

// A kind of probe: its values number on after the base's.
class NetProbeKind : public NetProbe {
    VANTOR_COMPONENT(NetProbeKind, NetProbe)
public:
    SyncVar<float> Extra{0.0f};  // bit 32
    SyncVar<bool> Flag{false};   // bit 64
    std::vector<float> extraHooks;
    void OnExtraChanged(float v) {
        extraHooks.push_back(v);
        Extra = v;
    }
    static void Reflect(Reflector<NetProbeKind>& r) {
        r.sync("Extra", &NetProbeKind::Extra, &NetProbeKind::OnExtraChanged);
        r.sync("Flag", &NetProbeKind::Flag);
    }
};

// Templates the probe tests use: "probe/player" and "probe/thing" (an identity and a probe),
// "probe/kind" (with NetProbeKind), "probe/secret" (server-only).
void DefineProbeTemplates(World& world);
void RegisterProbeTypes();

}  // namespace vantor::net::testing
