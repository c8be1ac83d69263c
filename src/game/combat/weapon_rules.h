#pragma once
// The arithmetic of a held ray weapon (fire timing, spread, magazine and reload) and the
// server's damage allowance, apart from components so they can be tested alone.
#include <cstdint>
#include <vector>

#include "engine/math.h"

namespace vantor::game::weapon {

// Whether a fire control held this frame may start a shot: automatic weapons keep firing,
// semi-automatic ones only on the first held frame, and never sooner than `fireRate` (strict).
bool MayFire(bool holdFire, bool heldBefore, double now, double lastShot, float fireRate);

// The random aim offset of one ray in thousandths of the forward vector: u are three uniform
// numbers in [0, 1]; the range is centred on the whole part of `panicfire`.
Vec3 SpreadOffset(float panicfire, float spread, const Vec3& u);
// The direction of one ray before the push is applied.
Vec3 SpreadDirection(const Vec3& forward, float panicfire, float spread, float spreadmult, const Vec3& u);

// The sustained-fire value one frame later: below 0.01 it snaps to 0, then falls toward 0 at 5/s.
float DecayPanic(float panicfire, float dt);

// A reload may begin: the magazine is not full and there is something to load or keep.
bool MayReload(int32_t ammo, int32_t ammoMax, int32_t ammoHave);
// Cartridges one reload step wants: the gap in the magazine, at most `clipSize`.
int32_t ReloadNeed(int32_t ammo, int32_t ammoMax, int32_t clipSize);
// Cartridges one step loads: from a counted reserve at most what it holds (0 ends the cycle),
// else all that is needed.
int32_t ReloadTake(int32_t need, bool countedReserve, int32_t ammoHave);

// What one attack may carry at most; a held weapon or the character's own attack.
struct Allowance {
    int32_t damage = 0;    // per ray
    int32_t rays = 1;
    float reach = 0;       // ray length or overlap radius
    int32_t penetrate = 1;
    float fireRate = 0;    // minimum seconds between attacks
};

struct Attack {
    int32_t damage = 0;
    size_t rays = 1;
    float reach = 0;
    int32_t penetrate = 1;
    float originOffset = 0;  // distance of the origin from the attacker
};

// Extra length allowed on reach (float noise, camera ahead of the body).
inline constexpr float kReachSlack = 0.25f;
// How far an attack's origin may lie from the attacker's attack point: the eye above the
// body and the lag of the server's copy of a running character.
inline constexpr float kOriginSlack = 3.0f;
// Attacks that may arrive bunched by the network before the fire rate refuses them.
inline constexpr float kBurst = 2.0f;
// Share of the fire rate an attack may come early by (timer and network jitter).
inline constexpr float kRateSlack = 0.85f;

// The first allowance (in order) that covers the attack, or -1.
int32_t Covering(const std::vector<Allowance>& allowed, const Attack& attack);

// Refills attack credit at one per `fireRate` seconds up to `kBurst`; spends one when there is.
class RateGate {
public:
    bool Pass(double now, float fireRate);

private:
    double last_ = -1;
    float credit_ = kBurst;
};

}  // namespace vantor::game::weapon
