/*
 * Describes one level as reflected data: texts and an icon to show, and the scene to load. The
 * main menu matches SceneName against its chosen start scene and shows LevelName.
 */
#pragma once
#include <string>

#include "engine/reflect.h"

namespace vantor::game {

// One playable level.
struct LevelPreset {
    VANTOR_RECORD(LevelPreset)
    std::string LevelName;
    std::string Detail;
    std::string SceneName;
    AssetRef Icon;

    static void Reflect(Reflector<LevelPreset>& r) {
        r.field("LevelName", &LevelPreset::LevelName);
        r.field("Detail", &LevelPreset::Detail);
        r.field("SceneName", &LevelPreset::SceneName);
        r.field("Icon", &LevelPreset::Icon);
    }
};

}  // namespace vantor::game
