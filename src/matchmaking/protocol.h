#pragma once
// The match-making wire format: one message per ENet packet, little-endian, strings
// length-prefixed (u16) with a hard limit per field. Every read is checked; a reader that
// runs past the end or over a limit goes into a failed state and stays there.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/matchmaking_client.h"

namespace vantor::matchmaking {

inline constexpr uint32_t kProtocolMagic = 0x4B4D4D56;  // "VMMK"
inline constexpr uint16_t kProtocolVersion = 1;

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

    RelayAttach = 20,   // relay link -> service: magic, version, network id, node id, token
    RelayAttached = 21, // service -> relay link: ok, reason
    RelayPeerJoined = 22,  // service -> host: node id
    RelayPeerLeft = 23,    // service -> host: node id, reason
    RelayData = 24,        // client<->service: payload; host<->service: node id, payload
    RelayKick = 25,        // host -> service: node id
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

class Writer {
public:
    void U8(uint8_t v) { buf_.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void Bool(bool v) { U8(v ? 1 : 0); }
    // Cuts to `limit` bytes so the writer can never produce what a reader must refuse.
    void Str(std::string_view s, size_t limit);
    void Bytes(std::span<const uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }

    std::vector<uint8_t>& buffer() { return buf_; }
    std::vector<uint8_t> Take() { return std::move(buf_); }

private:
    std::vector<uint8_t> buf_;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    bool Bool();  // only 0 or 1
    std::string Str(size_t limit);
    std::span<const uint8_t> Rest();

    bool ok() const { return ok_; }
    bool AtEnd() const { return ok_ && pos_ == data_.size(); }
    void Fail() { ok_ = false; }

private:
    bool Need(size_t n);
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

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

std::vector<uint8_t> Encode(const HelloMsg& m);
std::vector<uint8_t> Encode(const CreateMsg& m);
std::vector<uint8_t> Encode(const ListMsg& m);
std::vector<uint8_t> Encode(const JoinMsg& m);
std::vector<uint8_t> Encode(const DropMsg& m);
std::vector<uint8_t> Encode(const RelayAttachMsg& m);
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
std::optional<RelayAttachMsg> DecodeRelayAttach(std::span<const uint8_t> p);
std::optional<AnswerMsg> DecodeAnswer(MsgType type, std::span<const uint8_t> p);
std::optional<ListAnswerMsg> DecodeListAnswer(std::span<const uint8_t> p);
std::optional<StatusMsg> DecodeStatus(MsgType type, std::span<const uint8_t> p);

// Reads the request id right after the type byte, when there is one (for error answers to
// requests that failed to decode).
uint32_t PeekRequestId(std::span<const uint8_t> p);

// Relay frames. Client side: [RelayData][payload]. Host side: [RelayData][u64 node][payload].
std::vector<uint8_t> EncodeRelayData(std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeRelayDataFor(uint64_t node, std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeRelayNode(MsgType type, uint64_t node);  // PeerJoined / Kick
std::vector<uint8_t> EncodeRelayPeerLeft(uint64_t node, std::string_view reason);

// True for text a peer may put in a name or address: no control characters.
bool IsPrintable(std::string_view s);
// For logs: non-printable bytes become '?', so a peer cannot forge log lines.
std::string LogSafe(std::string_view s);

}  // namespace vantor::matchmaking
