#pragma once
// Pieces the session fuzzers share: one message framed as the session reads it from a packet.
#include <cstdint>
#include <vector>

#include "net/protocol.h"
#include "net/wire.h"

namespace vantor::net::fuzzing {

// A message that starts with the CallAgain kind goes as a repeat (the head's bit instead of the kind byte).
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& msg) {
    const bool again = !msg.empty() && msg[0] == static_cast<uint8_t>(MsgKind::CallAgain);
    const size_t skip = again ? 1 : 0;
    std::vector<uint8_t> out;
    Writer w(out);
    w.VarU(FrameHead(msg.size() - skip, again));
    w.Bytes(msg.data() + skip, msg.size() - skip);
    return out;
}

inline uint8_t Kind(MsgKind k) { return static_cast<uint8_t>(k); }

// A client's hello: the magic "VNTR", this protocol's version and no component table fingerprints.
inline std::vector<uint8_t> Hello() {
    return {Kind(MsgKind::Hello), 0x56, 0x4e, 0x54, 0x52, kProtocolVersion & 0xff, kProtocolVersion >> 8, 0};
}

}  // namespace vantor::net::fuzzing
