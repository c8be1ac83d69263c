#include "matchmaking/protocol.h"

#include <algorithm>
#include <cstring>

namespace vantor::matchmaking {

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

void Writer::U16(uint16_t v) {
    buf_.push_back(static_cast<uint8_t>(v));
    buf_.push_back(static_cast<uint8_t>(v >> 8));
}
void Writer::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Writer::U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Writer::Str(std::string_view s, size_t limit) {
    if (s.size() > limit) s = s.substr(0, limit);
    if (s.size() > 0xFFFF) s = s.substr(0, 0xFFFF);
    U16(static_cast<uint16_t>(s.size()));
    buf_.insert(buf_.end(), s.begin(), s.end());
}

bool Reader::Need(size_t n) {
    if (!ok_ || data_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}
uint8_t Reader::U8() {
    if (!Need(1)) return 0;
    return data_[pos_++];
}
uint16_t Reader::U16() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}
uint32_t Reader::U32() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return v;
}
uint64_t Reader::U64() {
    if (!Need(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return v;
}
bool Reader::Bool() {
    uint8_t v = U8();
    if (v > 1) ok_ = false;
    return v == 1;
}
std::string Reader::Str(size_t limit) {
    uint16_t n = U16();
    if (!ok_) return {};
    if (n > limit) {
        ok_ = false;
        return {};
    }
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return s;
}
std::span<const uint8_t> Reader::Rest() {
    if (!ok_) return {};
    auto r = data_.subspan(pos_);
    pos_ = data_.size();
    return r;
}

namespace {

Writer Start(MsgType t) {
    Writer w;
    w.U8(static_cast<uint8_t>(t));
    return w;
}

// Opens a reader past the type byte, or fails it when the type is wrong.
Reader Open(std::span<const uint8_t> p, MsgType t) {
    Reader r(p);
    if (r.U8() != static_cast<uint8_t>(t)) r.Fail();
    return r;
}

template <class T>
std::optional<T> Finish(Reader& r, T&& v) {
    if (!r.AtEnd()) return std::nullopt;
    return std::optional<T>(std::move(v));
}

void WriteMatchInfo(Writer& w, const net::MatchInfo& m) {
    w.U64(m.networkId);
    w.U64(m.nodeId);
    w.I32(m.domain);
    w.Str(m.relayAddress, kMaxAddressBytes);
    w.U16(m.relayPort);
    w.Str(m.accessToken, kMaxTokenBytes);
}

void ReadMatchInfo(Reader& r, net::MatchInfo& m) {
    m.networkId = r.U64();
    m.nodeId = r.U64();
    m.domain = r.I32();
    m.relayAddress = r.Str(kMaxAddressBytes);
    m.relayPort = r.U16();
    m.accessToken = r.Str(kMaxTokenBytes);
}

}  // namespace

std::vector<uint8_t> Encode(const HelloMsg& m) {
    Writer w = Start(MsgType::Hello);
    w.U32(m.magic);
    w.U16(m.version);
    return w.Take();
}

std::vector<uint8_t> Encode(const CreateMsg& m) {
    Writer w = Start(MsgType::Create);
    w.U32(m.requestId);
    w.Str(m.req.name, kMaxNameBytes);
    w.I32(m.req.size);
    w.Bool(m.req.advertise);
    w.Str(m.req.password, kMaxPasswordBytes);
    w.Str(m.req.publicAddress, kMaxAddressBytes);
    w.Str(m.req.privateAddress, kMaxAddressBytes);
    w.I32(m.req.eloScore);
    w.I32(m.req.requestDomain);
    return w.Take();
}

std::vector<uint8_t> Encode(const ListMsg& m) {
    Writer w = Start(MsgType::List);
    w.U32(m.requestId);
    w.I32(m.req.page);
    w.I32(m.req.pageSize);
    w.Str(m.req.nameFilter, kMaxNameBytes);
    w.Bool(m.req.includePrivate);
    w.I32(m.req.eloScore);
    w.I32(m.req.requestDomain);
    return w.Take();
}

std::vector<uint8_t> Encode(const JoinMsg& m) {
    Writer w = Start(MsgType::Join);
    w.U32(m.requestId);
    w.U64(m.req.networkId);
    w.Str(m.req.password, kMaxPasswordBytes);
    w.Str(m.req.publicAddress, kMaxAddressBytes);
    w.Str(m.req.privateAddress, kMaxAddressBytes);
    w.I32(m.req.eloScore);
    w.I32(m.req.requestDomain);
    return w.Take();
}

std::vector<uint8_t> Encode(const DropMsg& m) {
    Writer w = Start(MsgType::Drop);
    w.U32(m.requestId);
    w.U64(m.networkId);
    return w.Take();
}

std::vector<uint8_t> Encode(const RelayAttachMsg& m) {
    Writer w = Start(MsgType::RelayAttach);
    w.U32(m.magic);
    w.U16(m.version);
    w.U64(m.networkId);
    w.U64(m.nodeId);
    w.Str(m.token, kMaxTokenBytes);
    return w.Take();
}

std::vector<uint8_t> EncodeAnswer(MsgType type, const AnswerMsg& m) {
    Writer w = Start(type);
    w.U32(m.requestId);
    w.Bool(m.ok);
    w.Str(m.info, kMaxReasonBytes);
    if (m.ok) WriteMatchInfo(w, m.match);
    return w.Take();
}

std::vector<uint8_t> Encode(const ListAnswerMsg& m) {
    Writer w = Start(MsgType::ListAnswer);
    w.U32(m.requestId);
    w.Bool(m.ok);
    w.Str(m.info, kMaxReasonBytes);
    size_t n = std::min<size_t>(m.matches.size(), kMaxPageSize);
    w.U16(static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const auto& s = m.matches[i];
        w.U64(s.networkId);
        w.Str(s.name, kMaxNameBytes);
        w.I32(s.currentSize);
        w.I32(s.maxSize);
        w.Bool(s.isPrivate);
    }
    return w.Take();
}

std::vector<uint8_t> EncodeStatus(MsgType type, const StatusMsg& m) {
    Writer w = Start(type);
    if (type == MsgType::DropAnswer || type == MsgType::Error) w.U32(m.requestId);
    w.Bool(m.ok);
    w.Str(m.info, kMaxReasonBytes);
    return w.Take();
}

std::optional<HelloMsg> DecodeHello(std::span<const uint8_t> p) {
    Reader r = Open(p, MsgType::Hello);
    HelloMsg m;
    m.magic = r.U32();
    m.version = r.U16();
    return Finish(r, std::move(m));
}

std::optional<CreateMsg> DecodeCreate(std::span<const uint8_t> p) {
    Reader r = Open(p, MsgType::Create);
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
    return Finish(r, std::move(m));
}

std::optional<ListMsg> DecodeList(std::span<const uint8_t> p) {
    Reader r = Open(p, MsgType::List);
    ListMsg m;
    m.requestId = r.U32();
    m.req.page = r.I32();
    m.req.pageSize = r.I32();
    m.req.nameFilter = r.Str(kMaxNameBytes);
    m.req.includePrivate = r.Bool();
    m.req.eloScore = r.I32();
    m.req.requestDomain = r.I32();
    return Finish(r, std::move(m));
}

std::optional<JoinMsg> DecodeJoin(std::span<const uint8_t> p) {
    Reader r = Open(p, MsgType::Join);
    JoinMsg m;
    m.requestId = r.U32();
    m.req.networkId = r.U64();
    m.req.password = r.Str(kMaxPasswordBytes);
    m.req.publicAddress = r.Str(kMaxAddressBytes);
    m.req.privateAddress = r.Str(kMaxAddressBytes);
    m.req.eloScore = r.I32();
    m.req.requestDomain = r.I32();
    return Finish(r, std::move(m));
}

std::optional<DropMsg> DecodeDrop(std::span<const uint8_t> p) {
    Reader r = Open(p, MsgType::Drop);
    DropMsg m;
    m.requestId = r.U32();
    m.networkId = r.U64();
    return Finish(r, std::move(m));
}

std::optional<RelayAttachMsg> DecodeRelayAttach(std::span<const uint8_t> p) {
    Reader r = Open(p, MsgType::RelayAttach);
    RelayAttachMsg m;
    m.magic = r.U32();
    m.version = r.U16();
    m.networkId = r.U64();
    m.nodeId = r.U64();
    m.token = r.Str(kMaxTokenBytes);
    return Finish(r, std::move(m));
}

std::optional<AnswerMsg> DecodeAnswer(MsgType type, std::span<const uint8_t> p) {
    Reader r = Open(p, type);
    AnswerMsg m;
    m.requestId = r.U32();
    m.ok = r.Bool();
    m.info = r.Str(kMaxReasonBytes);
    if (m.ok) ReadMatchInfo(r, m.match);
    return Finish(r, std::move(m));
}

std::optional<ListAnswerMsg> DecodeListAnswer(std::span<const uint8_t> p) {
    Reader r = Open(p, MsgType::ListAnswer);
    ListAnswerMsg m;
    m.requestId = r.U32();
    m.ok = r.Bool();
    m.info = r.Str(kMaxReasonBytes);
    uint16_t n = r.U16();
    if (n > kMaxPageSize) r.Fail();
    for (uint16_t i = 0; i < n && r.ok(); ++i) {
        net::MatchSummary s;
        s.networkId = r.U64();
        s.name = r.Str(kMaxNameBytes);
        s.currentSize = r.I32();
        s.maxSize = r.I32();
        s.isPrivate = r.Bool();
        m.matches.push_back(std::move(s));
    }
    return Finish(r, std::move(m));
}

std::optional<StatusMsg> DecodeStatus(MsgType type, std::span<const uint8_t> p) {
    Reader r = Open(p, type);
    StatusMsg m;
    if (type == MsgType::DropAnswer || type == MsgType::Error) m.requestId = r.U32();
    m.ok = r.Bool();
    m.info = r.Str(kMaxReasonBytes);
    return Finish(r, std::move(m));
}

uint32_t PeekRequestId(std::span<const uint8_t> p) {
    if (p.empty()) return 0;
    auto t = static_cast<MsgType>(p[0]);
    if (t != MsgType::Create && t != MsgType::List && t != MsgType::Join && t != MsgType::Drop) return 0;
    Reader r(p.subspan(1));
    uint32_t id = r.U32();
    return r.ok() ? id : 0;
}

std::vector<uint8_t> EncodeRelayData(std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 1);
    out.push_back(static_cast<uint8_t>(MsgType::RelayData));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> EncodeRelayDataFor(uint64_t node, std::span<const uint8_t> payload) {
    Writer w = Start(MsgType::RelayData);
    w.buffer().reserve(payload.size() + 9);
    w.U64(node);
    w.Bytes(payload);
    return w.Take();
}

std::vector<uint8_t> EncodeRelayNode(MsgType type, uint64_t node) {
    Writer w = Start(type);
    w.U64(node);
    return w.Take();
}

std::vector<uint8_t> EncodeRelayPeerLeft(uint64_t node, std::string_view reason) {
    Writer w = Start(MsgType::RelayPeerLeft);
    w.U64(node);
    w.Str(reason, kMaxReasonBytes);
    return w.Take();
}

bool IsPrintable(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string LogSafe(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace vantor::matchmaking
