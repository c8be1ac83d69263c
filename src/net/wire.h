#pragma once
// The byte format every networked value travels in: little-endian, lengths as LEB128 varints,
// strings and arrays length-prefixed with hard limits. Every read is checked; a failed read
// leaves the reader failed with a reason and never allocates beyond the bytes at hand.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/math.h"
#include "engine/reflect.h"
#include "engine/scene_object.h"

namespace vantor::net {

// Upper bounds for what a peer may send. The defaults fit the game's longest texts (item lists,
// save texts, the players list) with room to spare and stay well inside one 64 KB packet.
struct WireLimits {
    uint32_t maxStringBytes = 32 * 1024;
    uint32_t maxArrayElements = 8192;
    uint32_t maxMessageBytes = 60 * 1024;
};

// A server-assigned object number; 0 means none.
struct NetId {
    uint32_t value = 0;
    explicit operator bool() const { return value != 0; }
    friend bool operator==(const NetId&, const NetId&) = default;
};

// Maps objects to net ids and back, for references that travel as ids.
class NetResolver {
public:
    virtual ~NetResolver() = default;
    virtual uint32_t NetIdOf(const SceneObject* obj) const = 0;
    virtual SceneObject* ObjectOf(uint32_t netId) const = 0;
    // Packed positions travel relative to this point of the level.
    virtual Vec3 LevelOrigin() const { return Vec3(0.0f); }
};

// A position and a rotation for calls sent many times a second, packed: 9 bytes for the
// position (each axis in steps of kPositionStep within kPositionRange of the level origin; one
// further away travels as floats) and 5 for the rotation (its three smallest components in 12
// bits each; a zero or non-finite one arrives as the zero quaternion). Both convert to and
// from Vec3 and Quat.
struct PackedPosition {
    static constexpr float kPositionStep = 1.0f / 1024.0f;  // about 1 mm
    static constexpr float kPositionRange = 8191.0f;        // metres either way
    Vec3 value{0.0f};
    PackedPosition() = default;
    PackedPosition(const Vec3& v) : value(v) {}
    PackedPosition(float x, float y, float z) : value(x, y, z) {}
    operator const Vec3&() const { return value; }
};
struct PackedRotation {
    Quat value{1, 0, 0, 0};
    PackedRotation() = default;
    PackedRotation(const Quat& q) : value(q) {}
    operator const Quat&() const { return value; }
};

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out, const NetResolver* resolver = nullptr,
                    const WireLimits* limits = nullptr)
        : out_(&out), resolver_(resolver), limits_(limits) {}

    // With limits set, a string or array the receiver would refuse marks the writer, so the
    // sender can drop the message instead of getting its peers to count it as malformed.
    bool overLimit() const { return overLimit_; }
    void ClearOverLimit() { overLimit_ = false; }
    void CheckCount(size_t n) {
        if (limits_ && n > limits_->maxArrayElements) overLimit_ = true;
    }
    void CheckString(size_t n) {
        if (limits_ && n > limits_->maxStringBytes) overLimit_ = true;
    }

    void U8(uint8_t v) { out_->push_back(v); }
    void U16(uint16_t v) { Raw(v); }
    void U32(uint32_t v) { Raw(v); }
    void U64(uint64_t v) { Raw(v); }
    void F32(float v) { Raw(v); }
    void F64(double v) { Raw(v); }
    void VarU(uint64_t v) {
        while (v >= 0x80) {
            out_->push_back(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_->push_back(static_cast<uint8_t>(v));
    }
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out_->insert(out_->end(), b, b + n);
    }
    void String(std::string_view s) {
        CheckString(s.size());
        VarU(s.size());
        Bytes(s.data(), s.size());
    }
    size_t size() const { return out_->size(); }
    std::vector<uint8_t>& buffer() { return *out_; }
    // Writes on into another buffer from here on (a message written where it will be sent).
    void Rebind(std::vector<uint8_t>& out) { out_ = &out; }
    const NetResolver* resolver() const { return resolver_; }

    static size_t VarUSize(uint64_t v) {
        size_t n = 1;
        while (v >= 0x80) {
            v >>= 7;
            ++n;
        }
        return n;
    }

private:
    template <class T>
    void Raw(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
        }
        out_->insert(out_->end(), b, b + sizeof(T));
    }

    std::vector<uint8_t>* out_;
    const NetResolver* resolver_;
    const WireLimits* limits_;
    bool overLimit_ = false;
};

