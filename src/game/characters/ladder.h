#pragma once
#include "engine/component.h"

namespace vantor::physics {
class Collider;
}

namespace vantor::game {

// A climbable volume: on a trigger collider, it lifts a first-person character standing in it
// by its forward input (back input climbs down), every physics step.
class Ladder : public Component {
    VANTOR_COMPONENT(Ladder, Component)
public:
    void OnTriggerStay(physics::Collider* other);

    static void Reflect(Reflector<Ladder>& r);
};

}  // namespace vantor::game
