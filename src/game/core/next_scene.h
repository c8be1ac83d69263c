#pragma once
#include <string>

#include "engine/component.h"

namespace vantor::game {

// Forwards to another scene on its first frame (the splash scene carries one).
class NextScene : public Component {
    VANTOR_COMPONENT(NextScene, Component)
public:
    std::string SceneName = "mainmenu";

    void Start() override;

    static void Reflect(Reflector<NextScene>& r) { r.field("SceneName", &NextScene::SceneName); }
};

}  // namespace vantor::game
