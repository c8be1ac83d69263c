#pragma once
// How much a hit zone and an explosion take, and whether an explosion reaches a collider,
// apart from the physics so the rules can be tested alone.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor::game::hits {

// `value` cut to a whole number toward zero and held within the int32 range. A value within
// float noise of a whole number counts as that number (10 × 0.7f is 7, not 6).
int32_t CutToWhole(double value);

// What a zone with factor `mult` takes of a hit of `damage`.
int32_t ZoneDamage(int32_t damage, float mult);

// What an explosion of `damage` at its centre does at `distance`, fading to nothing at `radius`.
int32_t ExplosionDamage(float distance, float radius, int32_t damage);

// One hit of the ray from an explosion toward a collider.
struct RayHit {
    float distance = 0;
    bool target = false;   // on the collider's own object
    bool blocker = false;  // tagged as shielding geometry
};

// At most this many hits are examined before the collider counts as reached.
inline constexpr size_t kShieldHitsExamined = 10;

// Whether the explosion reaches the collider: walking the hits nearest first, the target comes
// before any blocker (or neither comes within the hits examined).
bool Reached(std::vector<RayHit> hits);

}  // namespace vantor::game::hits
