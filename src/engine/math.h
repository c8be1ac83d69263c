#pragma once
// One math type set for the whole project (GLM), with the engine's conventions:
// +X right, +Y up, +Z forward; angles in degrees where a setting or text shows them.
#define GLM_FORCE_DEFAULT_ALIGNED_GENTYPES 0
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/norm.hpp>

#include <cstdint>

namespace vantor {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
    friend constexpr bool operator==(const Color&, const Color&) = default;
    static constexpr Color White() { return {1, 1, 1, 1}; }
    static constexpr Color Black() { return {0, 0, 0, 1}; }
    static constexpr Color Clear() { return {0, 0, 0, 0}; }
};

inline constexpr Vec3 kUp{0, 1, 0};
inline constexpr Vec3 kForward{0, 0, 1};
inline constexpr Vec3 kRight{1, 0, 0};

inline Quat QuatIdentity() { return Quat(1, 0, 0, 0); }

// Rotation from Euler angles in degrees, applied Z, then X, then Y (yaw last).
Quat EulerDegrees(const Vec3& degrees);
Quat EulerDegrees(float x, float y, float z);
// The inverse of EulerDegrees, each angle in [0, 360).
Vec3 ToEulerDegrees(const Quat& q);
// Rotation whose forward (+Z) is `forward` and whose up is as close to `up` as possible.
Quat LookRotation(const Vec3& forward, const Vec3& up = kUp);
Quat AngleAxisDegrees(float degrees, const Vec3& axis);
float AngleDegrees(const Quat& a, const Quat& b);
float AngleDegrees(const Vec3& a, const Vec3& b);
Quat RotateTowards(const Quat& from, const Quat& to, float maxDegrees);
Vec3 MoveTowards(const Vec3& from, const Vec3& to, float maxDistance);
Vec3 ProjectOnPlane(const Vec3& v, const Vec3& normal);
Vec3 ClampMagnitude(const Vec3& v, float maxLength);
Vec3 SafeNormalize(const Vec3& v);
float MoveTowards(float from, float to, float maxDelta);
float Lerp(float a, float b, float t);
float Clamp01(float v);
float InverseLerp(float a, float b, float v);
bool IsFinite(const Vec3& v);
bool IsFinite(const Quat& q);

}  // namespace vantor
