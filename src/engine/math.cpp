/*
 * Implements the engine's rotation, vector and scalar helpers on top of GLM, converting between
 * degrees and radians at the edges. Degenerate input is mostly caught by SafeNormalize, whose zero
 * result the rotation builders turn into the identity. Values are clamped before asin and acos,
 * since rounding just past 1 would give NaN.
 */
#include "engine/math.h"

#include <algorithm>
#include <cmath>

namespace vantor {

namespace {
constexpr float kDeg = 3.14159265358979323846f / 180.0f;
float Wrap360(float a) {
    a = std::fmod(a, 360.0f);
    if (a < 0) a += 360.0f;
    // fmod keeps the sign, so -90 becomes 270; a tiny negative plus 360 can round to exactly 360,
    // which this brings back to 0.
    if (a >= 360.0f) a -= 360.0f;
    return a;
}
}  // namespace

Quat AngleAxisDegrees(float degrees, const Vec3& axis) {
    Vec3 n = SafeNormalize(axis);
    if (glm::length2(n) == 0.0f) return QuatIdentity();
    return glm::angleAxis(degrees * kDeg, n);
}

Quat EulerDegrees(float x, float y, float z) {
    return AngleAxisDegrees(y, {0, 1, 0}) * AngleAxisDegrees(x, {1, 0, 0}) * AngleAxisDegrees(z, {0, 0, 1});
}
Quat EulerDegrees(const Vec3& d) { return EulerDegrees(d.x, d.y, d.z); }

Vec3 ToEulerDegrees(const Quat& qIn) {
    Quat q = glm::normalize(qIn);
    glm::mat3 m = glm::mat3_cast(q);
    // m = Ry * Rx * Rz; column-major m[col][row].
    float sx = -m[2][1];
    sx = std::clamp(sx, -1.0f, 1.0f);
    float x = std::asin(sx);
    float y, z;
    // Near x = ±90 degrees, yaw and roll turn about the same axis and cannot be separated, so the
    // other branch gives all of it to y.
    if (std::fabs(sx) < 0.9999f) {
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    } else {
        y = std::atan2(-m[0][2], m[0][0]);
        z = 0.0f;
    }
    return {Wrap360(x / kDeg), Wrap360(y / kDeg), Wrap360(z / kDeg)};
}

Quat LookRotation(const Vec3& forwardIn, const Vec3& upIn) {
    Vec3 f = SafeNormalize(forwardIn);
    if (glm::length2(f) == 0.0f) return QuatIdentity();
    Vec3 up = SafeNormalize(upIn);
    Vec3 r = glm::cross(up, f);
    // Also reached when up is zero. The substitute axis is chosen so that it cannot be parallel to
    // f.
    if (glm::length2(r) < 1e-12f) {
        // forward parallel to up: pick any perpendicular right.
        r = glm::cross(std::fabs(f.y) < 0.99f ? Vec3{0, 1, 0} : Vec3{1, 0, 0}, f);
    }
    r = glm::normalize(r);
    Vec3 u = glm::cross(f, r);
    glm::mat3 m(r, u, f);  // columns: right, up, forward
    return glm::normalize(glm::quat_cast(m));
}

float AngleDegrees(const Quat& a, const Quat& b) {
    // q and -q are the same rotation, hence the absolute value; the dot product gives half the
    // angle, hence the doubling below.
    float d = std::fabs(glm::dot(glm::normalize(a), glm::normalize(b)));
    d = std::min(d, 1.0f);
    return 2.0f * std::acos(d) / kDeg;
}

float AngleDegrees(const Vec3& a, const Vec3& b) {
    float la = glm::length(a), lb = glm::length(b);
    if (la < 1e-15f || lb < 1e-15f) return 0.0f;
    float c = std::clamp(glm::dot(a, b) / (la * lb), -1.0f, 1.0f);
    return std::acos(c) / kDeg;
}

Quat RotateTowards(const Quat& from, const Quat& to, float maxDegrees) {
    float angle = AngleDegrees(from, to);
    if (angle <= 0.0f) return to;
    // With 90 degrees to go and a maximum of 30, t is 1/3.
    float t = std::min(1.0f, maxDegrees / angle);
    return glm::slerp(from, to, t);
}

Vec3 MoveTowards(const Vec3& from, const Vec3& to, float maxDistance) {
    Vec3 d = to - from;
    float len = glm::length(d);
    if (len <= maxDistance || len == 0.0f) return to;
    return from + d / len * maxDistance;
}

float MoveTowards(float from, float to, float maxDelta) {
    if (std::fabs(to - from) <= maxDelta) return to;
    return from + (to > from ? maxDelta : -maxDelta);
}

Vec3 ProjectOnPlane(const Vec3& v, const Vec3& normal) {
    float n2 = glm::dot(normal, normal);
    if (n2 < 1e-15f) return v;
    // Dividing by n2 lets the normal have any length: (1, 2, 3) with normal (0, 2, 0) gives (1, 0,
    // 3).
    return v - normal * (glm::dot(v, normal) / n2);
}

Vec3 ClampMagnitude(const Vec3& v, float maxLength) {
    float l2 = glm::length2(v);
    // Compares squares to avoid a root when no clamping is needed; (3, 4, 0) limited to 2.5
    // becomes (1.5, 2, 0).
    if (l2 > maxLength * maxLength && l2 > 0.0f) return v / std::sqrt(l2) * maxLength;
    return v;
}

Vec3 SafeNormalize(const Vec3& v) {
    float l = glm::length(v);
    if (l < 1e-5f || !std::isfinite(l)) return {0, 0, 0};
    return v / l;
}

float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Also works for a descending range: a = 10, b = 0, v = 2.5 gives 0.75.
float InverseLerp(float a, float b, float v) { return a == b ? 0.0f : Clamp01((v - a) / (b - a)); }
bool IsFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFinite(const Quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

}  // namespace vantor
