#pragma once
// Slowing down and then locking out someone who keeps failing an attempt (a wrong match
// password), counted per key: an address, a match. Pure rules on a millisecond clock.
#include <cstdint>

namespace vantor::matchmaking {

struct AttemptPolicy {
    int freeFailures = 3;         // failures before attempts are slowed
    int64_t delayMs = 1000;       // the first wait after those; doubles with each further failure
    int lockoutFailures = 10;     // failures before every attempt is refused for lockoutMs
    int64_t lockoutMs = 15 * 60 * 1000;
    int64_t windowMs = 15 * 60 * 1000;  // failures are forgotten after this long without one
};

struct AttemptGate {
    int failures = 0;
    int64_t lastFailureMs = 0;
    int64_t lockedUntilMs = 0;

    // 0 when an attempt may go ahead now, else how long until one may.
    int64_t WaitMs(const AttemptPolicy& policy, int64_t nowMs) const;
    // Counts a failure; true when it started a lock-out.
    bool Fail(const AttemptPolicy& policy, int64_t nowMs);
    bool locked(int64_t nowMs) const { return nowMs < lockedUntilMs; }
    // No lock-out and no failure within the window (a key that never failed is clean).
    bool Clean(const AttemptPolicy& policy, int64_t nowMs) const;
    // Nothing left to remember: no lock-out and no failure within the window.
    bool Idle(const AttemptPolicy& policy, int64_t nowMs) const;
};

}  // namespace vantor::matchmaking
