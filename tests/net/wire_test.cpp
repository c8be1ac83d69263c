#include <gtest/gtest.h>

#include <limits>

#include "net/wire.h"

using namespace vantor;
using namespace vantor::net;

namespace {

template <class T>
T RoundTrip(const T& v) {
    std::vector<uint8_t> buf;
    Writer w(buf);
    WriteValue(w, v);
    WireLimits limits;
    Reader r(buf, limits);
    T out{};
    EXPECT_TRUE(ReadValue(r, out)) << r.error();
    EXPECT_TRUE(r.atEnd());
    return out;
}

}  // namespace

TEST(Wire, ValuesRoundTrip) {
    EXPECT_EQ(RoundTrip<int32_t>(-123456), -123456);
    EXPECT_EQ(RoundTrip<uint8_t>(250), 250);
    EXPECT_EQ(RoundTrip<int64_t>(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(RoundTrip<bool>(true), true);
    EXPECT_EQ(RoundTrip<float>(1.5f), 1.5f);
    EXPECT_EQ(RoundTrip<std::string>("Grüße, world"), "Grüße, world");
    EXPECT_EQ(RoundTrip(Vec3(1, -2, 3.5f)), Vec3(1, -2, 3.5f));
    Quat q = glm::normalize(Quat(0.5f, 0.1f, -0.2f, 0.3f));
    EXPECT_EQ(RoundTrip(q), q);
    std::vector<std::string> words{"a", "", "ccc"};
    EXPECT_EQ(RoundTrip(words), words);
    std::vector<Vec3> dirs{{1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(RoundTrip(dirs), dirs);
    EXPECT_EQ(RoundTrip(NetId{300}).value, 300u);
}

TEST(Wire, IsLittleEndian) {
    std::vector<uint8_t> buf;
    Writer w(buf);
    WriteValue<int32_t>(w, 0x01020304);
    WriteValue<float>(w, 1.0f);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x80, 0x3f}));
}

// Each of these byte strings must be refused without reading past the end or allocating for a
// length the message cannot hold.
TEST(Wire, RejectsMalformedInput) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"truncated int", {0x01, 0x02}, "message truncated"},
        {"string longer than message", {0x05, 'a', 'b'}, "message truncated"},
        {"string over limit", {0x81, 0x01}, "string over length limit"},  // 129 > 128
        {"array over limit", {0xff, 0xff, 0x03}, "array over length limit"},
        {"array longer than message", {0x10, 0x00}, "array longer than message"},
        {"varint too long", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "varint"},
        {"bad bool", {0x02}, "bad bool"},
        {"NaN", {0x00, 0x00, 0xc0, 0x7f}, "non-finite number"},
    };
    WireLimits limits;
    limits.maxStringBytes = 128;
    limits.maxArrayElements = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(c.bytes, limits);
        bool ok = true;
        std::string what = c.what;
        if (what == "truncated int") {
            int32_t v;
            ok = ReadValue(r, v);
        } else if (what.find("string") == 0) {
            std::string s;
            ok = ReadValue(r, s);
        } else if (what.find("array") == 0) {
            std::vector<int32_t> v;
            ok = ReadValue(r, v);
        } else if (what == "varint too long") {
            uint64_t v;
            ok = r.VarU(v);
        } else if (what == "bad bool") {
            bool b;
            ok = ReadValue(r, b);
        } else {
            float f;
            ok = ReadValue(r, f);
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(std::string(r.error()).find(c.error), std::string::npos) << r.error();
        EXPECT_EQ(r.remaining(), 0u);
    }
}
