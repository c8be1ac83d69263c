#pragma once
// The movement motor's arithmetic, free of components so each rule can be checked on its own.
#include <vector>

#include "engine/math.h"
#include "engine/reflect.h"

namespace vantor::game::motor {

// Top speeds of a character, before the boost factor.
struct Speeds {
    float forward = 5.0f;
    float sideways = 5.0f;
    float backwards = 5.0f;
    float boost = 1.0f;
};

// Top speed along a local direction (+Z forward). The speeds lie on an ellipse whose half-axes
// are the sideways and the forward (or backward) speed; the boost enters the forward axis three
// times and the sideways one once, so boosting favours running straight ahead.
float MaxSpeedInDirection(const Vec3& localDirection, const Speeds& s);

// Turns a velocity into the plane of the ground, keeping its length.
Vec3 AdjustGroundVelocityToNormal(const Vec3& v, const Vec3& groundNormal);

// Upward speed that reaches `height` against `gravity`.
float CalculateJumpVerticalSpeed(float height, float gravity);

// Ground steeper than the slope limit (degrees).
bool TooSteep(const Vec3& groundNormal, float slopeLimitDegrees);

// Wished velocity while sliding down steep ground: down the slope at `speed`, steered along the
// slope by `speedControl` and across it by `sidewaysControl`.
Vec3 SlideDesiredVelocity(const Vec3& groundNormal, const Vec3& inputMoveDirection, float speed,
                          float speedControl, float sidewaysControl);

// The limited change towards `desired` (the last steps of the input velocity change): a sharp
// change of direction first halves the gap, then the change computed from the old velocity is
// added when the character is grounded or controllable; on the ground it never gains upward speed.
Vec3 ApproachDesiredVelocity(const Vec3& velocity, const Vec3& desired, float maxChange, bool grounded,
                             bool canControl);

// Horizontal speed after a move: never more than wished, reduced by what obstacles took away;
// the vertical part is the measured one.
Vec3 ActualVelocityAfterMove(const Vec3& wished, const Vec3& measured);

// Interpolates direction by angle and length linearly; t is clamped to [0, 1].
Vec3 SlerpVector(const Vec3& a, const Vec3& b, float t);

// A curve through keys (time, value) with flat tangents; outside the keys it holds the end values.
struct Curve {
    VANTOR_RECORD(Curve)
    std::vector<Vec2> keys;
    float Evaluate(float time) const;
    static void Reflect(Reflector<Curve>& r) { r.field("keys", &Curve::keys); }
};

// The default slope speed factor: full speed downhill and on the flat, nothing straight up.
Curve DefaultSlopeCurve();

}  // namespace vantor::game::motor
