/*
 * Computes look angles, zoom, recoil, boost and move input without keeping state: callers pass
 * values in and store the results. Both look functions add input to the target angles, move the
 * smoothed angles towards them and end in WrapAndClamp, so the limits hold after each step. Rules
 * without a dt work per call, so their speed follows the call rate.
 */
#include "game/characters/look_rules.h"

#include <algorithm>
#include <cmath>

namespace vantor::game::look {

float ClampAngle(float angle, float min, float max) {
    // Only one turn comes off: -750 becomes -390 and is left to the clamp.
    if (angle < -360.0f) angle += 360.0f;
    if (angle > 360.0f) angle -= 360.0f;
    // std::clamp is undefined when the low bound exceeds the high one, so swapped limits are
    // sorted first.
    return std::clamp(angle, std::min(min, max), std::max(min, max));
}

Vec3 ShapeMoveInput(const Vec3& direction) {
    const float length = glm::length(direction);
    if (!(length > 0.0f) || !std::isfinite(length)) return Vec3(0, 0, 0);
    const float shaped = std::min(1.0f, length);
    // A length of 0.5 comes out as 0.25, and one of 1.41 as 1.
    return direction / length * (shaped * shaped);
}

void WrapAndClamp(Angles& a, const Limits& l) {
    // Resetting only the smoothed yaw would make it chase a target a full turn away and spin the
    // view.
    if (a.rotationX >= 360.0f || a.rotationX <= -360.0f) a.rotationX = a.rotationXtemp = 0.0f;
    a.rotationX = ClampAngle(a.rotationX, l.minimumX, l.maximumX);
    a.rotationY = ClampAngle(a.rotationY, l.minimumY, l.maximumY);
    a.rotationYtemp = ClampAngle(a.rotationYtemp, l.minimumY, l.maximumY);
}

namespace {
// A look input that is not a number would stick in the angles for good.
Vec2 Finite(const Vec2& v) { return Vec2(std::isfinite(v.x) ? v.x : 0.0f, std::isfinite(v.y) ? v.y : 0.0f); }
}  // namespace

void SmoothLook(Angles& a, const Vec2& degrees, float delay, const Limits& l) {
    const Vec2 d = Finite(degrees);
    a.rotationXtemp += d.x;
    a.rotationYtemp += d.y;
    const float t = Clamp01(delay);
    a.rotationX = Lerp(a.rotationX, a.rotationXtemp, t);
    a.rotationY = Lerp(a.rotationY, a.rotationYtemp, t);
    WrapAndClamp(a, l);
}

void EaseLook(Angles& a, const Vec2& degrees, float delayMouse, const Limits& l) {
    const Vec2 d = Finite(degrees);
    a.rotationXtemp += d.x;
    a.rotationYtemp += d.y;
    const float divisor = delayMouse >= 1.0f ? delayMouse : 1.0f;
    a.rotationX += (a.rotationXtemp - a.rotationX) / divisor;
    a.rotationY += (a.rotationYtemp - a.rotationY) / divisor;
    WrapAndClamp(a, l);
}

Zoom ZoomStep(bool zooming, float fovTarget, float fovTemp) {
    Zoom z;
    if (zooming) {
        z.fovTarget = fovTarget;
        // The test avoids dividing by a zero normal view.
        z.sensitivityMult = fovTemp > 0.0f ? fovTarget / fovTemp : 1.0f;
    } else {
        z.fovTarget = fovTemp;
        z.sensitivityMult = 1.0f;
    }
    return z;
}

float ApproachFov(float fov, float target) { return fov + (target - fov) * 0.5f; }

Vec2 DecayKick(const Vec2& kick) { return kick - kick / 20.0f; }

float DecayBoost(float boost, float dt) { return boost + (1.0f - boost) * dt; }

Quat Yaw(float degrees) { return AngleAxisDegrees(degrees, kUp); }

Quat Pitch(float degrees) { return AngleAxisDegrees(degrees, -kRight); }

Quat YawOf(const Quat& rotation) {
    const Vec3 f = rotation * kForward;
    const Vec3 flat(f.x, 0.0f, f.z);
    if (glm::length2(flat) < 1e-10f) return QuatIdentity();
    return LookRotation(glm::normalize(flat), kUp);
}

}  // namespace vantor::game::look
