#pragma once
#include <vector>

#include "game/core/level_preset.h"
#include "engine/scene_object.h"
#include "net/network_component.h"

namespace vantor::game {

// The playable levels, for the level chooser.
class LevelManager : public NetworkComponent {
    VANTOR_COMPONENT(LevelManager, NetworkComponent)
public:
    std::vector<LevelPreset> LevelPresets;

    static void Reflect(Reflector<LevelManager>& r) { r.field("LevelPresets", &LevelManager::LevelPresets); }
};

}  // namespace vantor::game
