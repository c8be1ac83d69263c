#pragma once
// The match-making wire format: one message per ENet packet, written and read with the session's
// checked wire codec (net/wire.h): little-endian numbers, length-prefixed strings with a hard limit
// per field. A reader that runs past the end or over a limit fails; a writer asked for a field
// over its limit produces nothing, and the request fails with the reason instead of being cut.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/matchmaking_client.h"

namespace vantor::matchmaking {

inline constexpr uint32_t kProtocolMagic = 0x4B4D4D56;  // "VMMK"
inline constexpr uint16_t kProtocolVersion = 2;

// ENet channels of every connection to the service. Relay data travels on the channel the
// game asked for; control messages always go reliable on channel 0 so they stay in order
// with the reliable data.
inline constexpr uint8_t kChannelCount = 2;

// Hard limits on what a peer may send.
inline constexpr size_t kMaxNameBytes = 64;
inline constexpr size_t kMaxPasswordBytes = 128;
inline constexpr size_t kMaxAddressBytes = 64;
inline constexpr size_t kMaxTokenBytes = 64;
inline constexpr size_t kMaxReasonBytes = 200;
inline constexpr int kMaxPageSize = 50;
inline constexpr int kMaxMatchSize = 4096;  // players in one match, the most any service allows
inline constexpr int kMaxPage = 100000;
inline constexpr size_t kMaxControlMessage = 1024;       // any request to the service
inline constexpr size_t kMaxRelayPayload = 128 * 1024;    // one relayed game message
inline constexpr size_t kMaxPacket = kMaxRelayPayload + 64;

enum class MsgType : uint8_t {
    Hello = 1,          // client -> service: magic, version (the first request of a control link)
    HelloAnswer = 2,    // service -> client: ok, reason
    Create = 3,
    CreateAnswer = 4,
    List = 5,
    ListAnswer = 6,
    Join = 7,
    JoinAnswer = 8,
    Drop = 9,
    DropAnswer = 10,
    Error = 11,         // service -> client: request id (0 when unknown), reason
    Renew = 12,         // host -> service: request id, network id (the host's heartbeat)
    RenewAnswer = 13,   // service -> host: request id, ok, reason

