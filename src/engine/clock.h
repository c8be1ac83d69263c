/*
 * Holds the time values a world exposes to its components. World, as a friend, advances the
 * private counters, while callers read them and may change only the scale, the pause flag and the
 * fixed step length.
 */
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/routine.h"

namespace vantor {

void detail_OnRoutineSuspend(RoutineState&, WaitKind, double);

// The world's view of time. Game time is scaled by timeScale and stops while paused.
class Clock {
public:
    double time() const { return time_; }                    // game seconds since start
    // During a fixed step this returns the fixed length, so the same movement code works in Update
    // and FixedUpdate.
    float deltaTime() const { return inFixedStep_ ? fixedDeltaTime_ : deltaTime_; }
    float unscaledDeltaTime() const { return unscaledDelta_; }
    float fixedDeltaTime() const { return fixedDeltaTime_; }
    // Zero, negative and NaN lengths fall back to 0.02, fifty steps per second, so the step stays
    // positive.
    void SetFixedDeltaTime(float s) { fixedDeltaTime_ = s > 0 ? s : 0.02f; }
    double fixedTime() const { return fixedTime_; }
    double realtimeSinceStartup() const { return realtime_; }
    double timeSinceLevelLoad() const { return time_ - levelLoadTime_; }
    uint64_t frameCount() const { return frameCount_; }
    float timeScale() const { return timeScale_; }
    // A negative scale becomes 0: game time can stand still but not run backwards.
    void SetTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
    bool paused() const { return paused_; }
    void SetPaused(bool p) { paused_ = p; }
    bool inFixedStep() const { return inFixedStep_; }

    // Seconds since the Unix epoch, UTC.
    static double UtcNow();
    // "YYYY-MM-DD HH:MM:SS" in UTC.
    static std::string UtcNowText();

private:
    friend class World;
    friend void detail_OnRoutineSuspend(RoutineState&, WaitKind, double);
    double time_ = 0;
    float deltaTime_ = 0;
    float unscaledDelta_ = 0;
    float fixedDeltaTime_ = 0.02f;
    double fixedTime_ = 0;
    double realtime_ = 0;
    double levelLoadTime_ = 0;
    uint64_t frameCount_ = 0;
    float timeScale_ = 1;
    bool paused_ = false;
    bool inFixedStep_ = false;
    double accumulator_ = 0;
};

}  // namespace vantor
