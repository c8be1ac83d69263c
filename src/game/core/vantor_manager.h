#pragma once
#include <string>

#include "engine/component.h"

namespace vantor::game {

// The boot component: fills the registry when its scene is created. Place it first in a scene
// so that it boots before the other components of that scene wake up.
class VantorManager : public Component {
    VANTOR_COMPONENT(VantorManager, Component)
public:
    std::string GameKeyVersion = "first_build";

    void Awake() override;

    static void Reflect(Reflector<VantorManager>& r) { r.field("GameKeyVersion", &VantorManager::GameKeyVersion); }
};

}  // namespace vantor::game
