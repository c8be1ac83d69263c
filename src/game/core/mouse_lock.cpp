/*
 * Keeps the pointer lock and the menu's hold on play as per-world state, and answers whether keys
 * currently belong to a text field or the menu instead of the character.
 */
#include "game/core/mouse_lock.h"

#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/ui/ui.h"
#include "engine/world.h"

namespace vantor::game {

namespace {
struct MouseLockState {
    bool locked = false;
};
// With no current world the flag lives in a per-thread fallback, so callers get a valid reference
// either way; the two states are never merged.
MouseLockState& State() {
    if (World* w = World::Current()) return w->Statics<MouseLockState>();
    thread_local MouseLockState detached;
    return detached;
}
}  // namespace

bool TypingInTextField(World& world) {
    return UiEvents::focusedField(world) != nullptr || !Gui::GetNameOfFocusedControl().empty();
}

namespace {
struct MenuHold {
    bool held = false;
};
}  // namespace

void SetMenuHoldsPlay(World& world, bool held) { world.Statics<MenuHold>().held = held; }
bool MenuHoldsPlay(World& world) { return world.Statics<MenuHold>().held; }
bool PlayerControlsHeld(World& world) { return TypingInTextField(world) || MenuHoldsPlay(world); }

bool MouseLock::MouseLocked() { return State().locked; }

void MouseLock::SetMouseLocked(bool locked) {
    State().locked = locked;
    Input::SetPointerLocked(locked);
    Input::SetPointerVisible(!locked);
}

}  // namespace vantor::game
