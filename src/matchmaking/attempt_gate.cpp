/*
 * Turns recent failures into a wait: free attempts first, then doubling delays, then a timed
 * lock-out, with the caller supplying the clock.
 */
#include "matchmaking/attempt_gate.h"

#include <algorithm>

namespace vantor::matchmaking {

namespace {
int Recent(const AttemptGate& g, const AttemptPolicy& p, int64_t nowMs) {
    return nowMs - g.lastFailureMs > p.windowMs ? 0 : g.failures;
}
}  // namespace

int64_t AttemptGate::WaitMs(const AttemptPolicy& policy, int64_t nowMs) const {
    if (nowMs < lockedUntilMs) return lockedUntilMs - nowMs;
    // At the defaults the third failure gives 0 here and a wait of 1 s, the fourth 2 s, the sixth
    // 8 s.
    int over = Recent(*this, policy, nowMs) - policy.freeFailures;
    if (over < 0) return 0;
    int64_t delay = policy.delayMs;
    // Stopping once the delay reaches lockoutMs keeps the doubling from overflowing, however many
    // failures there are.
    for (int i = 0; i < over && delay < policy.lockoutMs; ++i) delay *= 2;
    delay = std::min(delay, std::max(policy.lockoutMs, policy.delayMs));
    return std::max<int64_t>(0, lastFailureMs + delay - nowMs);
}

bool AttemptGate::Fail(const AttemptPolicy& policy, int64_t nowMs) {
    failures = Recent(*this, policy, nowMs) + 1;
    lastFailureMs = nowMs;
    if (failures < policy.lockoutFailures) return false;
    lockedUntilMs = nowMs + policy.lockoutMs;
    // After the lock-out attempts stay slowed, and as many failures again lock it once more.
    failures = std::min(policy.freeFailures, policy.lockoutFailures - 1);
    return true;
}

bool AttemptGate::Clean(const AttemptPolicy& policy, int64_t nowMs) const {
    return nowMs >= lockedUntilMs && Recent(*this, policy, nowMs) == 0;
}

bool AttemptGate::Idle(const AttemptPolicy& policy, int64_t nowMs) const {
    return nowMs >= lockedUntilMs && nowMs - lastFailureMs > policy.windowMs;
}

}  // namespace vantor::matchmaking
