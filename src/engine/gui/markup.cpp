/*
 * Splits text with colour, bold, italic and size tags into runs of one style, and reads colour
 * names and hex codes. ParseMarkup hands a base style to the recursive Parse, which recognises a
 * tag with ReadTag, finds its partner with FindClose and calls itself on the text between them
 * with a changed copy of the style. Emit receives the pieces in reading order and joins neighbours
 * of equal style. A tag that cannot be read or paired is no error: it stays in the output as text.
 */
#include "engine/gui/markup.h"

#include <array>
#include <cctype>

#include "engine/text.h"

namespace vantor {

namespace {

struct NamedColor {
    const char* name;
    uint32_t rgba;
};
// Values are laid out as 0xRRGGBBAA, as FromRgba expects. Names must be lower case, because
// ParseColor lowers its input before comparing.
constexpr std::array kColors{
    NamedColor{"aqua", 0x00ffffff},      NamedColor{"black", 0x000000ff},   NamedColor{"blue", 0x0000ffff},
    NamedColor{"brown", 0xa52a2aff},     NamedColor{"cyan", 0x00ffffff},    NamedColor{"darkblue", 0x0000a0ff},
    NamedColor{"fuchsia", 0xff00ffff},   NamedColor{"green", 0x008000ff},   NamedColor{"grey", 0x808080ff},
    NamedColor{"gray", 0x808080ff},      NamedColor{"lightblue", 0xadd8e6ff}, NamedColor{"lime", 0x00ff00ff},
    NamedColor{"magenta", 0xff00ffff},   NamedColor{"maroon", 0x800000ff},  NamedColor{"navy", 0x000080ff},
    NamedColor{"olive", 0x808000ff},     NamedColor{"orange", 0xffa500ff},  NamedColor{"purple", 0x800080ff},
    NamedColor{"red", 0xff0000ff},       NamedColor{"silver", 0xc0c0c0ff},  NamedColor{"teal", 0x008080ff},
    NamedColor{"white", 0xffffffff},     NamedColor{"yellow", 0xffff00ff},
};

// Takes the bytes from the top down: 0xffa500ff gives r 1, g 165/255 (about 0.65), b 0 and a 1.
Color FromRgba(uint32_t v) {
    return Color(float((v >> 24) & 0xff) / 255.0f, float((v >> 16) & 0xff) / 255.0f, float((v >> 8) & 0xff) / 255.0f,
                 float(v & 0xff) / 255.0f);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strips one pair of matching quotes. The size test keeps a lone quote from counting as both ends.
// The result is a view into the caller's characters.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) return v.substr(1, v.size() - 2);
    return v;
}

struct Style {
    Color color;
    bool bold = false, italic = false;
    int size = 0;
};

struct Tag {
    std::string name;   // lower case
    std::string value;  // after '=' (unquoted); empty when none
    size_t end = 0;     // index just past '>'
    bool closing = false;
};

// Reads a tag starting at text[i] == '<'. False when it is not one of ours.
bool ReadTag(std::string_view text, size_t i, Tag& tag) {
    // The first '>' ends the tag, even one inside a quoted value.
    size_t close = text.find('>', i + 1);
    if (close == std::string_view::npos) return false;
    std::string_view body = text.substr(i + 1, close - i - 1);
    tag = {};
    if (!body.empty() && body[0] == '/') {
        tag.closing = true;
        body.remove_prefix(1);
    }
    size_t eq = body.find('=');
    // Without '=' eq is npos, and substr then takes the whole body as the name.
    std::string_view name = body.substr(0, eq);
    tag.name = ToLower(name);
    if (tag.name != "color" && tag.name != "b" && tag.name != "i" && tag.name != "size") return false;
    if (eq != std::string_view::npos) {
        // A closing tag may not carry a value, while opening color and size tags need one.
        if (tag.closing) return false;
        tag.value = std::string(Unquote(body.substr(eq + 1)));
    } else if (!tag.closing && (tag.name == "color" || tag.name == "size")) {
        return false;
    }
    tag.end = close + 1;
    return true;
}

// The index of the '<' of the tag closing the one that ends at `from`, or npos.
size_t FindClose(std::string_view text, size_t from, const std::string& name) {
    // Counts nested tags of the same name. In a bold span holding another bold span, the inner
    // opening raises depth to 1, the first closing tag lowers it to 0 and the second is returned.
    int depth = 0;
    for (size_t i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i + 1)) {
        Tag t;
        if (!ReadTag(text, i, t) || t.name != name) continue;
        if (!t.closing) {
            ++depth;
        } else if (depth == 0) {
            return i;
        } else {
            --depth;
        }
    }
    return std::string_view::npos;
}

// Joining equal neighbours keeps the run list short when a tag changes nothing, such as bold
// inside bold.
void Emit(std::vector<TextRun>& out, std::string_view text, const Style& s) {
    if (text.empty()) return;
    if (!out.empty() && out.back().color == s.color && out.back().bold == s.bold && out.back().italic == s.italic &&
        out.back().size == s.size) {
        out.back().text += text;
        return;
    }
    out.push_back(TextRun{std::string(text), s.color, s.bold, s.italic, s.size});
}

// i scans ahead while plainStart marks the first character not yet emitted. An unusable tag moves
// just i, so its characters stay in the pending plain text.
void Parse(std::string_view text, const Style& style, std::vector<TextRun>& out) {
    size_t plainStart = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        Tag tag;
        // A closing tag met here has no opening partner at this level, since paired ones are
        // jumped over below.
        if (!ReadTag(text, i, tag) || tag.closing) {
            ++i;
            continue;
        }
        // A copy, so the change ends with the tag and the outer style resumes after it.
        Style inner = style;
        bool ok = true;
        if (tag.name == "color") ok = ParseColor(tag.value, inner.color);
        else if (tag.name == "b") inner.bold = true;
        else if (tag.name == "i") inner.italic = true;
        else if (tag.name == "size") ok = ParseInt(tag.value, inner.size) && inner.size > 0 && inner.size <= 512;
        size_t close = ok ? FindClose(text, tag.end, tag.name) : std::string_view::npos;
        if (close == std::string_view::npos) {
            ++i;  // shown as text
            continue;
        }
        // The text before the tag must go out before the recursion, or the runs would be out of
        // order.
        Emit(out, text.substr(plainStart, i - plainStart), style);
        Parse(text.substr(tag.end, close - tag.end), inner, out);
        Tag closing;
        // FindClose has already read this tag successfully; reading it again yields the index just
        // past its '>'.
        ReadTag(text, close, closing);
        i = plainStart = closing.end;
    }
    Emit(out, text.substr(plainStart), style);
}

}  // namespace

