#pragma once
// What first-person control drives in parts that other folders build: the character's look
// requests, the vehicle seat link and the item held in the hands. Those classes implement
// these interfaces; until one does, the call is skipped and noted once in the debug log.
#include <string_view>

#include "engine/math.h"

namespace vantor {
class World;
}

namespace vantor::game {

// The character's requests along the view (interaction and the look-at check). The
// character, or another component on its scene object, implements it.
class CharacterLookRequests {
public:
    virtual ~CharacterLookRequests() = default;
    virtual void Interactive(const Vec3& origin, const Vec3& direction) = 0;
    virtual void Checking(const Vec3& origin, const Vec3& direction) = 0;
};

// The character's seat link (the component of kind "CharacterDriver").
class SeatDriver {
public:
    virtual ~SeatDriver() = default;
    // Sitting in a seat (its DrivingSeat is set).
    virtual bool IsSeated() const = 0;
    virtual void Drive(const Vec2& axis, bool jump) = 0;
    virtual void OutVehicle() = 0;
};

// The first-person item in the hands (the component of kind "FPSItemEquipment"). An item that
// does not implement it is reached by the same names as messages.
class HeldItemControls {
public:
    virtual ~HeldItemControls() = default;
    virtual void Trigger() = 0;
    virtual void OnTriggerRelease() = 0;
    virtual void Trigger2() = 0;
    virtual void OnTrigger2Release() = 0;
    virtual void Reload() = 0;
};

// Writes "<what> is not there yet" at debug level, once per world and `what`.
void NoteMissingOnce(World& world, std::string_view what);

}  // namespace vantor::game
