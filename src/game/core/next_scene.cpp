#include "game/core/next_scene.h"

#include "engine/input/input.h"
#include "engine/world.h"

namespace vantor::game {

void NextScene::Start() {
    due_ = world().clock().time() + double(Delay);
    if (Delay <= 0) Forward();
}

void NextScene::Update() {
    if (done_) return;
    bool skip = false;
    for (const InputEvent& e : Input::Of(world()).events())
        skip |= e.type == InputEvent::Type::KeyDown || e.type == InputEvent::Type::PointerDown;
    if (skip || world().clock().time() >= due_) Forward();
}

void NextScene::Forward() {
    if (done_) return;
    done_ = true;
    // Deferred to the engine's safe point: loading replaces the scene this component lives in.
    world().LoadScene(SceneName);
}

}  // namespace vantor::game
