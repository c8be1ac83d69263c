#pragma once
#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"

namespace vantor {
class AudioListener;
class SceneObject;
}  // namespace vantor

namespace vantor::game {

// The scene's spectator camera: watches the local player's dead body from above and behind.
// The player manager switches it on while the character is dead and off while it lives.
class SpectreCamera : public Component {
    VANTOR_COMPONENT(SpectreCamera, Component)
public:
    Vec3 LookAtPosition{0, 0, 0};
    Vec3 PositionOffset{0, 2, 3};
    Ref<SceneObject> LookAtObject;
    bool useragdoll = false;
    bool lookAtSomething = false;
    Ref<AudioListener> audioList;

    void Start() override;
    void Update() override;

    // Switches the camera and its audio listener.
    void Active(bool active);
    void LookingAt(const Vec3& position) { LookAtPosition = position; }
    void LookingAtObject(SceneObject* obj);

    static void Reflect(Reflector<SpectreCamera>& r);
};

}  // namespace vantor::game
