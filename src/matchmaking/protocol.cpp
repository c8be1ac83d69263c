/*
 * Turns match-making and relay messages into bytes and back. An encoder fills an Out, which writes
 * the type byte first and gives up its buffer in Take, or an empty one if a text was too long. A
 * decoder wraps the packet in an In, reads the fields in the order they were written and ends in
 * Finish, which turns the message down if bytes are left over. Fields carry no names or tags on
 * the wire, so an encoder and its decoder must be changed together.
 */
#include "matchmaking/protocol.h"

#include <algorithm>

#include "net/wire.h"

namespace vantor::matchmaking {

// The code comes from the other end of the link and may be a number that CloseCode does not name;
// such a value matches no case and gets the text after the switch.
std::string CloseCodeText(uint32_t code) {
    switch (static_cast<CloseCode>(code)) {
        case CloseCode::None: return "disconnected";
        case CloseCode::MatchClosed: return "match closed";
        case CloseCode::Kicked: return "kicked by host";
        case CloseCode::ProtocolError: return "protocol error";
        case CloseCode::VersionMismatch: return "protocol version mismatch";
        case CloseCode::Shutdown: return "service shutting down";
        case CloseCode::Overloaded: return "too much traffic";
        case CloseCode::Refused: return "refused by relay";
        case CloseCode::Left: return "left match";
        case CloseCode::Timeout: return "timed out";
    }
    return "disconnected";
}

namespace {

// Reads never allow more than the longest field or a page of matches; per-field limits are tighter.
const net::WireLimits kLimits{static_cast<uint32_t>(kMaxReasonBytes), static_cast<uint32_t>(kMaxPageSize),
                              static_cast<uint32_t>(kMaxPacket)};

// One message being written. The first text over its limit is remembered and the message dropped.
class Out {
public:
    // The type byte must come first: In, PeekRequestId and DecodeHostFrame all look for it at the
    // start of the packet.
    explicit Out(MsgType t) { w_.U8(static_cast<uint8_t>(t)); }
    // The writer is bound to this object's own bytes_, so a copied Out could end up writing into
    // the buffer of another.
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    void U8(uint8_t v) { w_.U8(v); }
    void U16(uint16_t v) { w_.U16(v); }
    void U32(uint32_t v) { w_.U32(v); }
    void U64(uint64_t v) { w_.U64(v); }
    void I32(int32_t v) { net::WriteValue(w_, v); }
    void Bool(bool v) { net::WriteValue(w_, v); }
    void Count(size_t n) { w_.VarU(n); }
    void Bytes(std::span<const uint8_t> b) { w_.Bytes(b.data(), b.size()); }
    void Reserve(size_t n) { bytes_.reserve(n); }
    // Only the first text over its limit is kept. If both the match name and the password are too
    // long, the error speaks of the name, and the later fields are still written to a buffer that
    // Take then throws away.
    void Str(std::string_view s, size_t limit, const char* what) {
        if (net::WriteString(w_, s, limit) || overWhat_) return;
        overWhat_ = what;
        overLimit_ = limit;
    }
    // Call this once, as the last step, since it moves the buffer out. An empty result means that
    // a text was too long, as a good message holds at least its type byte; with a null `error`
    // that is the only sign the caller gets.
    std::vector<uint8_t> Take(std::string* error) {
        if (!overWhat_) return std::move(bytes_);
        if (error) *error = std::string(overWhat_) + " is too long (at most " + std::to_string(overLimit_) + " bytes)";
        return {};
    }

private:
    // Must stay declared before w_, which takes it in its initializer; members are set up in the
    // order of declaration.
    std::vector<uint8_t> bytes_;
    net::Writer w_{bytes_};
    const char* overWhat_ = nullptr;
    size_t overLimit_ = 0;
};

// A reader past the type byte; failed when the type is wrong.
class In {
public:
    // An empty packet has no type byte to read. The getters below report no errors themselves, so
    // a decoder can read straight through its fields and leave the verdict to Finish.
    In(std::span<const uint8_t> p, MsgType t) : r_(p, kLimits) {
        uint8_t type = 0;
        if (r_.U8(type) && type != static_cast<uint8_t>(t)) r_.Fail("wrong message type");
    }
    uint8_t U8() { uint8_t v = 0; r_.U8(v); return v; }
    uint16_t U16() { uint16_t v = 0; r_.U16(v); return v; }
    uint32_t U32() { uint32_t v = 0; r_.U32(v); return v; }
    uint64_t U64() { uint64_t v = 0; r_.U64(v); return v; }
    int32_t I32() { int32_t v = 0; net::ReadValue(r_, v); return v; }
    bool Bool() { bool v = false; net::ReadValue(r_, v); return v; }
    std::string Str(size_t limit) {
        std::string s;
        net::ReadString(r_, s, limit);
        return s;
    }
    uint32_t Count(size_t minElementBytes) {
        uint32_t n = 0;
        r_.Count(n, minElementBytes);
        return n;
    }
    // Takes everything up to the end of the packet and skips over it, so that Finish finds nothing
    // left. The span points into the packet and is valid only as long as those bytes are.
    std::span<const uint8_t> Rest() {
        if (!r_.ok()) return {};
        std::span<const uint8_t> rest(r_.cursor(), r_.remaining());
        r_.Skip(rest.size());
        return rest;
    }
    bool ok() const { return r_.ok(); }
    template <class T>
    std::optional<T> Finish(T&& v) {
        // Bytes after the last known field make the whole message invalid, so a field added to an
        // encoder alone breaks every decoder that does not read it.
        if (!r_.atEnd()) return std::nullopt;
        // Pass a temporary or std::move(v): with a plain variable T would be deduced as a
        // reference, which does not fit the optional returned here.
        return std::optional<T>(std::move(v));
    }

private:
    net::Reader r_;
};

// ReadMatchInfo must read the same fields in the same order, with the same text limits. A relay
// address or token over its limit costs the whole answer, not just that field.
void WriteMatchInfo(Out& w, const net::MatchInfo& m) {
    w.U64(m.networkId);
    w.U64(m.nodeId);
    w.I32(m.domain);
    w.Str(m.relayAddress, kMaxAddressBytes, "relay address");
    w.U16(m.relayPort);
    w.Str(m.accessToken, kMaxTokenBytes, "access token");
}

void ReadMatchInfo(In& r, net::MatchInfo& m) {
    m.networkId = r.U64();
    m.nodeId = r.U64();
    m.domain = r.I32();
    m.relayAddress = r.Str(kMaxAddressBytes);
    m.relayPort = r.U16();
    m.accessToken = r.Str(kMaxTokenBytes);
}

}  // namespace

std::vector<uint8_t> Encode(const HelloMsg& m) {
    Out w(MsgType::Hello);
    w.U32(m.magic);
    w.U16(m.version);
    // No error is asked for, because a message without texts cannot go over a limit.
    return w.Take(nullptr);
}

// The numbers are written as they are; only the lengths of the texts are checked here. The client
// passes the error on as the reason the request failed.
std::vector<uint8_t> Encode(const CreateMsg& m, std::string* error) {
    Out w(MsgType::Create);
    w.U32(m.requestId);
    w.Str(m.req.name, kMaxNameBytes, "match name");
    w.I32(m.req.size);
    w.Bool(m.req.advertise);
    w.Str(m.req.password, kMaxPasswordBytes, "match password");
    w.Str(m.req.publicAddress, kMaxAddressBytes, "public address");
    w.Str(m.req.privateAddress, kMaxAddressBytes, "private address");
    w.I32(m.req.eloScore);
    w.I32(m.req.requestDomain);
    return w.Take(error);
}

std::vector<uint8_t> Encode(const ListMsg& m, std::string* error) {
    Out w(MsgType::List);
    w.U32(m.requestId);
    w.I32(m.req.page);
    w.I32(m.req.pageSize);
    w.Str(m.req.nameFilter, kMaxNameBytes, "name filter");
    w.Bool(m.req.includePrivate);
    w.I32(m.req.eloScore);
    w.I32(m.req.requestDomain);
    return w.Take(error);
}

std::vector<uint8_t> Encode(const JoinMsg& m, std::string* error) {
    Out w(MsgType::Join);
    w.U32(m.requestId);
    w.U64(m.req.networkId);
    w.Str(m.req.password, kMaxPasswordBytes, "match password");
    w.Str(m.req.publicAddress, kMaxAddressBytes, "public address");
    w.Str(m.req.privateAddress, kMaxAddressBytes, "private address");
    w.I32(m.req.eloScore);
    w.I32(m.req.requestDomain);
    return w.Take(error);
}

namespace {
// A drop and a renewal carry the same fields.
std::vector<uint8_t> EncodeMatchRequest(MsgType type, const DropMsg& m) {
    Out w(type);
    w.U32(m.requestId);
    w.U64(m.networkId);
    return w.Take(nullptr);
}
// The caller names the type it expects, so a renewal handed to DecodeDrop is marked as failed by
// In even though its fields would fit.
std::optional<DropMsg> DecodeMatchRequest(MsgType type, std::span<const uint8_t> p) {
    In r(p, type);
    DropMsg m;
    m.requestId = r.U32();
    m.networkId = r.U64();
    return r.Finish(std::move(m));
}
}  // namespace

std::vector<uint8_t> Encode(const DropMsg& m) { return EncodeMatchRequest(MsgType::Drop, m); }

// Has a name of its own because a renewal also uses DropMsg, and an overload of Encode could not
// tell the two apart.
std::vector<uint8_t> EncodeRenew(const DropMsg& m) { return EncodeMatchRequest(MsgType::Renew, m); }

std::vector<uint8_t> Encode(const RelayAttachMsg& m, std::string* error) {
    Out w(MsgType::RelayAttach);
    w.U32(m.magic);
    w.U16(m.version);
    w.U64(m.networkId);
    w.U64(m.nodeId);
    w.Str(m.token, kMaxTokenBytes, "access token");
    return w.Take(error);
}

std::vector<uint8_t> EncodeAnswer(MsgType type, const AnswerMsg& m) {
    Out w(type);
    w.U32(m.requestId);
    w.Bool(m.ok);
    w.Str(m.info, kMaxReasonBytes, "reason");
    // A refusal ends after the reason. The ok flag is already on the wire by then, and
    // DecodeAnswer uses it to tell whether match info follows.
    if (m.ok) WriteMatchInfo(w, m.match);
    return w.Take(nullptr);
}

std::vector<uint8_t> Encode(const ListAnswerMsg& m) {
    Out w(MsgType::ListAnswer);
    w.U32(m.requestId);
    w.Bool(m.ok);
    w.Str(m.info, kMaxReasonBytes, "reason");
    // Matches beyond one page are left out without notice. The count sent must be this shortened
    // one, since the receiver reads as many rows as it announces.
    size_t n = std::min<size_t>(m.matches.size(), kMaxPageSize);
    w.Count(n);
    for (size_t i = 0; i < n; ++i) {
        const auto& s = m.matches[i];
        w.U64(s.networkId);
        w.Str(s.name, kMaxNameBytes, "match name");
        w.I32(s.currentSize);
        w.I32(s.maxSize);
        w.Bool(s.isPrivate);
    }
    return w.Take(nullptr);
}

std::vector<uint8_t> EncodeStatus(MsgType type, const StatusMsg& m) {
    Out w(type);
    // These three types answer a numbered request and carry its id; for other types, such as the
    // hello answer, the message starts with the ok flag. DecodeStatus tests the same three types,
    // and a type added on one side only would shift every field after it.
    if (type == MsgType::DropAnswer || type == MsgType::RenewAnswer || type == MsgType::Error) w.U32(m.requestId);
    w.Bool(m.ok);
    w.Str(m.info, kMaxReasonBytes, "reason");
    return w.Take(nullptr);
}

std::optional<HelloMsg> DecodeHello(std::span<const uint8_t> p) {
    In r(p, MsgType::Hello);
    HelloMsg m;
    m.magic = r.U32();
    m.version = r.U16();
    return r.Finish(std::move(m));
}

std::optional<CreateMsg> DecodeCreate(std::span<const uint8_t> p) {
    In r(p, MsgType::Create);
    CreateMsg m;
    m.requestId = r.U32();
    m.req.name = r.Str(kMaxNameBytes);
    m.req.size = r.I32();
    m.req.advertise = r.Bool();
    m.req.password = r.Str(kMaxPasswordBytes);
    m.req.publicAddress = r.Str(kMaxAddressBytes);
    m.req.privateAddress = r.Str(kMaxAddressBytes);
    m.req.eloScore = r.I32();
    m.req.requestDomain = r.I32();
    return r.Finish(std::move(m));
}

std::optional<ListMsg> DecodeList(std::span<const uint8_t> p) {
    In r(p, MsgType::List);
    ListMsg m;
    m.requestId = r.U32();
    m.req.page = r.I32();
    m.req.pageSize = r.I32();
    m.req.nameFilter = r.Str(kMaxNameBytes);
    m.req.includePrivate = r.Bool();
    m.req.eloScore = r.I32();
    m.req.requestDomain = r.I32();
    return r.Finish(std::move(m));
}

std::optional<JoinMsg> DecodeJoin(std::span<const uint8_t> p) {
    In r(p, MsgType::Join);
    JoinMsg m;
    m.requestId = r.U32();
    m.req.networkId = r.U64();
    m.req.password = r.Str(kMaxPasswordBytes);
    m.req.publicAddress = r.Str(kMaxAddressBytes);
    m.req.privateAddress = r.Str(kMaxAddressBytes);
    m.req.eloScore = r.I32();
    m.req.requestDomain = r.I32();
    return r.Finish(std::move(m));
}

std::optional<DropMsg> DecodeDrop(std::span<const uint8_t> p) { return DecodeMatchRequest(MsgType::Drop, p); }

std::optional<DropMsg> DecodeRenew(std::span<const uint8_t> p) { return DecodeMatchRequest(MsgType::Renew, p); }

std::optional<RelayAttachMsg> DecodeRelayAttach(std::span<const uint8_t> p) {
    In r(p, MsgType::RelayAttach);
    RelayAttachMsg m;
    m.magic = r.U32();
    m.version = r.U16();
    m.networkId = r.U64();
    m.nodeId = r.U64();
    m.token = r.Str(kMaxTokenBytes);
    return r.Finish(std::move(m));
}

std::optional<AnswerMsg> DecodeAnswer(MsgType type, std::span<const uint8_t> p) {
    In r(p, type);
    AnswerMsg m;
    m.requestId = r.U32();
    m.ok = r.Bool();
    m.info = r.Str(kMaxReasonBytes);
    if (m.ok) ReadMatchInfo(r, m.match);
    return r.Finish(std::move(m));
}

std::optional<ListAnswerMsg> DecodeListAnswer(std::span<const uint8_t> p) {
    In r(p, MsgType::ListAnswer);
    ListAnswerMsg m;
    m.requestId = r.U32();
    m.ok = r.Bool();
    m.info = r.Str(kMaxReasonBytes);
    // The sum is the smallest size of one match: 8 bytes of network id, 1 for the shortest name, 4
    // and 4 for the two sizes and 1 for the private flag, 18 in all. It has to follow the fields
    // read below.
    uint32_t n = r.Count(8 + 1 + 4 + 4 + 1);
    // The count comes from the packet, so the loop also stops at the first failed read instead of
    // adding empty matches up to n.
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        net::MatchSummary s;
        s.networkId = r.U64();
        s.name = r.Str(kMaxNameBytes);
        s.currentSize = r.I32();
        s.maxSize = r.I32();
        s.isPrivate = r.Bool();
        m.matches.push_back(std::move(s));
    }
    return r.Finish(std::move(m));
}

