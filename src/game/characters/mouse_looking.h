#pragma once
#include "engine/component.h"
#include "engine/math.h"

namespace vantor::game {

// A template camera that turns with the mouse, with optional breathing noise (held back by
// Holdbreath) and a stun kick on the pitch. Reads the mouse axes whatever the pointer lock.
class MouseLooking : public Component {
    VANTOR_COMPONENT(MouseLooking, Component)
public:
    float sensitivityX = 15.0f;
    float sensitivityY = 15.0f;
    float minimumX = -360.0f;
    float maximumX = 360.0f;
    float minimumY = -60.0f;
    float maximumY = 60.0f;
    float delayMouse = 3.0f;
    float noiseX = 0.1f;
    float noiseY = 0.1f;
    bool Noise = false;
    float rotationX = 0.0f;
    float rotationY = 0.0f;
    float rotationXtemp = 0.0f;
    float rotationYtemp = 0.0f;
    Quat originalRotation{1, 0, 0, 0};
    float noisedeltaX = 0.0f;
    float noisedeltaY = 0.0f;
    float stunY = 0.0f;
    float breathHolderValtarget = 1.0f;
    float breathHolderVal = 1.0f;

    void Start() override;
    void Update() override;

    void Holdbreath(float val) { breathHolderValtarget = val; }
    void Stun(float val) { stunY = val; }

    static void Reflect(Reflector<MouseLooking>& r);
};

}  // namespace vantor::game
