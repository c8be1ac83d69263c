#pragma once
#include "engine/component.h"

namespace vantor::game {

// Marks a spawn point: the world position of its scene object.
class PlayerSpawner : public Component {
    VANTOR_COMPONENT(PlayerSpawner, Component)
};

}  // namespace vantor::game