std::optional<StatusMsg> DecodeStatus(MsgType type, std::span<const uint8_t> p) {
    In r(p, type);
    StatusMsg m;
    if (type == MsgType::DropAnswer || type == MsgType::RenewAnswer || type == MsgType::Error) m.requestId = r.U32();
    m.ok = r.Bool();
    m.info = r.Str(kMaxReasonBytes);
    return r.Finish(std::move(m));
}

// Finds the id without decoding the rest, which works because all five request types put it right
// after the type byte. 0 stands for no id: an empty packet, another type, or one cut off within
// the id. The client numbers its requests from 1.
uint32_t PeekRequestId(std::span<const uint8_t> p) {
    if (p.empty()) return 0;
    auto t = static_cast<MsgType>(p[0]);
    if (t != MsgType::Create && t != MsgType::List && t != MsgType::Join && t != MsgType::Drop &&
        t != MsgType::Renew)
        return 0;
    // The reader is given the packet's own type, so its type check passes and only a short packet
    // can make it fail.
    In r(p, t);
    uint32_t id = r.U32();
    return r.ok() ? id : 0;
}

// The payload has no length field and runs to the end of the packet. A payload of 100 bytes makes
// a packet of 101.
std::vector<uint8_t> EncodeRelayData(std::span<const uint8_t> payload) {
    Out w(MsgType::RelayData);
    w.Reserve(payload.size() + 1);
    w.Bytes(payload);
    return w.Take(nullptr);
}

