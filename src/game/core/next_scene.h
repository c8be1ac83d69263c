#pragma once
#include <string>

#include "engine/component.h"

namespace vantor::game {

// Forwards to another scene on its first frame (the splash scene carries one), or after `Delay`
// seconds; a key press or a click skips the wait.
class NextScene : public Component {
    VANTOR_COMPONENT(NextScene, Component)
public:
    std::string SceneName = "mainmenu";
    float Delay = 0.0f;

    void Start() override;
    void Update() override;

    static void Reflect(Reflector<NextScene>& r) {
        r.field("SceneName", &NextScene::SceneName);
        r.field("Delay", &NextScene::Delay);
    }

private:
    void Forward();
    double due_ = 0;
    bool done_ = false;
};

}  // namespace vantor::game
