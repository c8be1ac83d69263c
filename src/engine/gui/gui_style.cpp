/*
 * Turns JSON skin descriptions into GuiSkin objects and hands them out per world. LoadSkin looks
 * the asset path up in a cache held in the world's statics and, on a miss, reads the file and
 * passes its text to GuiSkin::Parse. Parse starts from GuiSkin::Default and lets ReadStyle
 * overwrite the settings the JSON names, so a skin file needs to list just its differences. Bad
 * input travels up as std::runtime_error with its place in the message, until LoadSkin logs it and
 * returns null.
 */
#include "engine/gui/gui_style.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "engine/json_parse.h"

#include "engine/gui/markup.h"
#include "engine/world.h"

namespace vantor {

namespace {

// ParseTextAnchor compares against these names exactly, case included. An enumerator without a row
// here cannot be named in a skin file.
constexpr std::array<std::pair<const char*, TextAnchor>, 9> kAnchors{{
    {"UpperLeft", TextAnchor::UpperLeft}, {"UpperCenter", TextAnchor::UpperCenter},
    {"UpperRight", TextAnchor::UpperRight}, {"MiddleLeft", TextAnchor::MiddleLeft},
    {"MiddleCenter", TextAnchor::MiddleCenter}, {"MiddleRight", TextAnchor::MiddleRight},
    {"LowerLeft", TextAnchor::LowerLeft}, {"LowerCenter", TextAnchor::LowerCenter},
    {"LowerRight", TextAnchor::LowerRight},
}};

// A string goes through ParseColor; an array fills r, g, b and a in that order. With three numbers
// alpha keeps the value a default Color has.
Color ReadColor(const nlohmann::json& v, const std::string& where) {
    if (v.is_string()) {
        Color c;
        if (!ParseColor(v.get<std::string>(), c)) throw std::runtime_error(where + ": not a colour");
        return c;
    }
    if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
        Color c;
        float* parts[4] = {&c.r, &c.g, &c.b, &c.a};
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_number()) throw std::runtime_error(where + ": not a colour");
            *parts[i] = v[i].get<float>();
        }
        return c;
    }
    throw std::runtime_error(where + ": not a colour");
}

// Changes in s just the settings present in j, so the caller's values survive for the rest.
// Unknown keys throw, which exposes misspelt settings. Since s is written while reading, it may be
// half updated when this throws; Parse then drops its whole skin.
void ReadStyle(const nlohmann::json& j, GuiStyle& s, const std::string& where) {
    if (!j.is_object()) throw std::runtime_error(where + ": expected an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        const auto& v = it.value();
        // The path to the setting, used in error messages: "gui/hud: button" and "hover" give
        // "gui/hud: button.hover".
        std::string at = where + "." + k;
        if (k == "fontSize") {
            if (!v.is_number_integer()) throw std::runtime_error(at + ": expected an integer");
            s.fontSize = v.get<int>();
        } else if (k == "alignment") {
            if (!v.is_string() || !ParseTextAnchor(v.get<std::string>(), s.alignment))
                throw std::runtime_error(at + ": unknown alignment");
        } else if (k == "textColor") {
            s.textColor = ReadColor(v, at);
        } else if (k == "background") {
            s.background = ReadColor(v, at);
        } else if (k == "hover") {
            s.hover = ReadColor(v, at);
        } else if (k == "active") {
            s.active = ReadColor(v, at);
        } else if (k == "border") {
            s.border = ReadColor(v, at);
        } else if (k == "padding") {
            if (!v.is_number()) throw std::runtime_error(at + ": expected a number");
            s.padding = v.get<float>();
        } else if (k == "wordWrap" || k == "richText") {
            if (!v.is_boolean()) throw std::runtime_error(at + ": expected true or false");
            (k == "wordWrap" ? s.wordWrap : s.richText) = v.get<bool>();
        } else {
            throw std::runtime_error(at + ": unknown style setting");
        }
    }
}

// Lives in World::Statics, so skins are shared within one world and not between worlds. A null
// pointer marks a path that failed to load.
struct SkinCache {
    std::unordered_map<std::string, std::shared_ptr<GuiSkin>> skins;
};

}  // namespace