// Has the same type byte as EncodeRelayData but puts the node id before the payload, so 100 bytes
// become 109. The type does not tell the two layouts apart: DecodeHostFrame expects this one and
// would take the first eight payload bytes of the other for a node id.
std::vector<uint8_t> EncodeRelayDataFor(uint64_t node, std::span<const uint8_t> payload) {
    Out w(MsgType::RelayData);
    w.Reserve(payload.size() + 9);
    w.U64(node);
    w.Bytes(payload);
    return w.Take(nullptr);
}

// Fits the types that carry nothing but a node, which for DecodeHostFrame are RelayPeerJoined and
// RelayKick.
std::vector<uint8_t> EncodeRelayNode(MsgType type, uint64_t node) {
    Out w(type);
    w.U64(node);
    return w.Take(nullptr);
}

std::vector<uint8_t> EncodeRelayPeerLeft(uint64_t node, std::string_view reason) {
    Out w(MsgType::RelayPeerLeft);
    w.U64(node);
    // The reason is ours and short; cut it rather than lose the news that a peer left.
    w.Str(reason.substr(0, kMaxReasonBytes), kMaxReasonBytes, "reason");
    return w.Take(nullptr);
}

// An address over the limit is not cut, as a shortened one would be wrong; the result is then
// empty.
std::vector<uint8_t> EncodeRelayPeerAddress(uint64_t node, std::string_view address) {
    Out w(MsgType::RelayPeerAddress);
    w.U64(node);
    w.Str(address, kMaxAddressBytes, "address");
    return w.Take(nullptr);
}

