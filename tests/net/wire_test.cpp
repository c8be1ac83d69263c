/*
 * Checks the binary encoding of network values by writing them into a byte vector with Writer and
 * reading them back with Reader. Well-formed values must return with no bytes left over, and two
 * fixed values pin the byte order. Malformed bytes go straight to a Reader, which must end in a
 * failed state with a matching error. Packed positions and rotations lose precision, so they are
 * held to tolerances and exact byte counts, with writer and reader sharing one resolver for the
 * level origin.
 */
#include <gtest/gtest.h>

#include <limits>

#include "net/wire.h"

using namespace vantor;
using namespace vantor::net;

namespace {

// T must be default constructible, since the reader fills an existing object. Requiring atEnd
// catches a read that consumes fewer bytes than were written, which would misalign whatever
// follows it in a real message.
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
    // As an IEEE float 1.0f is 0x3f800000, so with the low byte first it ends in 0x80, 0x3f.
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
    // The over-limit string and array carry no payload, yet they must report the limit and not
    // truncation, so the limit has to be tested before the bytes left. "Array longer than message"
    // is the opposite: 16 elements pass the limit of 1000 but cannot fit in the single byte that
    // remains.
    const std::vector<Case> cases = {
        {"truncated int", {0x01, 0x02}, "message truncated"},
        {"string longer than message", {0x05, 'a', 'b'}, "message truncated"},
        {"string over limit", {0x81, 0x01}, "string over length limit"},  // 129 > 128
        {"array over limit", {0xff, 0xff, 0x03}, "array over length limit"},
        {"array longer than message", {0x10, 0x00}, "array longer than message"},
        {"varint too long", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "varint"},
        {"bad bool", {0x02}, "bad bool"},
        {"NaN", {0x00, 0x00, 0xc0, 0x7f}, "non-finite number"},
        {"packed position far marker on a later axis", {0, 0, 0x80, 0xff, 0xff, 0xff, 0, 0, 0x80}, "bad packed position"},
        {"packed position far and not a number", {0xff, 0xff, 0xff, 0, 0, 0xc0, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0}, "non-finite number"},
        {"packed rotation bits past the end", {0, 0, 0, 0, 0x80}, "bad packed rotation"},
        {"packed rotation truncated", {0, 0, 0}, "message truncated"},
    };
    WireLimits limits;
    limits.maxStringBytes = 128;
    limits.maxArrayElements = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(c.bytes, limits);
        bool ok = true;
        std::string what = c.what;
        // The case's name selects the type to read, by whole name or by prefix. A new case whose
        // name matches no branch is read as a float, as "NaN" is.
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
        } else if (what.find("packed position") == 0) {
            PackedPosition p;
            ok = ReadValue(r, p);
        } else if (what.find("packed rotation") == 0) {
            PackedRotation q;
            ok = ReadValue(r, q);
        } else {
            float f;
            ok = ReadValue(r, f);
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(r.ok());
        // A substring match, so the table may give just part of the message, as "varint" does.
        EXPECT_NE(std::string(r.error()).find(c.error), std::string::npos) << r.error();
        // Failure also uses up the input: the truncated int had two bytes, yet none may remain for
        // a later read to pick up.
        EXPECT_EQ(r.remaining(), 0u);
    }
}

// Packed poses: positions within a millimetre around the level origin (floats far from it),
// rotations within a tenth of a degree, either sign of a quaternion the same rotation.
TEST(Wire, PackedPosesKeepTheirPrecisionAroundTheLevelOrigin) {
    // Packed poses need nothing but the level origin from the resolver. They hold no object
    // references, so both lookups can answer with none.
    struct Origin : NetResolver {
        Vec3 origin;
        uint32_t NetIdOf(const SceneObject*) const override { return 0; }
        SceneObject* ObjectOf(uint32_t) const override { return nullptr; }
        Vec3 LevelOrigin() const override { return origin; }
    } level;
    level.origin = Vec3(1000, -20, 500);
    // The byte count is checked as well as the value, since it shows which encoding was chosen.
    // The argument arrives as a const reference, so decay_t is needed to get a type that can be
    // read into.
    auto roundTrip = [&](const auto& v, size_t bytes) {
        std::vector<uint8_t> buf;
        Writer w(buf, &level);
        WriteValue(w, v);
        EXPECT_EQ(buf.size(), bytes);
        WireLimits limits;
        Reader r(buf, limits, &level);
        std::decay_t<decltype(v)> out{};
        EXPECT_TRUE(ReadValue(r, out) && r.atEnd()) << r.error();
        return out;
    };
    // Nine bytes is the compact form, three per axis; fifteen is a three-byte marker followed by
    // three floats. In the last row x alone lies out of range, 9000 from the origin, and that
    // switches the whole position to floats.
    const struct {
        Vec3 at;
        size_t bytes;
        float within;
    } positions[] = {
        {{1000, -20, 500}, 9, 0.0f},
        {{1150.1234f, 3.3f, 349.9f}, 9, 0.0005f},
        {{1000 + 8190.9f, -20 - 8190.9f, 500}, 9, 0.0015f},  // floats themselves are this coarse out there
        {{1000 + 9000.0f, 0, 0}, 15, 0.0f},  // beyond the range: as floats, exactly
    };
    for (const auto& c : positions) {
        const Vec3 got = roundTrip(PackedPosition(c.at), c.bytes).value;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.at[i], c.within) << c.at.x;
    }
    // Chosen for the edges: w near zero at 179.9 degrees, a negated quaternion, and one with four
    // equal components, where none is the largest.
    const Quat rotations[] = {QuatIdentity(), AngleAxisDegrees(37, kUp), AngleAxisDegrees(179.9f, Vec3(0, 0, 1)),
                              -glm::normalize(Quat(0.3f, -0.5f, 0.7f, 0.1f)), glm::normalize(Quat(1, 1, 1, 1))};
    for (const Quat& q : rotations) {
        const Quat got = roundTrip(PackedRotation(q), 5).value;
        // The absolute value makes q and -q count as equal. Double matters here: 0.1 degrees apart
        // means a dot product of about 0.9999996, close to the resolution of a float. The clamp
        // below keeps rounding above 1 from turning acos into NaN.
        const double dot = std::abs(double(got.w) * q.w + double(got.x) * q.x + double(got.y) * q.y + double(got.z) * q.z);
        EXPECT_LT(2.0 * std::acos(std::min(1.0, dot)) * 180.0 / 3.14159265358979, 0.1);
        // Checked separately because the clamp hides it: an overlong quaternion could push the dot
        // product past 1 and pass as a perfect match.
        EXPECT_NEAR(glm::length(got), 1.0f, 1e-5f);
    }
    // Not a rotation: the receiver sees the zero quaternion and refuses it itself.
    EXPECT_EQ(roundTrip(PackedRotation(Quat(0, 0, 0, 0)), 5).value, Quat(0, 0, 0, 0));
}