class Reader {
public:
    Reader(std::span<const uint8_t> bytes, const WireLimits& limits, const NetResolver* resolver = nullptr)
        : p_(bytes.data()), end_(bytes.data() + bytes.size()), limits_(limits), resolver_(resolver) {}

    bool ok() const { return error_ == nullptr; }
    const char* error() const { return error_ ? error_ : ""; }
    size_t remaining() const { return ok() ? static_cast<size_t>(end_ - p_) : 0; }
    bool atEnd() const { return ok() && p_ == end_; }
    const WireLimits& limits() const { return limits_; }
    const NetResolver* resolver() const { return resolver_; }
    const uint8_t* cursor() const { return p_; }

    // Marks the reader failed (first reason wins) and returns false.
    bool Fail(const char* why) {
        if (!error_) error_ = why;
        p_ = end_;
        return false;
    }

    bool U8(uint8_t& v) {
        if (!Need(1)) return false;
        v = *p_++;
        return true;
    }
    bool U16(uint16_t& v) { return Raw(v); }
    bool U32(uint32_t& v) { return Raw(v); }
    bool U64(uint64_t& v) { return Raw(v); }
    bool F32(float& v) {
        if (!Raw(v)) return false;
        return std::isfinite(v) ? true : Fail("non-finite number");
    }
    bool F64(double& v) {
        if (!Raw(v)) return false;
        return std::isfinite(v) ? true : Fail("non-finite number");
    }
    bool VarU(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (!U8(b)) return false;
            if (shift == 63 && b > 1) return Fail("varint overflow");
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return Fail("varint too long");
    }
    bool VarU32(uint32_t& v) {
        uint64_t w;
        if (!VarU(w)) return false;
        if (w > UINT32_MAX) return Fail("value out of range");
        v = static_cast<uint32_t>(w);
        return true;
    }
    bool String(std::string& s) {
        uint64_t n;
        if (!VarU(n)) return false;
        if (n > limits_.maxStringBytes) return Fail("string over length limit");
        if (!Need(n)) return false;
        s.assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
        p_ += n;
        return true;
    }
    // An element count for an array whose elements take at least `minElementBytes` each.
    bool Count(uint32_t& n, size_t minElementBytes) {
        uint64_t w;
        if (!VarU(w)) return false;
        if (w > limits_.maxArrayElements) return Fail("array over length limit");
        if (minElementBytes > 0 && w * minElementBytes > remaining()) return Fail("array longer than message");
        n = static_cast<uint32_t>(w);
        return true;
    }
    bool Skip(size_t n) {
        if (!Need(n)) return false;
        p_ += n;
        return true;
    }

private:
    bool Need(uint64_t n) {
        if (!ok()) return false;
        if (n > static_cast<uint64_t>(end_ - p_)) return Fail("message truncated");
        return true;
    }
    template <class T>
    bool Raw(T& v) {
        if (!Need(sizeof(T))) return false;
        uint8_t b[sizeof(T)];
        std::memcpy(b, p_, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
        }
        std::memcpy(&v, b, sizeof(T));
        p_ += sizeof(T);
        return true;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    const WireLimits& limits_;
    const NetResolver* resolver_;
    const char* error_ = nullptr;
};

// Wire<T>: how one value type travels. kMinBytes bounds array counts before allocation.
template <class T, class Enable = void>
struct Wire;

template <>
struct Wire<bool> {
    static constexpr size_t kMinBytes = 1;
    static void Write(Writer& w, bool v) { w.U8(v ? 1 : 0); }
    static bool Read(Reader& r, bool& v) {
        uint8_t b;
        if (!r.U8(b)) return false;
        if (b > 1) return r.Fail("bad bool");
        v = b != 0;
        return true;
    }
};

template <class T>
struct Wire<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr size_t kMinBytes = sizeof(T);
    using U = std::make_unsigned_t<T>;
    static void Write(Writer& w, T v) {
        U u = static_cast<U>(v);
        uint8_t b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
        w.Bytes(b, sizeof(T));
    }
    static bool Read(Reader& r, T& v) {
        U u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            uint8_t b;
            if (!r.U8(b)) return false;
            u = static_cast<U>(u | (static_cast<U>(b) << (8 * i)));
        }
        v = static_cast<T>(u);
        return true;
    }
};

