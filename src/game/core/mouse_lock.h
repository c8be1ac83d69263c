#pragma once
// Pointer lock for first-person play: locking also hides the pointer, freeing shows it.

namespace vantor {
class World;
}

namespace vantor::game {

// Keys typed into a text field (chat, a name) are text, not game commands.
bool TypingInTextField(World& world);

class MouseLock {
public:
    MouseLock() = delete;
    static bool MouseLocked();
    static void SetMouseLocked(bool locked);
};

}  // namespace vantor::game
