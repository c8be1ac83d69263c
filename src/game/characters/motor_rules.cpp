/*
 * Stateless velocity arithmetic for ground movement, jumps, slides and turning between directions.
 * The y axis is up, and horizontal parts are taken by setting y to 0. Speeds, heights and gravity
 * must share one set of units, as nothing is converted except degrees for slopes.
 */
#include "game/characters/motor_rules.h"

#include <algorithm>
#include <cmath>

namespace vantor::game::motor {

float MaxSpeedInDirection(const Vec3& d, const Speeds& s) {
    if (d == Vec3(0, 0, 0) || s.sideways <= 0.0f || s.boost <= 0.0f) return 0.0f;
    // Written as the tuning was made: (forward × boost / sideways) × boost.
    const float zMult = (d.z > 0 ? s.forward : s.backwards) * s.boost / s.sideways * s.boost;
    // The limit is an ellipse: z is shrunk by zMult, the vector brought to unit length, and z
    // stretched back. With forward 10, sideways 5 and boost 1, zMult is 2, so straight ahead gives
    // 10 and straight sideways 5.
    Vec3 t = SafeNormalize(Vec3(d.x, 0, d.z / zMult));
    t.z *= zMult;
    return glm::length(t) * s.sideways * s.boost;
}

Vec3 AdjustGroundVelocityToNormal(const Vec3& v, const Vec3& groundNormal) {
    // This vector is level and square to v, so its cross product with the normal lies in the
    // ground plane along v's heading. The length of v is then restored, so slopes do not change
    // the speed.
    const Vec3 sideways = glm::cross(kUp, v);
    return SafeNormalize(glm::cross(sideways, groundNormal)) * glm::length(v);
}

float CalculateJumpVerticalSpeed(float height, float gravity) {
    // Height 1.25 under gravity 10 gives 5. Gravity is passed as a positive number; a negative
    // product yields 0 instead of NaN.
    return std::sqrt(std::max(0.0f, 2.0f * height * gravity));
}

bool TooSteep(const Vec3& groundNormal, float slopeLimitDegrees) {
    // Needs a unit normal, whose y is the cosine of the slope. With a limit of 60° a y of about
    // 0.5 or less is too steep.
    return groundNormal.y <= std::cos(glm::radians(slopeLimitDegrees));
}

Vec3 SlideDesiredVelocity(const Vec3& n, const Vec3& input, float speed, float speedControl, float sidewaysControl) {
    const Vec3 dir = SafeNormalize(Vec3(n.x, 0, n.z));
    // The level part of the normal points downhill. Input along it is scaled by speedControl and
    // the rest by sidewaysControl; with no input the slide still runs at `speed`.
    const Vec3 projected = dir * glm::dot(input, dir);
    return (dir + projected * speedControl + (input - projected) * sidewaysControl) * speed;
}

Vec3 ApproachDesiredVelocity(const Vec3& velocityIn, const Vec3& desired, float maxChange, bool grounded,
                             bool canControl) {
    Vec3 velocity = velocityIn;
    Vec3 change = desired - velocity;
    if (glm::length2(change) > maxChange * maxChange) change = SafeNormalize(change) * maxChange;
    // When the wish points more than about 26° away from the velocity, half the gap is closed at
    // once, outside the maxChange cap. `change` was computed before this and is added in full
    // afterwards.
    if (glm::dot(SafeNormalize(desired), SafeNormalize(velocity)) < 0.9f) velocity += 0.5f * (desired - velocity);
    if (grounded || canControl) {
        velocity += change;
        if (grounded) velocity.y = std::min(velocity.y, 0.0f);
    }
    return velocity;
}

Vec3 ActualVelocityAfterMove(const Vec3& wished, const Vec3& measured) {
    const Vec3 oldH(wished.x, 0, wished.z);
    const Vec3 newH(measured.x, 0, measured.z);
    const float old2 = glm::length2(oldH);
    if (old2 == 0.0f) return {0, measured.y, 0};
    // Keeps the share of the wish that was really travelled: wishing 4 and measuring 1 along it
    // gives 1, being pushed back gives 0, and being pushed faster stays at 4.
    return oldH * Clamp01(glm::dot(newH, oldH) / old2) + Vec3(0, measured.y, 0);
}

Vec3 SlerpVector(const Vec3& a, const Vec3& b, float t) {
    t = Clamp01(t);
    const float la = glm::length(a), lb = glm::length(b);
    // A vector of almost no length has no usable direction, so the blend is linear.
    if (la < 1e-6f || lb < 1e-6f) return a + (b - a) * t;
    const Vec3 na = a / la, nb = b / lb;
    const float angle = std::acos(std::clamp(glm::dot(na, nb), -1.0f, 1.0f));
    const float length = la + (lb - la) * t;
    // Nearly parallel vectors give a cross product too small to serve as an axis.
    if (angle < 1e-5f) return SafeNormalize(na + (nb - na) * t) * length;
    Vec3 axis = glm::cross(na, nb);
    if (glm::length2(axis) < 1e-12f) {
        // Opposite directions: turn about any axis perpendicular to a.
        axis = glm::cross(na, std::fabs(na.y) < 0.99f ? kUp : kRight);
    }
    const Quat turn = glm::angleAxis(angle * t, glm::normalize(axis));
    return (turn * na) * length;
}

// Keys must be sorted by ascending x, since the scan stops at the first key not before `time`.
// Outside the keys the end values hold.
float Curve::Evaluate(float time) const {
    if (keys.empty()) return 1.0f;
    if (time <= keys.front().x) return keys.front().y;
    if (time >= keys.back().x) return keys.back().y;
    for (size_t i = 1; i < keys.size(); ++i) {
        const Vec2& a = keys[i - 1];
        const Vec2& b = keys[i];
        if (time > b.x) continue;
        const float span = b.x - a.x;
        if (span <= 0) return b.y;
        const float s = (time - a.x) / span;
        // Hermite with flat tangents.
        return a.y + (b.y - a.y) * (s * s * (3.0f - 2.0f * s));
    }
    return keys.back().y;
}

// Stays at 1 up to 0, then eases down: 22.5 gives about 0.84, 45 gives 0.5.
Curve DefaultSlopeCurve() { return Curve{{{-90.0f, 1.0f}, {0.0f, 1.0f}, {90.0f, 0.0f}}}; }

}  // namespace vantor::game::motor
