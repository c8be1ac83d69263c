#include "game/characters/fps_input_controller.h"

#include "engine/input/input.h"
#include "engine/scene_object.h"
#include "game/characters/fps_controller.h"
#include "game/core/mouse_lock.h"

namespace vantor::game {

void FPSInputController::OnStartLocalPlayer() {
    // Only this device's own character takes the pointer: another player's joining must not
    // lock it under an open menu.
    if (!lockedOnce_) MouseLock::SetMouseLocked(true);
    lockedOnce_ = true;
}

void FPSInputController::Update() {
    if (!isLocalPlayer()) return;
    if (!lockedOnce_) OnStartLocalPlayer();
    if (!fpsControl) fpsControl.Reset(object().GetComponent<FPSController>());
    FPSController* c = fpsControl.get();
    if (!c) return;
    if (PlayerControlsHeld(world())) {
        // Every key is text or menu now: stand still, and let go of what was held before.
        c->MoveCommand(Vec3(0.0f), false);
        c->Trigger1(false);
        c->Trigger2(false);
        c->Checking();
        return;
    }
    InputState& in = Input::Of(world());
    c->MoveCommand(Vec3(in.axis("Horizontal"), 0.0f, in.axis("Vertical")), in.button("Jump"));
    const bool interact = in.buttonDown("Interact");
    if (interact) c->OutVehicle();
    if (in.button("Boost")) c->Boost(kBoost);
    if (MouseLock::MouseLocked()) {
        c->Aim(Vec2(in.axis("Mouse X"), in.axis("Mouse Y")));
        c->Trigger1(in.button("Fire1"));
        c->Trigger2(in.buttonDown("Fire2"));
    }
    if (interact) c->Interactive();
    if (in.buttonDown("Reload")) c->Reload();
    c->Checking();
}

}  // namespace vantor::game