template <class T>
struct Wire<T, std::enable_if_t<std::is_enum_v<T>>> {
    using Under = std::underlying_type_t<T>;
    static constexpr size_t kMinBytes = sizeof(Under);
    static void Write(Writer& w, T v) { Wire<Under>::Write(w, static_cast<Under>(v)); }
    static bool Read(Reader& r, T& v) {
        Under u;
        if (!Wire<Under>::Read(r, u)) return false;
        v = static_cast<T>(u);
        return true;
    }
};

template <>
struct Wire<float> {
    static constexpr size_t kMinBytes = 4;
    static void Write(Writer& w, float v) { w.F32(v); }
    static bool Read(Reader& r, float& v) { return r.F32(v); }
};
template <>
struct Wire<double> {
    static constexpr size_t kMinBytes = 8;
    static void Write(Writer& w, double v) { w.F64(v); }
    static bool Read(Reader& r, double& v) { return r.F64(v); }
};
template <>
struct Wire<std::string> {
    static constexpr size_t kMinBytes = 1;
    static void Write(Writer& w, const std::string& v) { w.String(v); }
    static bool Read(Reader& r, std::string& v) { return r.String(v); }
};

// Fixed-size float tuples (vectors, quaternions, colours).
template <class T, size_t N>
struct FloatTupleWire {
    static constexpr size_t kMinBytes = 4 * N;
    static void Write(Writer& w, const T& v) {
        const float* f = reinterpret_cast<const float*>(&v);
        for (size_t i = 0; i < N; ++i) w.F32(f[i]);
    }
    static bool Read(Reader& r, T& v) {
        float f[N];
        for (size_t i = 0; i < N; ++i)
            if (!r.F32(f[i])) return false;
        std::memcpy(reinterpret_cast<float*>(&v), f, sizeof(f));
        return true;
    }
};
template <>
struct Wire<Vec2> : FloatTupleWire<Vec2, 2> {};
template <>
struct Wire<Vec3> : FloatTupleWire<Vec3, 3> {};
template <>
struct Wire<Vec4> : FloatTupleWire<Vec4, 4> {};
template <>
struct Wire<Color> : FloatTupleWire<Color, 4> {};
template <>
struct Wire<Quat> {
    static constexpr size_t kMinBytes = 16;
    static void Write(Writer& w, const Quat& q) {
        w.F32(q.x);
        w.F32(q.y);
        w.F32(q.z);
        w.F32(q.w);
    }
    static bool Read(Reader& r, Quat& q) {
        float x, y, z, ww;
        if (!r.F32(x) || !r.F32(y) || !r.F32(z) || !r.F32(ww)) return false;
        q = Quat(ww, x, y, z);
        return true;
    }
};

namespace detail {
inline constexpr uint32_t kPackedAxisFar = 0xffffff;  // this axis code: the position follows as floats
inline constexpr float kSmallestThreeLimit = 0.70710678f;
inline constexpr uint32_t kSmallestThreeMax = 4095;
inline constexpr uint64_t kNotARotation = uint64_t{1} << 38;
}  // namespace detail

template <>
struct Wire<PackedPosition> {
    static constexpr size_t kMinBytes = 9;
    static void Write(Writer& w, const PackedPosition& p) {
        const Vec3 origin = w.resolver() ? w.resolver()->LevelOrigin() : Vec3(0.0f);
        uint32_t code[3];
        for (int i = 0; i < 3; ++i) {
            const float rel = (p.value[i] - origin[i]) / PackedPosition::kPositionStep;
            constexpr float kLimit = PackedPosition::kPositionRange / PackedPosition::kPositionStep;
            if (!(rel >= -kLimit && rel <= kLimit)) {  // far away or not a number
                for (int b = 0; b < 3; ++b) w.U8(0xff);
                Wire<Vec3>::Write(w, p.value);
                return;
            }
            code[i] = static_cast<uint32_t>(std::lround(rel) + (1 << 23));
        }
        for (uint32_t c : code)
            for (int b = 0; b < 3; ++b) w.U8(static_cast<uint8_t>(c >> (8 * b)));
    }
    static bool Read(Reader& r, PackedPosition& p) {
        uint32_t code[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 3; ++b) {
                uint8_t v;
                if (!r.U8(v)) return false;
                code[i] |= static_cast<uint32_t>(v) << (8 * b);
                if (i == 0 && b == 2 && code[0] == detail::kPackedAxisFar) return Wire<Vec3>::Read(r, p.value);
            }
        const Vec3 origin = r.resolver() ? r.resolver()->LevelOrigin() : Vec3(0.0f);
        for (int i = 0; i < 3; ++i) {
            if (code[i] == detail::kPackedAxisFar) return r.Fail("bad packed position");
            p.value[i] = origin[i] + static_cast<float>(static_cast<int32_t>(code[i]) - (1 << 23)) *
                                         PackedPosition::kPositionStep;
        }
        return true;
    }
};