    RelayAttach = 20,   // relay link -> service: magic, version, network id, node id, token
    RelayAttached = 21, // service -> relay link: ok, reason
    RelayPeerJoined = 22,  // service -> host: node id
    RelayPeerLeft = 23,    // service -> host: node id, reason
    RelayData = 24,        // client<->service: payload; host<->service: node id, payload
    RelayKick = 25,        // host -> service: node id
    // service -> host: node id, the client's address, just before that node's RelayPeerJoined.
    // A host that does not know it skips it (an unknown frame) and sees the peer without an address.
    RelayPeerAddress = 26,
};

// Codes carried by ENet disconnects from the service (the 32-bit disconnect data).
enum class CloseCode : uint32_t {
    None = 0,
    MatchClosed = 1,
    Kicked = 2,
    ProtocolError = 3,
    VersionMismatch = 4,
    Shutdown = 5,
    Overloaded = 6,
    Refused = 7,
    Left = 8,
    Timeout = 9,
};
std::string CloseCodeText(uint32_t code);

// ---- requests (client -> service) ----

struct HelloMsg {
    uint32_t magic = kProtocolMagic;
    uint16_t version = kProtocolVersion;
};

struct CreateMsg {
    uint32_t requestId = 0;
    net::CreateMatchRequest req;
};

struct ListMsg {
    uint32_t requestId = 0;
    net::ListMatchesRequest req;
};

struct JoinMsg {
    uint32_t requestId = 0;
    net::JoinMatchRequest req;
};

struct DropMsg {
    uint32_t requestId = 0;
    uint64_t networkId = 0;
};

struct RelayAttachMsg {
    uint32_t magic = kProtocolMagic;
    uint16_t version = kProtocolVersion;
    uint64_t networkId = 0;
    uint64_t nodeId = 0;
    std::string token;
};

// ---- answers (service -> client) ----

struct AnswerMsg {  // CreateAnswer / JoinAnswer
    uint32_t requestId = 0;
    bool ok = false;
    std::string info;
    net::MatchInfo match;  // present when ok
};

struct ListAnswerMsg {
    uint32_t requestId = 0;
    bool ok = false;
    std::string info;
    std::vector<net::MatchSummary> matches;
};

struct StatusMsg {  // HelloAnswer / DropAnswer / Error / RelayAttached
    uint32_t requestId = 0;  // unused by HelloAnswer and RelayAttached
    bool ok = false;
    std::string info;
};

// Every encoder returns nothing when a text field is over its limit, with the reason in `error`
// (for example "match password is too long (at most 128 bytes)").
std::vector<uint8_t> Encode(const HelloMsg& m);
std::vector<uint8_t> Encode(const CreateMsg& m, std::string* error = nullptr);
std::vector<uint8_t> Encode(const ListMsg& m, std::string* error = nullptr);
std::vector<uint8_t> Encode(const JoinMsg& m, std::string* error = nullptr);
std::vector<uint8_t> Encode(const DropMsg& m);
std::vector<uint8_t> EncodeRenew(const DropMsg& m);  // same fields as a drop
std::vector<uint8_t> Encode(const RelayAttachMsg& m, std::string* error = nullptr);
std::vector<uint8_t> EncodeAnswer(MsgType type, const AnswerMsg& m);
std::vector<uint8_t> Encode(const ListAnswerMsg& m);
std::vector<uint8_t> EncodeStatus(MsgType type, const StatusMsg& m);

// Decoders take the whole packet (type byte included) and return nothing when the packet is
// of another type, short, long, or breaks a limit.
std::optional<HelloMsg> DecodeHello(std::span<const uint8_t> p);
std::optional<CreateMsg> DecodeCreate(std::span<const uint8_t> p);
std::optional<ListMsg> DecodeList(std::span<const uint8_t> p);
std::optional<JoinMsg> DecodeJoin(std::span<const uint8_t> p);
std::optional<DropMsg> DecodeDrop(std::span<const uint8_t> p);
std::optional<DropMsg> DecodeRenew(std::span<const uint8_t> p);
std::optional<RelayAttachMsg> DecodeRelayAttach(std::span<const uint8_t> p);
std::optional<AnswerMsg> DecodeAnswer(MsgType type, std::span<const uint8_t> p);
std::optional<ListAnswerMsg> DecodeListAnswer(std::span<const uint8_t> p);
std::optional<StatusMsg> DecodeStatus(MsgType type, std::span<const uint8_t> p);

// Reads the request id right after the type byte, when there is one (for error answers to
// requests that failed to decode).
uint32_t PeekRequestId(std::span<const uint8_t> p);

// Relay frames. Client side: [RelayData][payload]. Host side: [RelayData][u64 node][payload],
// [RelayPeerJoined|RelayKick][u64 node], [RelayPeerLeft][u64 node][reason],
// [RelayPeerAddress][u64 node][address].
std::vector<uint8_t> EncodeRelayData(std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeRelayDataFor(uint64_t node, std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeRelayNode(MsgType type, uint64_t node);  // PeerJoined / Kick
std::vector<uint8_t> EncodeRelayPeerLeft(uint64_t node, std::string_view reason);
// Nothing when the address is over kMaxAddressBytes.
std::vector<uint8_t> EncodeRelayPeerAddress(uint64_t node, std::string_view address);

struct HostFrame {
    MsgType type = MsgType::RelayData;
    uint64_t node = 0;
    std::string reason;                // RelayPeerLeft
    std::string address;               // RelayPeerAddress
    std::span<const uint8_t> payload;  // RelayData: a view into the packet
};
// Any frame of the host side, checked whole; nothing for other types, short or padded frames.
std::optional<HostFrame> DecodeHostFrame(std::span<const uint8_t> p);

// True for text a peer may put in a name or address: no control characters.
bool IsPrintable(std::string_view s);
// For logs: non-printable bytes become '?', so a peer cannot forge log lines.
std::string LogSafe(std::string_view s);

}  // namespace vantor::matchmaking
