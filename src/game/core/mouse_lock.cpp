#include "game/core/mouse_lock.h"

#include "engine/world.h"

namespace vantor::game {

namespace {
struct MouseLockState {
    bool locked = false;
    std::function<void(bool)> handler;
};
MouseLockState& State() {
    if (World* w = World::Current()) return w->Statics<MouseLockState>();
    thread_local MouseLockState detached;
    return detached;
}
}  // namespace

bool MouseLock::MouseLocked() { return State().locked; }

void MouseLock::SetMouseLocked(bool locked) {
    auto& s = State();
    s.locked = locked;
    if (s.handler) s.handler(locked);
}

void MouseLock::SetPlatformHandler(std::function<void(bool)> handler) { State().handler = std::move(handler); }

}  // namespace vantor::game
