// The slow-down and lock-out rules alone, on a hand-driven clock.
#include <gtest/gtest.h>

#include "matchmaking/attempt_gate.h"

namespace vantor::matchmaking {
namespace {

TEST(AttemptGateTest, SlowsDoublesLocksAndForgets) {
    const AttemptPolicy policy{2, 1000, 5, 60000, 120000};
    struct Step {
        int64_t atMs;
        bool fail;        // count a failure here (after checking the wait)
        int64_t waitMs;   // the wait before it
        bool locks = false;
    } steps[] = {
        {0, true, 0},
        {10, true, 0},          // two free failures
        {10, false, 1000},      // then a wait of delayMs
        {1010, true, 0},        // the third
        {1010, false, 2000},    // doubles
        {3010, true, 0},        // the fourth
        {4000, false, 3010},
        {7010, true, 0, true},  // the fifth locks
        {8010, false, 59000},
        {67010, false, 0},      // lock over: slowed again, not free
        {67010, true, 0},
        {67010, false, 2000},
        {67010 + 120001, false, 0},  // a quiet window forgets everything
        {67010 + 120001, true, 0},
        {67010 + 120001, false, 0},
    };
    AttemptGate gate;
    for (const auto& s : steps) {
        EXPECT_EQ(gate.WaitMs(policy, s.atMs), s.waitMs) << "at " << s.atMs;
        if (s.fail) {
            EXPECT_EQ(gate.Fail(policy, s.atMs), s.locks) << "at " << s.atMs;
        }
    }
    EXPECT_FALSE(gate.Idle(policy, 67010 + 120001));
    EXPECT_TRUE(gate.Idle(policy, 67010 + 240003));
}

TEST(AttemptGateTest, TheWaitNeverExceedsTheLockOut) {
    const AttemptPolicy policy{0, 1000, 1000, 5000, 1000000};
    AttemptGate gate;
    for (int i = 0; i < 100; ++i) gate.Fail(policy, 0);
    EXPECT_EQ(gate.WaitMs(policy, 0), 5000);
}

}  // namespace
}  // namespace vantor::matchmaking
