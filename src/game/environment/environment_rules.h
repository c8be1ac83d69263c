#pragma once
// The environment's rules without a world: the day's step, the door's cool-down, the presence
// of an interacting character and the fade's step.
#include <cstdint>

namespace vantor::game::environment {

struct DayClock {
    float Timer = 0;      // time of day, 0..1
    float fade = 0;       // step target (stepped mode)
    double timeTemp = 0;  // game-clock time of the last step (stepped mode)
};

struct DaySettings {
    float TimePerDay = 2;
    float MaxFade = 20;
    bool FadeOnTime = true;
    bool Freeze = false;
};

// One frame of the day at game-clock time `now` after a frame of `dt` seconds.
void StepDay(DayClock& day, const DaySettings& s, double now, float dt);

// A toggle is due only strictly after the cool-down, and only with the door's own key.
bool DoorMayToggle(bool keyMatches, double now, double lastToggle, float cooldown);

// The interacting character still counts as present at distance `d`.
inline bool Present(float d, float limit) { return d <= limit; }

// One frame of the fade: `alpha` toward `target` by `delay` × dt (the factor clamped to 0..1).
float FadeStep(float alpha, float target, float delay, float dt);

}  // namespace vantor::game::environment
