#pragma once
// The first-person look and move arithmetic, free of components so each rule can be checked alone.
#include "engine/math.h"

namespace vantor::game::look {

struct Limits {
    float minimumX = -360.0f, maximumX = 360.0f;  // yaw
    float minimumY = -60.0f, maximumY = 60.0f;    // pitch
};

// Smoothed angles (rotationX yaw, rotationY pitch) and the targets they chase.
struct Angles {
    float rotationX = 0, rotationY = 0;
    float rotationXtemp = 0, rotationYtemp = 0;
};

// One turn of ±360 is taken off beyond ±360, then the angle is held within [min, max].
float ClampAngle(float angle, float min, float max);

// A move input keeps its direction; its length becomes min(1, length)², so a stick responds
// gently near its centre and a diagonal of two keys is no faster than one.
Vec3 ShapeMoveInput(const Vec3& direction);

// Past a full turn the yaw starts again from 0 (the smoothed and the target angle alike); then
// the limits apply. The pitch target is clamped too, so pushing past the limit is not stored.
void WrapAndClamp(Angles& a, const Limits& limits);

// The controller's look: `degrees` is added to the targets, the angles move by the fraction
// `delay` (clamped to [0, 1]) of the way towards them, then wrap and clamp.
void SmoothLook(Angles& a, const Vec2& degrees, float delay, const Limits& limits);

// The template camera's look: the angles cover 1 / `delayMouse` of the way each frame (a
// divisor below 1 would overshoot and is taken as 1), then wrap and clamp.
void EaseLook(Angles& a, const Vec2& degrees, float delayMouse, const Limits& limits);

// Look sensitivity factor and the field of view to approach: while zooming the factor is the
// zoomed over the normal field of view (half the view, half the speed); otherwise the target
// falls back to the normal view and the factor is 1.
struct Zoom {
    float sensitivityMult = 1.0f;
    float fovTarget = 0.0f;
};
Zoom ZoomStep(bool zooming, float fovTarget, float fovTemp);
// The field of view covers half the remaining way each frame.
float ApproachFov(float fov, float target);

// Recoil loses a twentieth each frame.
Vec2 DecayKick(const Vec2& kick);
// A boost factor drifts back to 1 at the rate of its distance per second.
float DecayBoost(float boost, float dt);

// Yaw about up (positive turns right) and pitch about left (positive looks up), in degrees.
Quat Yaw(float degrees);
Quat Pitch(float degrees);
// The turn of `rotation` about the vertical axis alone (identity when it looks straight up or down).
Quat YawOf(const Quat& rotation);

}  // namespace vantor::game::look
