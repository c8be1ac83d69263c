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

}  // namespace vantor::net::fuzzing
