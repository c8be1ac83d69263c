#pragma once
// Physical keys and pointer buttons. Values stay below 512 so they index key tables directly.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

enum class KeyCode : uint16_t {
    None = 0,
    Backspace = 8,
    Tab = 9,
    Return = 13,
    Escape = 27,
    Space = 32,
    Quote = 39,
    Comma = 44,
    Minus = 45,
    Period = 46,
    Slash = 47,
    Alpha0 = 48, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
    Semicolon = 59,
    Equals = 61,
    LeftBracket = 91,
    Backslash = 92,
    RightBracket = 93,
    BackQuote = 96,
    A = 97, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Delete = 127,
    Keypad0 = 256, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadEnter = 271,
    UpArrow = 273, DownArrow, RightArrow, LeftArrow,
    Insert = 277, Home, End, PageUp, PageDown,
    F1 = 282, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    RightShift = 303, LeftShift, RightControl, LeftControl, RightAlt, LeftAlt,
    Mouse0 = 323, Mouse1, Mouse2, Mouse3, Mouse4,
};

inline constexpr int kKeyCodeCount = 512;

// Names used in bindings files: "a", "7", "space", "left shift", "mouse 0", "f1", "up", ...
KeyCode KeyCodeFromName(std::string_view name);
std::string KeyName(KeyCode key);

inline KeyCode MouseButtonKey(int button) {
    return button >= 0 && button <= 4 ? KeyCode(int(KeyCode::Mouse0) + button) : KeyCode::None;
}

}  // namespace vantor
