/*
 * Decides on plain numbers and vectors whether a request passes, and writes `why` only when it
 * refuses. Only SpawnBudget keeps state between calls: the caps it last saw and a token bucket
 * that sets the pace.
 */
#include "game/characters/authority_rules.h"

#include <algorithm>
#include <cmath>

#include "engine/text.h"
#include "game/combat/weapon_rules.h"

namespace vantor::game::authority {

namespace {
std::string Metres(float d) { return std::isfinite(d) ? FormatFixed(d, 1) + " m" : std::string("an unknown distance"); }
}  // namespace

bool NearEye(const Vec3& origin, const Vec3& eye, float slack, std::string& why) {
    // A non-finite origin becomes a NaN distance, which fails the test below and reads as "an
    // unknown distance" in the reason.
    const float d = IsFinite(origin) ? glm::distance(origin, eye) : NAN;
    if (std::isfinite(d) && d <= slack) return true;
    why = "an origin " + Metres(d) + " from the character's eye (at most " + Metres(slack) + ")";
    return false;
}

bool WithinReach(const Vec3& at, const Vec3& from, float range, std::string& why) {
    const float d = IsFinite(at) ? glm::distance(at, from) : NAN;
    if (std::isfinite(d) && d <= range) return true;
    why = "a point " + Metres(d) + " from the character (its reach is " + Metres(range) + ")";
    return false;
}

bool AttackDamageAllowed(int32_t damage) { return damage >= kMinAttackDamage; }

std::optional<Vec3> ThrowImpulse(const Vec3& asked, float soft, float hard, std::string& why) {
    const float strongest = std::max(soft, hard);
    const float strength = IsFinite(asked) ? glm::length(asked) : NAN;
    if (!std::isfinite(strength) || strength <= 1e-4f) {
        why = "a throw without a direction";
        return std::nullopt;
    }
    // With forces 5 and 10, an ask of 10.4 passes the 10.5 limit and is brought down to 10 below;
    // 11 is refused.
    if (strength > strongest * kForceMargin) {
        why = "a throw of " + FormatFixed(strength, 1) + " where the item throws at most " + FormatFixed(strongest, 1);
        return std::nullopt;
    }
    // An equal distance goes to hard: with 5 and 10, an ask of 7 gives 5 and 7.5 gives 10.
    const float use = std::abs(strength - soft) < std::abs(strength - hard) ? soft : hard;
    return asked / strength * use;
}

double SpawnRate(float fireRate) {
    // Written as a negated comparison so that NaN, like zero and negative rates, takes the cap
    // instead of reaching the division.
    if (!(fireRate > 0.0f) || !std::isfinite(fireRate)) return kMaxSpawnRate;
    return std::min(kMaxSpawnRate, 1.0 / (double(fireRate) * weapon::kRateSlack));
}

bool SpawnBudget::Allow(const SpawnCaps& caps, int32_t live, double now, std::string& why) {
    // Checked before the bucket, so a refusal for count uses up no token. With a cap of 3, two
    // live objects pass and three do not.
    if (caps.maxLive > 0 && live >= caps.maxLive) {
        why = std::to_string(live) + " of the player's are in the world already (at most " +
              std::to_string(caps.maxLive) + ")";
        return false;
    }
    // The fields start at -1, so the first ordinary caps configure the bucket; unchanged caps
    // leave its state alone.
    if (caps.rate != rate_ || caps.burst != burst_) {
        bucket_.Configure(caps.rate, caps.burst);
        rate_ = caps.rate;
        burst_ = caps.burst;
    }
    if (!bucket_.Take(now)) {
        why = "faster than " + FormatFixed(caps.rate, 1) + " a second";
        return false;
    }
    return true;
}

}  // namespace vantor::game::authority
