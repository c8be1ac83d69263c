/*
 * Runs each protocol message through its encoder and decoder, then hands the decoders packets that
 * break the format. Good messages must read back field by field, while cut, padded or over-limit
 * ones must give an empty optional. The encoders refuse long fields themselves, so oversized
 * packets are assembled by hand with net::Writer, and those byte sequences also spell out the wire
 * layout. A change to the field order or to a length prefix has to be carried into the
 * hand-written packets and the patched offsets.
 */
#include <gtest/gtest.h>

#include <functional>

#include "matchmaking/protocol.h"
#include "net/wire.h"

namespace vantor::matchmaking {
namespace {

// The network id has eight different bytes, so a dropped or swapped byte shows up in the
// comparison.
net::MatchInfo SampleInfo() { return {0x1122334455667788ull, 3, 2, "10.0.0.1", 7700, "abcdef0123456789"}; }

TEST(ProtocolTest, EveryMessageReadsBackAsWritten) {
    // The negative score checks that the sign survives, since the field travels as a plain 32-bit
    // word.
    CreateMsg c{7, {"Base", 8, false, "secret", "1.2.3.4:1", "10.0.0.2:2", -5, 3}};
    auto cr = DecodeCreate(Encode(c));
    ASSERT_TRUE(cr);
    EXPECT_EQ(cr->requestId, 7u);
    EXPECT_EQ(cr->req.name, "Base");
    EXPECT_EQ(cr->req.size, 8);
    EXPECT_FALSE(cr->req.advertise);
    EXPECT_EQ(cr->req.password, "secret");
    EXPECT_EQ(cr->req.privateAddress, "10.0.0.2:2");
    EXPECT_EQ(cr->req.eloScore, -5);
    EXPECT_EQ(cr->req.requestDomain, 3);

    ListMsg l{9, {2, 50, "ba", false, 10, 1}};
    auto lr = DecodeList(Encode(l));
    ASSERT_TRUE(lr);
    EXPECT_EQ(lr->req.page, 2);
    EXPECT_EQ(lr->req.pageSize, 50);
    EXPECT_EQ(lr->req.nameFilter, "ba");
    EXPECT_FALSE(lr->req.includePrivate);

    JoinMsg j{11, {42, "pw", "", "", 0, 0}};
    auto jr = DecodeJoin(Encode(j));
    ASSERT_TRUE(jr);
    EXPECT_EQ(jr->req.networkId, 42u);
    EXPECT_EQ(jr->req.password, "pw");

    auto dr = DecodeDrop(Encode(DropMsg{12, 99}));
    ASSERT_TRUE(dr);
    EXPECT_EQ(dr->networkId, 99u);

    // The version is left at its default, and the check below needs that default to be
    // kProtocolVersion.
    RelayAttachMsg a;
    a.networkId = 5;
    a.nodeId = 2;
    a.token = "tok";
    auto ar = DecodeRelayAttach(Encode(a));
    ASSERT_TRUE(ar);
    EXPECT_EQ(ar->token, "tok");
    EXPECT_EQ(ar->version, kProtocolVersion);

    // Encoder and decoder are both told the message type, because the answer body does not fix it;
    // the status pair at the end works the same way.
    auto ans = DecodeAnswer(MsgType::JoinAnswer, EncodeAnswer(MsgType::JoinAnswer, {13, true, "", SampleInfo()}));
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->match.networkId, SampleInfo().networkId);
    EXPECT_EQ(ans->match.relayAddress, "10.0.0.1");
    EXPECT_EQ(ans->match.relayPort, 7700);
    EXPECT_EQ(ans->match.accessToken, "abcdef0123456789");

    // The second entry is the one checked: it reads correctly only if the first was consumed to
    // its exact end.
    ListAnswerMsg la{14, true, "", {{1, "A", 1, 4, false}, {2, "B", 3, 8, true}}};
    auto lar = DecodeListAnswer(Encode(la));
    ASSERT_TRUE(lar);
    ASSERT_EQ(lar->matches.size(), 2u);
    EXPECT_EQ(lar->matches[1].name, "B");
    EXPECT_TRUE(lar->matches[1].isPrivate);
    EXPECT_EQ(lar->matches[1].currentSize, 3);

    auto st = DecodeStatus(MsgType::Error, EncodeStatus(MsgType::Error, {15, false, "rate limited"}));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->requestId, 15u);
    EXPECT_EQ(st->info, "rate limited");
}

