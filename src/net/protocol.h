#pragma once
// Message kinds between a server and its clients. A packet is a run of messages, each
// [varint (length << 1 | repeat)][kind byte][body]; the length lets a reader skip a message it
// rejects. A message with the repeat bit is a CallAgain: no kind byte, the arguments only, so
// a run of calls to one object costs what raw packed messages would.
#include <cstdint>

namespace vantor::net {

// Bumped whenever the bytes of any message change. A client that speaks another is refused.
inline constexpr uint16_t kProtocolVersion = 4;
inline constexpr uint32_t kProtocolMagic = 0x52544e56;  // "VNTR"

enum class MsgKind : uint8_t {
    Hello = 1,    // client → server: magic u32, version u16, networked kinds varint, each: name string, fingerprint u64
    Welcome,      // server → client: version u16, connection id varint, session scene string
    Refuse,       // server → client: reason string (the connection is closed after it)
    Ready,        // client → server: scene loaded, send me the world
    Spawn,        // server → client: net id, flags, scene index | template id, pose, initial state
    Update,       // server → client: net id, then per changed component: index, bits, values
    Destroy,      // server → client: net id
    Call,         // both ways: net id, component index, call id, arguments (a string or byte array
                  // last runs to the end of the message, without its length)
    Owner,        // server → client: net id, flags (ownership or player object changed)
    Ping,         // both ways: sender's time f64
    Pong,         // both ways: the time of the ping it answers
    State,        // server → client: as Update, but stored without hooks (late joiner's references)
    CallAgain,    // both ways, as the repeat bit (never a kind byte): arguments only, for the object,
                  // component and call of the packet's last Call
    Last = CallAgain
};

// The head of a message: its length and whether it repeats the packet's last call.
constexpr uint64_t FrameHead(uint64_t length, bool repeat) { return length << 1 | (repeat ? 1u : 0u); }

// Spawn / Owner flags.
inline constexpr uint8_t kFlagOwned = 1;        // the receiving connection owns the object
inline constexpr uint8_t kFlagPlayer = 2;       // ... and it is that connection's player object
inline constexpr uint8_t kFlagSceneObject = 4;  // placed in the session scene; matched by index

// Call kinds as the reflection table declares them.
enum class CallKind : uint8_t { Command = 0, Rpc = 1, Target = 2 };

// Template ids are a 32-bit FNV-1a hash of the template path, so peers agree on them without
// depending on the order in which templates were registered.
constexpr uint32_t TemplateIdOf(const char* s, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<uint8_t>(s[i]);
        h *= 16777619u;
    }
    return h == 0 ? 1 : h;
}

}  // namespace vantor::net
