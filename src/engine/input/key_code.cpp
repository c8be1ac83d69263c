/*
 * Translates between key names and KeyCode values in both directions. Letters, digits, function
 * keys and keypad digits are computed as offsets from the first code of their group, which needs
 * each group to be consecutive in KeyCode. The other keys come from one table that both functions
 * search, so a key added there works both ways.
 */
#include "engine/input/key_code.h"

#include <array>
#include <utility>

#include "engine/text.h"

namespace vantor {

namespace {
struct NamedKey {
    const char* name;
    KeyCode key;
};
// Names must be lower case, as the lookup lowers its input first. Where a key has two names, the
// earlier entry wins in KeyName: 'enter' is accepted, but Return reads back as 'return'.
constexpr std::array kNamed{
    NamedKey{"backspace", KeyCode::Backspace},   NamedKey{"tab", KeyCode::Tab},
    NamedKey{"return", KeyCode::Return},         NamedKey{"enter", KeyCode::Return},
    NamedKey{"escape", KeyCode::Escape},         NamedKey{"space", KeyCode::Space},
    NamedKey{"delete", KeyCode::Delete},         NamedKey{"up", KeyCode::UpArrow},
    NamedKey{"down", KeyCode::DownArrow},        NamedKey{"right", KeyCode::RightArrow},
    NamedKey{"left", KeyCode::LeftArrow},        NamedKey{"insert", KeyCode::Insert},
    NamedKey{"home", KeyCode::Home},             NamedKey{"end", KeyCode::End},
    NamedKey{"page up", KeyCode::PageUp},        NamedKey{"page down", KeyCode::PageDown},
    NamedKey{"right shift", KeyCode::RightShift}, NamedKey{"left shift", KeyCode::LeftShift},
    NamedKey{"right ctrl", KeyCode::RightControl}, NamedKey{"left ctrl", KeyCode::LeftControl},
    NamedKey{"right alt", KeyCode::RightAlt},    NamedKey{"left alt", KeyCode::LeftAlt},
    NamedKey{"mouse 0", KeyCode::Mouse0},        NamedKey{"mouse 1", KeyCode::Mouse1},
    NamedKey{"mouse 2", KeyCode::Mouse2},        NamedKey{"mouse 3", KeyCode::Mouse3},
    NamedKey{"mouse 4", KeyCode::Mouse4},        NamedKey{"enter [keypad]", KeyCode::KeypadEnter},
    NamedKey{"-", KeyCode::Minus},               NamedKey{"=", KeyCode::Equals},
    NamedKey{",", KeyCode::Comma},               NamedKey{".", KeyCode::Period},
    NamedKey{"/", KeyCode::Slash},               NamedKey{";", KeyCode::Semicolon},
    NamedKey{"'", KeyCode::Quote},               NamedKey{"[", KeyCode::LeftBracket},
    NamedKey{"]", KeyCode::RightBracket},        NamedKey{"\\", KeyCode::Backslash},
    NamedKey{"`", KeyCode::BackQuote},
};
}  // namespace

KeyCode KeyCodeFromName(std::string_view name) {
    std::string n = ToLower(Trim(name));
    // 'c' becomes A + 2 and '7' becomes Alpha0 + 7; other single characters such as '-' fall
    // through to the table.
    if (n.size() == 1) {
        char c = n[0];
        if (c >= 'a' && c <= 'z') return KeyCode(int(KeyCode::A) + (c - 'a'));
        if (c >= '0' && c <= '9') return KeyCode(int(KeyCode::Alpha0) + (c - '0'));
    }
    if (n.size() >= 2 && n[0] == 'f') {
        int f = 0;
        // 'f5' becomes F1 + 4. A number outside 1 to 12, as in 'f13', falls through and ends as
        // None.
        if (ParseInt(std::string_view(n).substr(1), f) && f >= 1 && f <= 12) return KeyCode(int(KeyCode::F1) + f - 1);
    }
    // Exactly three characters: '[7]' is a keypad digit, while '[' and 'enter [keypad]' are left
    // to the table.
    if (n.size() == 3 && n[0] == '[' && n[2] == ']' && n[1] >= '0' && n[1] <= '9')
        return KeyCode(int(KeyCode::Keypad0) + (n[1] - '0'));
    for (const auto& k : kNamed)
        if (n == k.name) return k.key;
    return KeyCode::None;
}

std::string KeyName(KeyCode key) {
    int v = int(key);
    if (key >= KeyCode::A && key <= KeyCode::Z) return std::string(1, char('a' + (v - int(KeyCode::A))));
    if (key >= KeyCode::Alpha0 && key <= KeyCode::Alpha9) return std::string(1, char('0' + (v - int(KeyCode::Alpha0))));
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on literal + string here.
    if (key >= KeyCode::F1 && key <= KeyCode::F12) {
        std::string name(1, 'f');
        name.append(std::to_string(v - int(KeyCode::F1) + 1));
        return name;
    }
    if (key >= KeyCode::Keypad0 && key <= KeyCode::Keypad9) {
        std::string name(1, '[');
        name.push_back(char('0' + (v - int(KeyCode::Keypad0))));
        name.push_back(']');
        return name;
    }
    for (const auto& k : kNamed)
        if (k.key == key) return k.name;
    // Reading 'none' back gives KeyCode::None, since no table entry has that name.
    return "none";
}

}  // namespace vantor