TEST(ProtocolTest, TruncatedOrPaddedPacketsAreRefused) {
    std::vector<std::vector<uint8_t>> packets = {
        Encode(CreateMsg{1, {"Base", 8, true, "pw", "", "", 0, 0}}),
        Encode(ListMsg{2, {0, 10, "x", true, 0, 0}}),
        Encode(JoinMsg{3, {5, "pw", "", "", 0, 0}}),
        Encode(DropMsg{4, 5}),
        Encode(RelayAttachMsg{}),
    };
    // Every packet goes to all five decoders, so a shortened packet of one kind must not pass as
    // another kind either.
    auto decodes = [](const std::vector<uint8_t>& p) {
        return DecodeCreate(p).has_value() || DecodeList(p).has_value() || DecodeJoin(p).has_value() ||
               DecodeDrop(p).has_value() || DecodeRelayAttach(p).has_value();
    };
    for (const auto& p : packets) {
        // The intact packet has to decode first, or the refusals below would prove nothing.
        ASSERT_TRUE(decodes(p));
        // Tries every length from 0, the empty packet, up to one byte short of the whole.
        for (size_t n = 0; n < p.size(); ++n)
            EXPECT_FALSE(decodes({p.begin(), p.begin() + static_cast<long>(n)})) << "prefix " << n;
        auto longer = p;
        // Even a single zero byte after the last field is refused: a decoder must use up the
        // packet exactly.
        longer.push_back(0);
        EXPECT_FALSE(decodes(longer));
    }
}

TEST(ProtocolTest, FieldsBreakingTheirLimitsAreRefused) {
    // A name one byte over its limit, written by hand (the protocol's writer refuses it).
    std::vector<uint8_t> create;
    // The writer appends to the vector it was given. The order here is the Create layout: type,
    // request id, name, size, advertise flag, three strings, score, domain.
    net::Writer w(create);
    w.U8(static_cast<uint8_t>(MsgType::Create));
    w.U32(1);
    w.String(std::string(kMaxNameBytes + 1, 'n'));
    w.U32(8);
    w.U8(1);
    for (int i = 0; i < 3; ++i) w.String("");
    w.U32(0);
    w.U32(0);
    EXPECT_FALSE(DecodeCreate(create));
    // Index 5 is the name's length byte, after one byte of type and four of request id. It goes
    // from 65 to 64, and the erase at index 6 then drops one 'n' so that the length and the bytes
    // agree. This relies on the length fitting in one byte.
    create[1 + 4] = static_cast<uint8_t>(kMaxNameBytes);  // the same at the limit reads
    create.erase(create.begin() + 1 + 4 + 1);
    EXPECT_TRUE(DecodeCreate(create));

    // A bool that is neither 0 nor 1.
    auto p = Encode(ListMsg{2, {0, 10, "", true, 0, 0}});
    // Index 14 is the includePrivate flag: type 1, request id 4, page 4, page size 4 and one
    // length byte for the empty filter come before it.
    p[1 + 4 + 4 + 4 + 1] = 2;
    EXPECT_FALSE(DecodeList(p));

    // A list answer claiming more matches than a page holds.
    std::vector<uint8_t> list;
    // The fields are type, request id, ok flag, info text and then the match count, which here is
    // one above the page limit.
    net::Writer l(list);
    l.U8(static_cast<uint8_t>(MsgType::ListAnswer));
    l.U32(1);
    l.U8(1);
    l.String("");
    l.VarU(kMaxPageSize + 1);
    EXPECT_FALSE(DecodeListAnswer(list));

    // Host frames: a short node id, a kick with a tail, an unknown type.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{static_cast<uint8_t>(MsgType::RelayData), 1, 2},
                                     [] {
                                         // Called on the spot because the list needs a finished
                                         // vector; the kick frame is well formed until the extra
                                         // byte goes on.
                                         auto k = EncodeRelayNode(MsgType::RelayKick, 3);
                                         k.push_back(0);
                                         return k;
                                     }(),
                                     EncodeRelayNode(MsgType::Hello, 3)})
        EXPECT_FALSE(DecodeHostFrame(bad));
    auto left = DecodeHostFrame(EncodeRelayPeerLeft(4, "kicked"));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->node, 4u);
    EXPECT_EQ(left->reason, "kicked");
}

