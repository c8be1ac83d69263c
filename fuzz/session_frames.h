#pragma once
// Pieces the session fuzzers share: one message framed as the session reads it from a packet.
#include <cstdint>
#include <vector>

#include "net/protocol.h"
#include "net/wire.h"

namespace vantor::net::fuzzing {

inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> out;
    Writer w(out);
    w.VarU(msg.size());
    w.Bytes(msg.data(), msg.size());
    return out;
}

inline uint8_t Kind(MsgKind k) { return static_cast<uint8_t>(k); }

// A client's hello: the magic "VNTR", this protocol's version and no component table fingerprints.
inline std::vector<uint8_t> Hello() {
    return {Kind(MsgKind::Hello), 0x56, 0x4e, 0x54, 0x52, kProtocolVersion & 0xff, kProtocolVersion >> 8, 0};
}

}  // namespace vantor::net::fuzzing
