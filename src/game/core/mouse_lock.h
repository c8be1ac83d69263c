#pragma once
// Pointer lock for first-person play: locking also hides the pointer, freeing shows it.

namespace vantor {
class World;
}

namespace vantor::game {

// Keys typed into a text field (chat, a name) are text, not game commands.
bool TypingInTextField(World& world);

// The in-game menu holds the game on this device: while it is open the own character neither
// moves nor fires (the world goes on around it).
void SetMenuHoldsPlay(World& world, bool held);
bool MenuHoldsPlay(World& world);
// Keys go to a text field or to the menu, not to the character.
bool PlayerControlsHeld(World& world);

class MouseLock {
public:
    MouseLock() = delete;
    static bool MouseLocked();
    static void SetMouseLocked(bool locked);
};

}  // namespace vantor::game
