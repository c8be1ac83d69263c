#pragma once
// Styles and skins of the immediate GUI. Skins are assets (assets/gui/<name>.json):
//   {"fontSize": 14,
//    "label":  {"fontSize": 14, "alignment": "UpperLeft", "textColor": [1,1,1,1], "wordWrap": true},
//    "button": {"background": "#404040", "hover": "#505050", "active": "#303030", "alignment": "MiddleCenter"},
//    "box": {...}, "textField": {...}}
// Colours are [r,g,b(,a)] in 0..1 or any text ParseColor reads ("#FF9900", "yellow").
#include <memory>
#include <string>
#include <string_view>

#include "engine/math.h"
#include "engine/reflect.h"

namespace vantor {

class World;

// x, y, width, height in pixels from the top left.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    constexpr Rect() = default;
    constexpr Rect(float x_, float y_, float w_, float h_) : x(x_), y(y_), width(w_), height(h_) {}
    float xMax() const { return x + width; }
    float yMax() const { return y + height; }
    Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
    bool Contains(Vec2 p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class TextAnchor : uint8_t {
    UpperLeft, UpperCenter, UpperRight,
    MiddleLeft, MiddleCenter, MiddleRight,
    LowerLeft, LowerCenter, LowerRight,
};
bool ParseTextAnchor(std::string_view name, TextAnchor& out);

struct GuiStyle {
    int fontSize = 0;  // 0: the skin's
    TextAnchor alignment = TextAnchor::UpperLeft;
    Color textColor{1, 1, 1, 1};
    Color background{0, 0, 0, 0};
    Color hover{0, 0, 0, 0};   // background under the pointer (buttons, fields)
    Color active{0, 0, 0, 0};  // background while pressed or edited
    Color border{0, 0, 0, 0};
    float padding = 2;
    bool wordWrap = false;
    bool richText = true;
};

struct GuiSkin {
    std::string name;
    int fontSize = 14;
    GuiStyle label, button, box, textField, scrollView;

    static GuiSkin Default();
    // Throws std::runtime_error naming `origin` and the key on a bad file.
    static GuiSkin Parse(std::string_view jsonText, const std::string& origin);
};

// The world's skins by asset path ("gui/hud" or "gui/hud.json"); null (and one log line) when
// the file is missing or bad. The same object is handed out every time, so changes to it stay.
std::shared_ptr<GuiSkin> LoadSkin(World& world, const AssetRef& ref);

}  // namespace vantor
