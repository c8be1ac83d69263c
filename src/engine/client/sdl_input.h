#pragma once
// The window's keyboard and mouse as an InputSource. Polling pumps the SDL event queue.
#include <SDL.h>

#include "engine/input/input.h"

namespace vantor {

KeyCode KeyFromSdl(SDL_Keycode sym);

class SdlInputSource : public InputSource {
public:
    explicit SdlInputSource(SDL_Window* window) : window_(window) {}
    void Poll(InputPoll& out) override;
    void SetPointerLocked(bool locked) override;
    void SetPointerVisible(bool visible) override;

private:
    SDL_Window* window_;
    bool locked_ = false;
};

}  // namespace vantor