// Leaves out untouched when the name is unknown.
bool ParseTextAnchor(std::string_view name, TextAnchor& out) {
    for (const auto& [n, a] : kAnchors)
        if (name == n) {
            out = a;
            return true;
        }
    return false;
}

// Members not set here keep their GuiStyle initialisers: the label has a transparent background
// and padding 2, and the styles keep fontSize 0, which stands for the skin's 14.
GuiSkin GuiSkin::Default() {
    GuiSkin s;
    s.name = "default";
    s.label.wordWrap = true;
    s.box.background = {0.1f, 0.1f, 0.1f, 0.6f};
    s.box.alignment = TextAnchor::UpperCenter;
    s.box.padding = 4;
    s.button.background = {0.25f, 0.25f, 0.25f, 0.9f};
    s.button.hover = {0.35f, 0.35f, 0.35f, 0.95f};
    s.button.active = {0.18f, 0.18f, 0.18f, 1.0f};
    s.button.alignment = TextAnchor::MiddleCenter;
    s.button.padding = 4;
    s.textField.background = {0.08f, 0.08f, 0.08f, 0.9f};
    s.textField.hover = {0.12f, 0.12f, 0.12f, 0.9f};
    s.textField.active = {0.05f, 0.05f, 0.05f, 1.0f};
    s.textField.alignment = TextAnchor::MiddleLeft;
    s.textField.padding = 3;
    s.textField.richText = false;
    return s;
}

GuiSkin GuiSkin::Parse(std::string_view text, const std::string& origin) {
    nlohmann::json j;
    try {
        j = ParseJson(text);
    } catch (const std::exception& e) {
        // The parser's message does not know the file, so the origin is put in front of it.
        throw std::runtime_error(origin + ": " + e.what());
    }
    if (!j.is_object()) throw std::runtime_error(origin + ": expected an object");
    GuiSkin s = Default();
    // The origin serves as the skin's name. A "name" key in the JSON is accepted below but its
    // value is not used.
    s.name = origin;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        std::string at = origin + ": " + k;
        if (k == "fontSize") {
            // The type test must come first: get<int> on a string would throw the library's own
            // error, without the origin and key.
            if (!it->is_number_integer() || it->get<int>() <= 0) throw std::runtime_error(at + ": expected a positive integer");
            s.fontSize = it->get<int>();
        } else if (k == "label") {
            ReadStyle(*it, s.label, at);
        } else if (k == "button") {
            ReadStyle(*it, s.button, at);
        } else if (k == "box") {
            ReadStyle(*it, s.box, at);
        } else if (k == "textField") {
            ReadStyle(*it, s.textField, at);
        } else if (k == "scrollView") {
            ReadStyle(*it, s.scrollView, at);
        } else if (k != "name") {
            throw std::runtime_error(at + ": unknown skin setting");
        }
    }
    return s;
}

std::shared_ptr<GuiSkin> LoadSkin(World& world, const AssetRef& ref) {
    if (ref.empty()) return nullptr;
    auto& cache = world.Statics<SkinCache>().skins;
    // Tests for the entry, not for a non-null skin, so a remembered failure returns null here
    // without touching the disk again.
    if (auto it = cache.find(ref.path); it != cache.end()) return it->second;
    namespace fs = std::filesystem;
    fs::path p = fs::path(world.assetsDir()) / ref.path;
    // The += appends and does not replace an extension: "gui/hud" becomes "gui/hud.json", and
    // "gui/hud.v2" becomes "gui/hud.v2.json".
    if (p.extension() != ".json") p += ".json";
    std::shared_ptr<GuiSkin> skin;
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        world.log().warn("GUI skin {}: cannot open {}", ref.path, p.string());
    } else {
        std::stringstream ss;
        ss << in.rdbuf();
        try {
            skin = std::make_shared<GuiSkin>(GuiSkin::Parse(ss.str(), ref.path));
        } catch (const std::exception& e) {
            // The message already begins with ref.path, which Parse received as its origin.
            world.log().warn("GUI skin {}", e.what());
        }
    }
    cache[ref.path] = skin;  // a failure is remembered too, so it is reported once
    return skin;
}

}  // namespace vantor