// Writes out on success alone. Parse relies on the result to decide whether a color tag is applied
// or shown.
bool ParseColor(std::string_view text, Color& out) {
    // Needs a named variable: v is a view into this string and must not outlive it.
    const std::string trimmed = Trim(text);
    std::string_view v = Unquote(trimmed);
    if (v.empty()) return false;
    if (v[0] == '#') {
        v.remove_prefix(1);
        uint32_t value = 0;
        for (char c : v) {
            int d = HexDigit(c);
            if (d < 0) return false;
            // More than eight digits shift the first ones out of the 32 bits, which does no harm
            // because the length test below rejects them.
            value = value * 16 + uint32_t(d);
        }
        if (v.size() == 3) {
            uint32_t r = (value >> 8) & 0xf, g = (value >> 4) & 0xf, b = value & 0xf;
            // Times 17 doubles a hex digit: 0xf becomes 0xff and 0x8 becomes 0x88, so "#f80"
            // equals "#ff8800" with full alpha.
            value = (r * 17) << 24 | (g * 17) << 16 | (b * 17) << 8 | 0xff;
        } else if (v.size() == 6) {
            value = value << 8 | 0xff;
        } else if (v.size() != 8) {
            return false;
        }
        out = FromRgba(value);
        return true;
    }
    std::string lower = ToLower(v);
    for (const auto& c : kColors)
        if (lower == c.name) {
            out = FromRgba(c.rgba);
            return true;
        }
    return false;
}

std::vector<TextRun> ParseMarkup(std::string_view text, const Color& base) {
    std::vector<TextRun> out;
    Style s;
    s.color = base;
    // Tag matching is quadratic in the worst case; texts this long are shown as they are.
    if (text.size() > 16384) {
        Emit(out, text, s);
        return out;
    }
    Parse(text, s, out);
    return out;
}

// The colour passed is irrelevant, as just the text of the runs is kept. Texts over 16384 bytes
// keep their tags, as in ParseMarkup.
std::string StripMarkup(std::string_view text) {
    std::string out;
    for (const auto& r : ParseMarkup(text, Color::White())) out += r.text;
    return out;
}

}  // namespace vantor
