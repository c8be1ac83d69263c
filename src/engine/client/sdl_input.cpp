/*
 * Translates SDL keyboard, mouse and window events into the engine's input types. Poll drains the
 * SDL queue, turning key, text and pointer events into InputEvents in arrival order, while quit
 * and resize go straight into fields of the InputPoll. KeyFromSdl and ButtonIndex do the code
 * mapping, and events they can't map are dropped.
 */
#include "engine/client/sdl_input.h"

namespace vantor {

KeyCode KeyFromSdl(SDL_Keycode sym) {
    // Printable keys share their ASCII codes.
    if ((sym >= 'a' && sym <= 'z') || (sym >= '0' && sym <= '9')) return KeyCode(sym);
    switch (sym) {
    case SDLK_BACKSPACE: return KeyCode::Backspace;
    case SDLK_TAB: return KeyCode::Tab;
    case SDLK_RETURN: return KeyCode::Return;
    case SDLK_ESCAPE: return KeyCode::Escape;
    case SDLK_SPACE: return KeyCode::Space;
    case SDLK_QUOTE: return KeyCode::Quote;
    case SDLK_COMMA: return KeyCode::Comma;
    case SDLK_MINUS: return KeyCode::Minus;
    case SDLK_PERIOD: return KeyCode::Period;
    case SDLK_SLASH: return KeyCode::Slash;
    case SDLK_SEMICOLON: return KeyCode::Semicolon;
    case SDLK_EQUALS: return KeyCode::Equals;
    case SDLK_LEFTBRACKET: return KeyCode::LeftBracket;
    case SDLK_BACKSLASH: return KeyCode::Backslash;
    case SDLK_RIGHTBRACKET: return KeyCode::RightBracket;
    case SDLK_BACKQUOTE: return KeyCode::BackQuote;
    case SDLK_DELETE: return KeyCode::Delete;
    case SDLK_UP: return KeyCode::UpArrow;
    case SDLK_DOWN: return KeyCode::DownArrow;
    case SDLK_RIGHT: return KeyCode::RightArrow;
    case SDLK_LEFT: return KeyCode::LeftArrow;
    case SDLK_INSERT: return KeyCode::Insert;
    case SDLK_HOME: return KeyCode::Home;
    case SDLK_END: return KeyCode::End;
    case SDLK_PAGEUP: return KeyCode::PageUp;
    case SDLK_PAGEDOWN: return KeyCode::PageDown;
    case SDLK_RSHIFT: return KeyCode::RightShift;
    case SDLK_LSHIFT: return KeyCode::LeftShift;
    case SDLK_RCTRL: return KeyCode::RightControl;
    case SDLK_LCTRL: return KeyCode::LeftControl;
    case SDLK_RALT: return KeyCode::RightAlt;
    case SDLK_LALT: return KeyCode::LeftAlt;
    case SDLK_KP_ENTER: return KeyCode::KeypadEnter;
    default: break;
    }
    // These ranges are consecutive in SDL, and KeyCode must keep the same order: F3 is SDLK_F1 + 2
    // and becomes KeyCode::F1 + 2.
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return KeyCode(int(KeyCode::F1) + (sym - SDLK_F1));
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) return KeyCode(int(KeyCode::Keypad1) + (sym - SDLK_KP_1));
    // SDL places keypad 0 after keypad 9, so it can't join the range above.
    if (sym == SDLK_KP_0) return KeyCode::Keypad0;
    return KeyCode::None;
}

namespace {
// SDL numbers the middle button before the right one, while the engine puts right at 1 and middle
// at 2. Other buttons give -1, which Poll discards.
int ButtonIndex(uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
    }
}
}  // namespace

void SdlInputSource::Poll(InputPoll& out) {
    SDL_Event ev;
    // Inside the switch, continue fetches the next SDL event without queuing anything, while break
    // leads on to the push_back at the end.
    while (SDL_PollEvent(&ev)) {
        InputEvent e;
        switch (ev.type) {
        case SDL_QUIT:
            out.quitRequested = true;
            continue;
        case SDL_WINDOWEVENT:
            // Several resizes in one poll overwrite each other, so the last size wins.
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                out.displayWidth = ev.window.data1;
                out.displayHeight = ev.window.data2;
            }
            continue;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Auto-repeat is dropped, so holding a key gives one KeyDown until its KeyUp.
            if (ev.key.repeat) continue;
            e.type = ev.type == SDL_KEYDOWN ? InputEvent::Type::KeyDown : InputEvent::Type::KeyUp;
            e.key = KeyFromSdl(ev.key.keysym.sym);
            if (e.key == KeyCode::None) continue;
            break;
        case SDL_TEXTINPUT:
            // Typed characters come as UTF-8 text apart from key events, so layout, shift and
            // input methods are already applied.
            e.type = InputEvent::Type::Text;
            e.text = ev.text.text;
            break;
        case SDL_MOUSEMOTION:
            e.type = InputEvent::Type::PointerMove;
            e.position = {float(ev.motion.x), float(ev.motion.y)};
            // The relative motion is what remains useful while the pointer is locked, since the
            // cursor itself then stays put.
            e.delta = {float(ev.motion.xrel), float(ev.motion.yrel)};
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            e.type = ev.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Type::PointerDown : InputEvent::Type::PointerUp;
            e.button = ButtonIndex(ev.button.button);
            if (e.button < 0) continue;
            // The button also travels as a key code, beside its index.
            e.key = MouseButtonKey(e.button);
            e.position = {float(ev.button.x), float(ev.button.y)};
            break;
        case SDL_MOUSEWHEEL:
            e.type = InputEvent::Type::Wheel;
            e.delta = {float(ev.wheel.x), float(ev.wheel.y)};
            break;
        default:
            continue;
        }
        out.events.push_back(std::move(e));
    }
}

// Relative mode hides the cursor and reports motion without stopping at the window's edge. The
// grab is set or released along with it, and is skipped when there is no window.
void SdlInputSource::SetPointerLocked(bool locked) {
    locked_ = locked;
    SDL_SetRelativeMouseMode(locked ? SDL_TRUE : SDL_FALSE);
    if (locked && window_) SDL_SetWindowGrab(window_, SDL_TRUE);
    if (!locked && window_) SDL_SetWindowGrab(window_, SDL_FALSE);
}

void SdlInputSource::SetPointerVisible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

}  // namespace vantor
