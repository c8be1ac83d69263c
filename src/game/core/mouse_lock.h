#pragma once
// Pointer lock for first-person play: locking also hides the pointer, freeing shows it.

namespace vantor::game {

class MouseLock {
public:
    MouseLock() = delete;
    static bool MouseLocked();
    static void SetMouseLocked(bool locked);
};

}  // namespace vantor::game
