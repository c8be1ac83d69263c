#pragma once
#include "engine/ref.h"
#include "net/network_component.h"

namespace vantor::game {

class FPSController;

// Reads the local player's input each frame and hands it to the first-person controller.
// Look and triggers wait while the pointer is free (a menu is open); walking, jumping,
// interaction, reload and the look-at check go on.
//
// Inputs by name (assets/input/bindings.json): the axes "Horizontal", "Vertical", "Mouse X",
// "Mouse Y" and the buttons "Jump", "Fire1", "Fire2" (aim), "Interact", "Boost", "Reload".
class FPSInputController : public NetworkComponent {
    VANTOR_COMPONENT(FPSInputController, NetworkComponent)
public:
    static constexpr float kBoost = 1.4f;

    Ref<FPSController> fpsControl;

    void Update() override;
    void OnStartLocalPlayer() override;

    static void Reflect(Reflector<FPSInputController>&) {}

private:
    bool lockedOnce_ = false;
};

}  // namespace vantor::game
