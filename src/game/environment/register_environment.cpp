/*
 * Calls TypeOf once for each component kind of the environment folder; a new kind needs its own
 * line here to be included.
 */
#include "game/environment/interactive.h"
#include "game/environment/shadow_setting.h"
#include "game/environment/time_of_day.h"
#include "game/register.h"

namespace vantor::game {

void RegisterEnvironmentTypes() {
    TypeOf<DayNightCycle>();
    TypeOf<EnvironmentManager>();
    TypeOf<DoorFrame>();
    TypeOf<ObjectTrigger>();
    TypeOf<DoorOpener>();
    TypeOf<DoorSwing>();
    TypeOf<Rotation>();
    TypeOf<FadeComponent>();
    TypeOf<ShadowSetting>();
}

}  // namespace vantor::game
