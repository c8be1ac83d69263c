#pragma once
// Pointer lock for first-person play. The flag lives per world; the platform side (the windowed
// client) installs a handler that locks and hides the pointer.
#include <functional>

namespace vantor::game {

class MouseLock {
public:
    MouseLock() = delete;
    static bool MouseLocked();
    static void SetMouseLocked(bool locked);
    // Called with the new value on every write; none in headless worlds.
    static void SetPlatformHandler(std::function<void(bool)> handler);
};

}  // namespace vantor::game
