#pragma once
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"

namespace vantor {
class SceneObject;
class Transform;
}  // namespace vantor

namespace vantor::game {

class CharacterSystem;
class FPSCamera;

// The owner sees through the first-person camera without its own body in the way; everybody
// else sees the body and no first-person parts.
class PlayerView : public Component {
    VANTOR_COMPONENT(PlayerView, Component)
public:
    Ref<FPSCamera> FPScamera;                   // found among the children when not set
    std::vector<Ref<SceneObject>> PlayerObjects;  // the body shown to others, hidden from the owner
    Ref<CharacterSystem> character;

    void Awake() override;
    void Start() override;
    void LateUpdate() override;

    // Applies the view for this peer (every frame, after all frame updates).
    void SetActive();
    // `trans` and its direct children become active when `hide` is true, inactive when false.
    void Hide(Transform& trans, bool hide);

    // The character belongs to this device's player: its owner's view.
    bool OwnersView() const;

    static void Reflect(Reflector<PlayerView>& r);

private:
    int shown_ = -1;  // body last shown (1) or hidden (0); -1 before the first pass
};

}  // namespace vantor::game
