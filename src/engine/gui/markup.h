#pragma once
// Colour markup in texts: <color=yellow>…</color>, <color='#FF9900'>…</color>, <b>, <i>, <size=N>.
// A tag without its closing tag (or with a value that is not a colour) is shown as text.
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"

namespace vantor {

struct TextRun {
    std::string text;
    Color color;
    bool bold = false;
    bool italic = false;
    int size = 0;  // 0: the style's size
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// Named colours ("red", "lime", "silver", ...) and hex forms "#RGB", "#RRGGBB", "#RRGGBBAA"
// (quotes around the value are allowed). False when the text is no colour.
bool ParseColor(std::string_view text, Color& out);

std::vector<TextRun> ParseMarkup(std::string_view text, const Color& base);
// The text without the tags that ParseMarkup would apply.
std::string StripMarkup(std::string_view text);

}  // namespace vantor
