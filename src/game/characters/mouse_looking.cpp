/*
 * Turns an object with the mouse. Start stores the resting local rotation, and each Update
 * rebuilds the rotation from it with yaw and pitch angles that look::EaseLook moves on from the
 * mouse axes plus optional noise. Holdbreath and Stun only set a value; Update then eases the
 * breath factor and lets the stun pitch fade.
 */
#include "game/characters/mouse_looking.h"

#include <cmath>

#include "engine/input/input.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/look_rules.h"
#include "physics/rigidbody.h"

namespace vantor::game {

void MouseLooking::Reflect(Reflector<MouseLooking>& r) {
    r.field("sensitivityX", &MouseLooking::sensitivityX);
    r.field("sensitivityY", &MouseLooking::sensitivityY);
    r.field("minimumX", &MouseLooking::minimumX);
    r.field("maximumX", &MouseLooking::maximumX);
    r.field("minimumY", &MouseLooking::minimumY);
    r.field("maximumY", &MouseLooking::maximumY);
    r.field("delayMouse", &MouseLooking::delayMouse);
    r.field("noiseX", &MouseLooking::noiseX);
    r.field("noiseY", &MouseLooking::noiseY);
    r.field("Noise", &MouseLooking::Noise);
    r.message("Holdbreath", &MouseLooking::Holdbreath);
    r.message("Stun", &MouseLooking::Stun);
}

void MouseLooking::Start() {
    // Physics must not turn the body, since Update sets the rotation itself.
    if (auto* body = object().GetComponent<physics::Rigidbody>()) body->SetFreezeRotation(true);
    originalRotation = transform().localRotation();
}

void MouseLooking::Update() {
    sensitivityY = sensitivityX;
    // The kick loses a twentieth per frame, not per second: Stun(20) is applied as 19, then 18.05.
    stunY -= stunY / 20.0f;
    if (Noise) {
        const double now = world().clock().time();
        const float r1 = static_cast<float>(world().random().Range(-10, 10));
        const float r2 = static_cast<float>(world().random().Range(-10, 10));
        // Noise covers a hundredth of the gap to a random target each frame, so it drifts instead
        // of jumping. With noiseX at 0.1 the target stays within 0.1 * 10 / 5 = 0.2.
        noisedeltaX += (noiseX * static_cast<float>(std::cos(now)) * r1 / 5.0f - noisedeltaX) / 100.0f;
        noisedeltaY += (noiseY * static_cast<float>(std::sin(now)) * r2 / 5.0f - noisedeltaY) / 100.0f;
    } else {
        noisedeltaX = noisedeltaY = 0.0f;
    }
    InputState& in = Input::Of(world());
    look::Angles a{rotationX, rotationY, rotationXtemp, rotationYtemp};
    look::EaseLook(a,
                   Vec2(in.axis("Mouse X") * sensitivityX + noisedeltaX * breathHolderVal,
                        in.axis("Mouse Y") * sensitivityY + noisedeltaY * breathHolderVal),
                   delayMouse, look::Limits{minimumX, maximumX, minimumY, maximumY});
    rotationX = a.rotationX;
    rotationY = a.rotationY;
    rotationXtemp = a.rotationXtemp;
    rotationYtemp = a.rotationYtemp;
    // The kick is added only to the applied pitch, never to rotationY, so the aim returns to where
    // it was once the kick fades.
    transform().SetLocalRotation(originalRotation * look::Yaw(rotationX) * look::Pitch(rotationY + stunY));
    // This factor scales the noise alone, not the mouse: with a target of 0 it goes 1, 0.9, 0.81.
    breathHolderVal += (breathHolderValtarget - breathHolderVal) / 10.0f;
}

}  // namespace vantor::game
