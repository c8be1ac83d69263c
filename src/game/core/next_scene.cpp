#include "game/core/next_scene.h"

#include "engine/world.h"

namespace vantor::game {

void NextScene::Start() {
    // Deferred to the engine's safe point: loading replaces the scene this component lives in.
    world().LoadScene(SceneName);
}

}  // namespace vantor::game
