// Feeds arbitrary packets to the service's request reader, from links in every state: not yet
// greeted, a control link, a match's host on the relay and an admitted client on the relay.
// Input: records of [link u8][channel u8][length u16 LE][bytes]; a link byte >= 0xF0 is an
// event instead (disconnect, reconnect, time passing).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "matchmaking/match_service.h"
#include "matchmaking/protocol.h"

using namespace vantor::matchmaking;

namespace {

struct Out : ServiceOutput {
    std::vector<uint8_t> last[16];
    size_t bytes = 0;
    void Send(PeerId peer, uint8_t, std::vector<uint8_t> b) override {
        bytes += b.size();
        if (peer < 16) last[peer] = std::move(b);
    }
    void Close(PeerId, CloseCode, bool) override {}
};

constexpr PeerId kPeers = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);

    // The plain decoders on the whole input.
    (void)DecodeCreate(in);
    (void)DecodeList(in);
    (void)DecodeJoin(in);
    (void)DecodeDrop(in);
    (void)DecodeRelayAttach(in);
    (void)DecodeAnswer(MsgType::JoinAnswer, in);
    (void)DecodeListAnswer(in);
    (void)DecodeStatus(MsgType::Error, in);
    (void)PeekRequestId(in);

    ServiceConfig cfg;
    cfg.maxMatches = 16;
    cfg.requestsPerSecond = 1000;
    cfg.requestBurst = 1000;
    Out out;
    MatchService svc(cfg, out, nullptr);
    int64_t now = 1000;
    for (PeerId p = 1; p <= kPeers; ++p) svc.OnConnect(p, now);

    // Links 1 and 3 greet; 1 creates a private match and 3 joins it; 2 attaches as its host and
    // 4 as the client. Links 5 to 8 start fresh.
    svc.OnReceive(1, 0, Encode(HelloMsg{}), now);
    svc.OnReceive(3, 0, Encode(HelloMsg{}), now);
    svc.OnReceive(1, 0, Encode(CreateMsg{1, {"Fuzz", 4, true, "pw", "", "", 0, 0}}), now);
    auto host = DecodeAnswer(MsgType::CreateAnswer, out.last[1]);
    if (host && host->ok) {
        svc.OnReceive(3, 0, Encode(JoinMsg{2, {host->match.networkId, "pw", "", "", 0, 0}}), now);
        auto guest = DecodeAnswer(MsgType::JoinAnswer, out.last[3]);
        RelayAttachMsg a;
        a.networkId = host->match.networkId;
        a.nodeId = host->match.nodeId;
        a.token = host->match.accessToken;
        svc.OnReceive(2, 0, Encode(a), now);
        if (guest && guest->ok) {
            a.nodeId = guest->match.nodeId;
            a.token = guest->match.accessToken;
            svc.OnReceive(4, 0, Encode(a), now);
        }
    }

    size_t pos = 0;
    while (pos + 4 <= size) {
        uint8_t link = data[pos];
        uint8_t channel = data[pos + 1];
        size_t len = data[pos + 2] | (data[pos + 3] << 8);
        pos += 4;
        if (link >= 0xF0) {
            PeerId p = 1 + channel % kPeers;
            switch (link & 0x3) {
                case 0: svc.OnDisconnect(p, now); break;
                case 1: svc.OnConnect(p, now); break;
                default: now += static_cast<int64_t>(len) * 50; svc.Tick(now); break;
            }
            continue;
        }
        len = std::min(len, size - pos);
        svc.OnReceive(1 + link % kPeers, channel % 3, in.subspan(pos, len), now);
        pos += len;
    }
    svc.Shutdown();
    for (PeerId p = 1; p <= kPeers; ++p) svc.OnDisconnect(p, now);
    if (svc.peerCount() != 0 || svc.matchCount() != 0) __builtin_trap();
    return 0;
}