TEST(ProtocolTest, APeersAddressTravelsToTheHostWithinItsLimit) {
    auto f = DecodeHostFrame(EncodeRelayPeerAddress(5, "203.0.113.9"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, MsgType::RelayPeerAddress);
    EXPECT_EQ(f->node, 5u);
    EXPECT_EQ(f->address, "203.0.113.9");
    // An address of exactly the limit still reads; one byte more and the encoder returns an empty
    // vector instead of a shortened address.
    EXPECT_TRUE(DecodeHostFrame(EncodeRelayPeerAddress(5, std::string(kMaxAddressBytes, '1'))));
    EXPECT_TRUE(EncodeRelayPeerAddress(5, std::string(kMaxAddressBytes + 1, '1')).empty());
    // Read as any frame: a longer address or a tail is refused whole.
    std::vector<uint8_t> over;
    // Written by hand because the encoder yields nothing for this length, and the decoder must
    // hold the limit on its own.
    net::Writer w(over);
    w.U8(static_cast<uint8_t>(MsgType::RelayPeerAddress));
    w.U64(5);
    w.String(std::string(kMaxAddressBytes + 1, '1'));
    EXPECT_FALSE(DecodeHostFrame(over));
    auto tail = EncodeRelayPeerAddress(5, "10.0.0.1");
    tail.push_back(0);
    EXPECT_FALSE(DecodeHostFrame(tail));
}

TEST(ProtocolTest, WritersRefuseFieldsOverTheirLimit) {
    // Shared by the three helpers below, each of which clears it first, so a message left by one
    // row cannot show up in the next.
    std::string error;
    auto create = [&](net::CreateMatchRequest r) {
        error.clear();
        return Encode(CreateMsg{1, std::move(r)}, &error);
    };
    auto join = [&](net::JoinMatchRequest r) {
        error.clear();
        return Encode(JoinMsg{1, std::move(r)}, &error);
    };
    auto list = [&](net::ListMatchesRequest r) {
        error.clear();
        return Encode(ListMsg{1, std::move(r)}, &error);
    };
    // Each string is one byte over its limit. The long name also serves as the list filter, which
    // has the same 64-byte limit.
    const std::string longName(kMaxNameBytes + 1, 'n'), longPw(kMaxPasswordBytes + 1, 'p'),
        longAddr(kMaxAddressBytes + 1, '1');
    struct Row {
        const char* what;
        // Kept as a function so that encoding happens inside the loop. If the rows were encoded
        // while the table was built, they would all write to the one error string before any was
        // checked.
        std::function<std::vector<uint8_t>()> encode;
        std::string error;  // "" when it must encode
    } rows[] = {
        {"name at limit", [&] { return create({std::string(kMaxNameBytes, 'n'), 4, true, "", "", "", 0, 0}); }, ""},
        {"long name", [&] { return create({longName, 4, true, "", "", "", 0, 0}); },
         "match name is too long (at most 64 bytes)"},
        {"password at limit",
         [&] { return create({"a", 4, true, std::string(kMaxPasswordBytes, 'p'), "", "", 0, 0}); }, ""},
        {"long create password", [&] { return create({"a", 4, true, longPw, "", "", 0, 0}); },
         "match password is too long (at most 128 bytes)"},
        {"long public address", [&] { return create({"a", 4, true, "", longAddr, "", 0, 0}); },
         "public address is too long (at most 64 bytes)"},
        {"long join password", [&] { return join({7, longPw, "", "", 0, 0}); },
         "match password is too long (at most 128 bytes)"},
        {"long private address", [&] { return join({7, "", "", longAddr, 0, 0}); },
         "private address is too long (at most 64 bytes)"},
        {"long filter", [&] { return list({0, 10, longName, true, 0, 0}); },
         "name filter is too long (at most 64 bytes)"},
    };
    for (const auto& r : rows) {
        auto bytes = r.encode();
        EXPECT_EQ(error, r.error) << r.what;
        // Bytes and error exclude each other: a refused message gives no bytes and a reason, an
        // accepted one gives bytes and no reason.
        EXPECT_EQ(bytes.empty(), !r.error.empty()) << r.what;
    }
    // What encodes at the limit reads back whole.
    auto at = DecodeCreate(create({"a", 4, true, std::string(kMaxPasswordBytes, 'p'), "", "", 0, 0}));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->req.password.size(), kMaxPasswordBytes);
}

TEST(ProtocolTest, LogSafeReplacesControlCharacters) {
    // Each control byte becomes one question mark, so the escape character goes while the
    // printable "[31m" after it stays.
    EXPECT_EQ(LogSafe("a\nb\x1b[31m"), "a?b?[31m");
    // The accented letter shows that text outside ASCII counts as printable.
    EXPECT_TRUE(IsPrintable("Base 01 é"));
    EXPECT_FALSE(IsPrintable("line\r"));
}

}  // namespace
}  // namespace vantor::matchmaking
