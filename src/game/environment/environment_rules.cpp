/*
 * Computes day steps, door permission and fade steps from the values passed in; the only state
 * changed is the caller's DayClock.
 */
#include "game/environment/environment_rules.h"

#include <algorithm>

namespace vantor::game::environment {

void StepDay(DayClock& day, const DaySettings& s, double now, float dt) {
    if (s.Freeze) return;
    if (!s.FadeOnTime) {
        // Passes 1 by up to one frame's step before it wraps on the next frame.
        if (day.Timer <= 1.0f) day.Timer += dt / s.TimePerDay;
        else day.Timer = 0;
        return;
    }
    // With the default settings a step falls due every 2 / 20 = 0.1 s and adds 0.05 to fade.
    if (now >= day.timeTemp + double(s.TimePerDay / s.MaxFade)) {
        day.timeTemp = now;
        day.fade += 1.0f / s.MaxFade;
    }
    if (day.fade > 1.0f) {
        day.fade = 0;
        day.Timer = 0;
    }
    day.Timer += (day.fade - day.Timer) / 10.0f;
}

bool DoorMayToggle(bool keyMatches, double now, double lastToggle, float cooldown) {
    return keyMatches && now > lastToggle + double(cooldown);
}

float FadeStep(float alpha, float target, float delay, float dt) {
    // The clamp stops a long frame from overshooting: delay 1 and dt 3 give 1, landing on target.
    const float t = std::clamp(delay * dt, 0.0f, 1.0f);
    return alpha + (target - alpha) * t;
}

}  // namespace vantor::game::environment
