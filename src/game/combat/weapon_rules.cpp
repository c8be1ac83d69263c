/*
 * Holds the weapon arithmetic as functions of their arguments, with the random numbers and the
 * clock passed in. RateGate alone keeps state between calls: the time of the last attempt and the
 * credit left.
 */
#include "game/combat/weapon_rules.h"

#include <algorithm>
#include <cmath>

namespace vantor::game::weapon {

bool MayFire(bool holdFire, bool heldBefore, double now, double lastShot, float fireRate) {
    if (!holdFire && heldBefore) return false;
    return now > lastShot + double(fireRate);
}

Vec3 SpreadOffset(float panicfire, float spread, const Vec3& u) {
    const float p = std::trunc(panicfire);
    // With panicfire 3.7 and spread 20, p is 3 and each axis runs from -17 to 23.
    auto axis = [&](float t) { return (p - spread) + std::clamp(t, 0.0f, 1.0f) * 2.0f * spread; };
    return Vec3(axis(u.x), axis(u.y), axis(u.z));
}

Vec3 SpreadDirection(const Vec3& forward, float panicfire, float spread, float spreadmult, const Vec3& u) {
    return forward + SpreadOffset(panicfire, spread, u) * 0.001f * spreadmult;
}

float DecayPanic(float panicfire, float dt) {
    if (panicfire < 0.01f) panicfire = 0;
    return panicfire + dt * (0.0f - panicfire) * 5.0f;
}

bool MayReload(int32_t ammo, int32_t ammoMax, int32_t ammoHave) {
    return ammo < ammoMax && (ammo > 0 || ammoHave > 0);
}

int32_t ReloadNeed(int32_t ammo, int32_t ammoMax, int32_t clipSize) {
    // With 12 of 30 loaded and a clip size of 10, the gap is 18 but one step wants 10.
    return std::max(0, std::min(ammoMax - ammo, clipSize));
}

int32_t ReloadTake(int32_t need, bool countedReserve, int32_t ammoHave) {
    if (!countedReserve) return need;
    return std::max(0, std::min(need, ammoHave));
}

int32_t Covering(const std::vector<Allowance>& allowed, const Attack& a) {
    // Comparisons with NaN are false, so a NaN reach would slip past the limit below if it were
    // not refused here.
    if (!std::isfinite(a.reach) || !std::isfinite(a.originOffset) || a.originOffset > kOriginSlack) return -1;
    for (size_t i = 0; i < allowed.size(); ++i) {
        const Allowance& w = allowed[i];
        if (a.damage > w.damage || a.rays > size_t(std::max(1, w.rays)) || a.penetrate > w.penetrate) continue;
        if (a.reach > w.reach + kReachSlack) continue;
                return int32_t(i);
    }
    return -1;
}

bool RateGate::Pass(double now, float fireRate) {
    // At a fireRate of 0.1 one credit returns every 0.085 s. The first call, or a fireRate of 0 or
    // less, fills the credit to kBurst.
    if (last_ >= 0 && fireRate > 0) credit_ = std::min(kBurst, credit_ + float(now - last_) / (fireRate * kRateSlack));
    else credit_ = kBurst;
    // A refused attempt moves the time too, but loses nothing, since the credit earned up to now
    // is already added.
    last_ = now;
    if (credit_ < 1.0f - 1e-4f) return false;
    credit_ -= 1.0f;
    return true;
}

}  // namespace vantor::game::weapon