std::optional<HostFrame> DecodeHostFrame(std::span<const uint8_t> p) {
    if (p.empty()) return std::nullopt;
    auto type = static_cast<MsgType>(p[0]);
    // The packet's own type is passed in, so this check cannot turn it down; the switch below
    // decides which types are accepted.
    In r(p, type);
    HostFrame f;
    f.type = type;
    f.node = r.U64();
    switch (type) {
        // The payload is a view into the packet and not a copy, so the frame must be used before
        // the packet's memory is released.
        case MsgType::RelayData: f.payload = r.Rest(); break;
        case MsgType::RelayPeerLeft: f.reason = r.Str(kMaxReasonBytes); break;
        case MsgType::RelayPeerAddress: f.address = r.Str(kMaxAddressBytes); break;
        case MsgType::RelayPeerJoined:
        case MsgType::RelayKick: break;
        default: return std::nullopt;
    }
    return r.Finish(std::move(f));
}

bool IsPrintable(std::string_view s) {
    // Read as unsigned, so bytes from 0x80 up pass and UTF-8 text is accepted; as signed values
    // they would be negative and count as control characters. An empty text passes too.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Replaces control characters one for one, so the length stays the same and a line break in a name
// cannot start a new log line: "a", newline, "b" becomes "a?b". It changes the same characters
// that IsPrintable refuses.
std::string LogSafe(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace vantor::matchmaking