template <>
struct Wire<PackedRotation> {
    static constexpr size_t kMinBytes = 5;
    static void Write(Writer& w, const PackedRotation& q) {
        float c[4] = {q.value.x, q.value.y, q.value.z, q.value.w};
        float len2 = 0;
        for (float x : c) len2 += x * x;
        if (!(len2 > 1e-12f) || !std::isfinite(len2)) {
            // Not a rotation: it arrives as the zero quaternion, for the receiver to refuse.
            for (int b = 0; b < 5; ++b) w.U8(b == 4 ? detail::kNotARotation >> 32 : 0);
            return;
        }
        const float inv = 1.0f / std::sqrt(len2);
        int largest = 0;
        for (int i = 0; i < 4; ++i) {
            c[i] *= inv;
            if (std::fabs(c[i]) > std::fabs(c[largest])) largest = i;
        }
        // q and -q are one rotation: the dropped component is made positive.
        const float sign = c[largest] < 0 ? -1.0f : 1.0f;
        uint64_t bits = static_cast<uint64_t>(largest);
        int shift = 2;
        for (int i = 0; i < 4; ++i) {
            if (i == largest) continue;
            const float unit = (c[i] * sign / detail::kSmallestThreeLimit + 1.0f) * 0.5f;
            const float clamped = std::fmin(std::fmax(unit, 0.0f), 1.0f);
            bits |= static_cast<uint64_t>(std::lround(clamped * detail::kSmallestThreeMax)) << shift;
            shift += 12;
        }
        for (int b = 0; b < 5; ++b) w.U8(static_cast<uint8_t>(bits >> (8 * b)));
    }
    static bool Read(Reader& r, PackedRotation& q) {
        uint64_t bits = 0;
        for (int b = 0; b < 5; ++b) {
            uint8_t v;
            if (!r.U8(v)) return false;
            bits |= static_cast<uint64_t>(v) << (8 * b);
        }
        if (bits == detail::kNotARotation) {
            q.value = Quat(0, 0, 0, 0);
            return true;
        }
        if (bits >> 38) return r.Fail("bad packed rotation");
        const int largest = static_cast<int>(bits & 3);
        float c[4];
        float sum = 0;
        int shift = 2;
        for (int i = 0; i < 4; ++i) {
            if (i == largest) continue;
            const auto code = static_cast<float>((bits >> shift) & detail::kSmallestThreeMax);
            c[i] = (code / detail::kSmallestThreeMax * 2.0f - 1.0f) * detail::kSmallestThreeLimit;
            sum += c[i] * c[i];
            shift += 12;
        }
        c[largest] = std::sqrt(std::fmax(0.0f, 1.0f - sum));
        const float len = std::sqrt(sum + c[largest] * c[largest]);
        q.value = Quat(c[3] / len, c[0] / len, c[1] / len, c[2] / len);
        return true;
    }
};

template <>
struct Wire<NetId> {
    static constexpr size_t kMinBytes = 1;
    static void Write(Writer& w, NetId v) { w.VarU(v.value); }
    static bool Read(Reader& r, NetId& v) { return r.VarU32(v.value); }
};

template <>
struct Wire<TemplateRef> {
    static constexpr size_t kMinBytes = 1;
    static void Write(Writer& w, const TemplateRef& v) { w.String(v.path); }
    static bool Read(Reader& r, TemplateRef& v) { return r.String(v.path); }
};

