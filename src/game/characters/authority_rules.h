#pragma once
// What the server accepts of a client's requests to act in the world, free of components:
// where from (the character's own eye, as the server has it), how far, how hard, how often and
// how many. A refusal names why, for the audit line.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/math.h"
#include "net/flood_rules.h"

namespace vantor::game::authority {

// How far a client's eye may be from the server's copy of it: the server's copy trails the owner
// by an update interval plus the latency, and the view bobs and crouches.
inline constexpr float kEyeSlack = 2.0f;
// Beyond a placer's range: a snapped pose is the area's own, a little off the aimed-at point.
inline constexpr float kPlaceSlack = 2.0f;
// A throw may ask for a little more than the item's force (rounding on the way).
inline constexpr float kForceMargin = 1.05f;

// The origin is a finite point within `slack` of the eye. Else `why` says how far it is.
bool NearEye(const Vec3& origin, const Vec3& eye, float slack, std::string& why);

// The point is finite and within `range` of `from`. Else `why` says how far it is.
bool WithinReach(const Vec3& at, const Vec3& from, float range, std::string& why);

// Damage a client's attack may carry: at least 1 (less would heal).
inline constexpr int32_t kMinAttackDamage = 1;
bool AttackDamageAllowed(int32_t damage);

// The impulse a throw gets: along the asked direction, with the held item's force (the soft or
// the hard one, whichever the asked strength is nearer). None when the ask is not finite, has no
// direction, or is stronger than the item throws.
std::optional<Vec3> ThrowImpulse(const Vec3& asked, float soft, float hard, std::string& why);

// The limits on what one player spawns.
struct SpawnCaps {
    int32_t maxLive = 0;     // objects of this kind alive at once (0: no limit)
    double rate = 0.0;       // spawns a second, long-run
    double burst = 1.0;      // spawns in a quick run
};

// Server-side defaults. Placed objects stay for good (they are saved), so their count is the
// operator's setting (`--max-placed-per-player`); thrown ones go after their fuse, and the live
// cap is a little above what the fastest held throw keeps in the air (one each 0.1 s, 3 s fuse).
inline constexpr int32_t kDefaultPlacedPerPlayer = 150;
inline constexpr int32_t kMaxThrownPerPlayer = 32;
inline constexpr double kSpawnBurst = 3.0;
// The long-run rate of spawns an item with that fire rate (seconds between actions) makes, with
// the same jitter allowance as attacks; never more than kMaxSpawnRate.
inline constexpr double kMaxSpawnRate = 20.0;
double SpawnRate(float fireRate);

// One player's budget of one kind of spawn: the live count is below the cap and the rate allows
// one more. A refusal takes nothing from the rate.
class SpawnBudget {
public:
    bool Allow(const SpawnCaps& caps, int32_t live, double now, std::string& why);

private:
    net::TokenBucket bucket_;
    double rate_ = -1.0, burst_ = -1.0;
};

}  // namespace vantor::game::authority