// An object reference travels as the object's net id; an unknown or unspawned one reads as none.
template <>
struct Wire<Ref<SceneObject>> {
    static constexpr size_t kMinBytes = 1;
    static void Write(Writer& w, const Ref<SceneObject>& v) {
        w.VarU(w.resolver() ? w.resolver()->NetIdOf(v.get()) : 0);
    }
    static bool Read(Reader& r, Ref<SceneObject>& v) {
        uint32_t id;
        if (!r.VarU32(id)) return false;
        v.Reset(id && r.resolver() ? r.resolver()->ObjectOf(id) : nullptr);
        return true;
    }
};
template <>
struct Wire<SceneObject*> {
    static constexpr size_t kMinBytes = 1;
    static void Write(Writer& w, SceneObject* v) { w.VarU(w.resolver() ? w.resolver()->NetIdOf(v) : 0); }
    static bool Read(Reader& r, SceneObject*& v) {
        uint32_t id;
        if (!r.VarU32(id)) return false;
        v = id && r.resolver() ? r.resolver()->ObjectOf(id) : nullptr;
        return true;
    }
};

template <class E, class A>
struct Wire<std::vector<E, A>> {
    static constexpr size_t kMinBytes = 1;
    static void Write(Writer& w, const std::vector<E, A>& v) {
        w.CheckCount(v.size());
        w.VarU(v.size());
        if constexpr (std::is_same_v<E, uint8_t>) {
            w.Bytes(v.data(), v.size());
        } else {
            for (const auto& e : v) Wire<E>::Write(w, e);
        }
    }
    static bool Read(Reader& r, std::vector<E, A>& v) {
        uint32_t n;
        if (!r.Count(n, Wire<E>::kMinBytes)) return false;
        v.clear();
        if constexpr (std::is_same_v<E, uint8_t>) {
            v.assign(r.cursor(), r.cursor() + n);
            return r.Skip(n);
        } else {
            v.resize(n);
            for (uint32_t i = 0; i < n; ++i) {
                E e{};
                if (!Wire<E>::Read(r, e)) return false;
                v[i] = std::move(e);
            }
            return true;
        }
    }
};

// The last argument of a call runs to the end of its message: a string or byte array there
// travels without its length (the message's own length gives it), under the same limits.
template <class T>
inline constexpr bool kRunsToEnd = std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<uint8_t>>;

template <class T>
void WriteLastValue(Writer& w, const T& v) {
    if constexpr (kRunsToEnd<T>) {
        if constexpr (std::is_same_v<T, std::string>) w.CheckString(v.size());
        else w.CheckCount(v.size());
        w.Bytes(v.data(), v.size());
    } else {
        Wire<T>::Write(w, v);
    }
}
template <class T>
bool ReadLastValue(Reader& r, T& v) {
    if constexpr (kRunsToEnd<T>) {
        const size_t n = r.remaining();
        if constexpr (std::is_same_v<T, std::string>) {
            if (n > r.limits().maxStringBytes) return r.Fail("string over length limit");
        } else if (n > r.limits().maxArrayElements) {
            return r.Fail("array over length limit");
        }
        // resize and copy: the storage kept from the last call of this kind is reused as it is.
        v.resize(n);
        if (n) std::memcpy(v.data(), r.cursor(), n);
        return r.Skip(n);
    } else {
        return Wire<T>::Read(r, v);
    }
}

template <class T>
concept WireValue = requires(Writer& w, Reader& r, const T& c, T& m) {
    Wire<T>::Write(w, c);
    { Wire<T>::Read(r, m) } -> std::same_as<bool>;
};

template <class T>
void WriteValue(Writer& w, const T& v) {
    Wire<T>::Write(w, v);
}
template <class T>
bool ReadValue(Reader& r, T& v) {
    return Wire<T>::Read(r, v);
}

// A string with a limit of its own, tighter than the reader's. The writer refuses (writes nothing,
// returns false) what the reader would, so a sender can fail the request instead of cutting it.
inline bool WriteString(Writer& w, std::string_view s, size_t limit) {
    if (s.size() > limit) return false;
    w.String(s);
    return true;
}
inline bool ReadString(Reader& r, std::string& s, size_t limit) {
    uint64_t n;
    if (!r.VarU(n)) return false;
    if (n > limit || n > r.limits().maxStringBytes) return r.Fail("string over length limit");
    if (n > r.remaining()) return r.Fail("message truncated");
    s.assign(reinterpret_cast<const char*>(r.cursor()), static_cast<size_t>(n));
    return r.Skip(static_cast<size_t>(n));
}

}  // namespace vantor::net
