/*
 * Turns polled device events into per-frame key, pointer, axis and button state, and answers the
 * static Input and Screen queries from it. Bindings come from Defaults or a JSON file and map
 * names to keys or mouse movement. Input::Of fetches the world's InputState and syncs it to the
 * clock, so the first query or InputSystem::BeginFrame in a new frame makes Advance poll the
 * source once. Later queries in that frame read the same snapshot. Overrides delivered by the
 * source win over the bindings when an axis or button is looked up by name.
 */
#include "engine/input/input.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/json_parse.h"

#include "engine/log.h"

namespace vantor {

// ---- bindings ----

namespace {

// Accepts one key name or an array of them; null, which the callers pass for an absent key, gives
// an empty list.
std::vector<KeyCode> KeyList(const nlohmann::json& j, const std::string& where) {
    std::vector<KeyCode> out;
    if (j.is_null()) return out;
    auto add = [&](const nlohmann::json& v) {
        if (!v.is_string()) throw std::runtime_error(where + ": key names must be strings");
        KeyCode k = KeyCodeFromName(v.get<std::string>());
        // KeyCode::None is how an unrecognised name comes back, so None itself cannot be bound.
        if (k == KeyCode::None) throw std::runtime_error(where + ": unknown key \"" + v.get<std::string>() + "\"");
        out.push_back(k);
    };
    if (j.is_array())
        for (const auto& v : j) add(v);
    else
        add(j);
    return out;
}

// An absent key gives the fallback, but a present one of the wrong type throws, so a mistyped
// value is not silently replaced.
float Number(const nlohmann::json& obj, const char* key, float fallback, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (!it->is_number()) throw std::runtime_error(where + "." + key + ": expected a number");
    return it->get<float>();
}

}  // namespace

// The result holds what the file lists and is not merged with Defaults(): an axis or button left
// out of the file is gone once these bindings are set.
InputBindings InputBindings::Parse(std::string_view text, const std::string& origin) {
    nlohmann::json j;
    try {
        j = ParseJson(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(origin + ": " + e.what());
    }
    if (!j.is_object()) throw std::runtime_error(origin + ": expected an object");
    InputBindings b;
    if (auto it = j.find("axes"); it != j.end()) {
        if (!it->is_array()) throw std::runtime_error(origin + ": \"axes\" must be an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const auto& a = (*it)[i];
            std::string where = origin + ": axes[" + std::to_string(i) + "]";
            // The order matters: a is const, and indexing a const JSON object with a missing key
            // is not allowed, so contains must be asked first.
            if (!a.is_object() || !a.contains("name") || !a["name"].is_string())
                throw std::runtime_error(where + ": needs a \"name\"");
            AxisBinding ax;
            ax.name = a["name"].get<std::string>();
            if (auto m = a.find("mouse"); m != a.end()) {
                // A value that is not a string becomes "" and ends in the same error as an unknown
                // word.
                std::string s = m->is_string() ? m->get<std::string>() : "";
                if (s == "x") ax.source = AxisBinding::Source::MouseX;
                else if (s == "y") ax.source = AxisBinding::Source::MouseY;
                else if (s == "wheel") ax.source = AxisBinding::Source::Wheel;
                else throw std::runtime_error(where + ".mouse: expected \"x\", \"y\" or \"wheel\"");
                // Must be set before the "sensitivity" key is read below, which uses it as its
                // fallback. At 0.1, a pointer movement of 20 yields an axis value of 2.
                ax.sensitivity = 0.1f;
            }
            ax.positive = KeyList(a.value("positive", nlohmann::json()), where + ".positive");
            ax.negative = KeyList(a.value("negative", nlohmann::json()), where + ".negative");
            ax.sensitivity = Number(a, "sensitivity", ax.sensitivity, where);
            ax.gravity = Number(a, "gravity", ax.gravity, where);
            // snap and invert take effect when given as booleans; otherwise the AxisBinding
            // initialisers stand.
            if (auto s = a.find("snap"); s != a.end() && s->is_boolean()) ax.snap = s->get<bool>();
            if (auto s = a.find("invert"); s != a.end() && s->is_boolean()) ax.invert = s->get<bool>();
            b.axes.push_back(std::move(ax));
        }
    }
    if (auto it = j.find("buttons"); it != j.end()) {
        if (!it->is_array()) throw std::runtime_error(origin + ": \"buttons\" must be an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const auto& a = (*it)[i];
            std::string where = origin + ": buttons[" + std::to_string(i) + "]";
            if (!a.is_object() || !a.contains("name") || !a["name"].is_string())
                throw std::runtime_error(where + ": needs a \"name\"");
            b.buttons.push_back({a["name"].get<std::string>(), KeyList(a.value("keys", nlohmann::json()), where + ".keys")});
        }
    }
    return b;
}

// The path doubles as the origin in Parse's messages. Throws when the file cannot be opened or its
// contents are bad.
InputBindings InputBindings::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    std::stringstream ss;
    ss << in.rdbuf();
    return Parse(ss.str(), path);
}

// The bindings a new InputState starts with, in force until SetBindings replaces them.
InputBindings InputBindings::Defaults() {
    InputBindings b;
    // Takes the axis by value and returns the filled copy, so h and v themselves keep empty key
    // lists.
    auto keys = [](AxisBinding a, std::vector<KeyCode> pos, std::vector<KeyCode> neg) {
        a.positive = std::move(pos);
        a.negative = std::move(neg);
        return a;
    };
    AxisBinding h;
    h.name = "Horizontal";
    b.axes.push_back(keys(h, {KeyCode::D, KeyCode::RightArrow}, {KeyCode::A, KeyCode::LeftArrow}));
    AxisBinding v;
    v.name = "Vertical";
    b.axes.push_back(keys(v, {KeyCode::W, KeyCode::UpArrow}, {KeyCode::S, KeyCode::DownArrow}));
    for (auto [name, src] : {std::pair{"Mouse X", AxisBinding::Source::MouseX},
                             std::pair{"Mouse Y", AxisBinding::Source::MouseY},
                             std::pair{"Mouse ScrollWheel", AxisBinding::Source::Wheel}}) {
        AxisBinding m;
        m.name = name;
        m.source = src;
        m.sensitivity = 0.1f;
        b.axes.push_back(m);
    }
    b.buttons = {{"Fire1", {KeyCode::Mouse0, KeyCode::LeftControl}},
                 {"Fire2", {KeyCode::Mouse1, KeyCode::LeftAlt}},
                 {"Fire3", {KeyCode::Mouse2, KeyCode::LeftShift}},
                 {"Jump", {KeyCode::Space}},
                 {"Submit", {KeyCode::Return, KeyCode::KeypadEnter}},
                 {"Cancel", {KeyCode::Escape}}};
    return b;
}

// ---- state ----

InputState::InputState() : bindings_(InputBindings::Defaults()) {}
InputState::~InputState() = default;

// The lock and visibility wishes are stored even without a source, so a newly attached one has to
// be told them here.
void InputState::SetSource(std::shared_ptr<InputSource> source) {
    source_ = std::move(source);
    if (source_) {
        source_->SetPointerLocked(locked_);
        source_->SetPointerVisible(visible_);
    }
}

// Smoothed values are kept by axis name; clearing them stops a new axis from inheriting the
// position of an old one with the same name. Key axes read 0 until the next Advance.
void InputState::SetBindings(InputBindings b) {
    bindings_ = std::move(b);
    smoothed_.clear();
}

// Uses the unscaled frame time, so key axes move at the same pace whatever the clock's time scale.
void InputState::Sync(World& world) { Advance(world.clock().frameCount(), world.clock().unscaledDeltaTime()); }

// Starts a new frame: clears what lasts one frame, polls the source, applies its events in order
// and then moves the key axes. Held keys and the pointer position carry over.
void InputState::Advance(uint64_t frame, float dt) {
    // Many queries in one frame end up here. Running on would clear the presses and releases that
    // later callers in the frame still need.
    if (frame == frame_) return;
    frame_ = frame;
    dt_ = dt;
    down_.reset();
    up_.reset();
    pointerDelta_ = {0, 0};
    wheel_ = {0, 0};
    text_.clear();
    events_.clear();
    // Must happen before the new overrides arrive, because ButtonNow compares the two maps to find
    // presses and releases. Doing it before the early return also ends those edges after one frame
    // when there is no source.
    prevButtonOverrides_ = buttonOverrides_;
    if (!source_) return;

    InputPoll poll;
    source_->Poll(poll);
    // Once requested, quitting stays set; a later poll without the request does not take it back.
    quit_ = quit_ || poll.quitRequested;
    // A poll without a usable size keeps the last known one.
    if (poll.displayWidth > 0 && poll.displayHeight > 0) {
        displayWidth_ = poll.displayWidth;
        displayHeight_ = poll.displayHeight;
    }
    // Overrides are replaced as a whole: a poll that carries none ends those of the previous
    // frame.
    axisOverrides_ = poll.axisOverrides ? *poll.axisOverrides : std::unordered_map<std::string, float>{};
    buttonOverrides_ = poll.buttonOverrides ? *poll.buttonOverrides : std::unordered_map<std::string, bool>{};
    for (auto& e : poll.events) {
        switch (e.type) {
        case InputEvent::Type::KeyDown:
            // A repeated KeyDown for a held key is no new press. A press and release within one
            // poll set both down_ and up_ and leave held_ false, so a quick tap is still seen.
            if (!held_[Index(e.key)]) down_[Index(e.key)] = true;
            held_[Index(e.key)] = true;
            break;
        case InputEvent::Type::KeyUp:
            if (held_[Index(e.key)]) up_[Index(e.key)] = true;
            held_[Index(e.key)] = false;
            break;
        case InputEvent::Type::Text:
            text_ += e.text;
            break;
        case InputEvent::Type::PointerMove:
            pointer_ = e.position;
            // Movement adds up over the events of the frame, while the position takes the last
            // one.
            pointerDelta_ += e.delta;
            break;
        case InputEvent::Type::PointerDown: {
            pointer_ = e.position;
            // Mouse buttons share the key arrays. Index 0 means the button has no key, and the
            // tests on k skip it.
            size_t k = Index(MouseButtonKey(e.button));
            if (k && !held_[k]) down_[k] = true;
            if (k) held_[k] = true;
            break;
        }
        case InputEvent::Type::PointerUp: {
            pointer_ = e.position;
            size_t k = Index(MouseButtonKey(e.button));
            if (k && held_[k]) up_[k] = true;
            if (k) held_[k] = false;
            break;
        }
        case InputEvent::Type::Wheel:
            wheel_ += e.delta;
            break;
        }
    }
    // Key events are stored without checking for index 0, so that slot is wiped here and cannot
    // read as pressed.
    held_[0] = down_[0] = up_[0] = false;
    // Moved after the loop, which still reads the events.
    events_ = std::move(poll.events);

    // Key axes move towards their target at their sensitivity and fall back at their gravity.
    for (const auto& a : bindings_.axes) {
        if (a.source != AxisBinding::Source::Keys) continue;
        // Reads held_, so the events must have been applied before this loop.
        float target = RawAxisValue(a);
        // Creates the entry at 0 the first time an axis is seen.
        float& v = smoothed_[a.name];
        // With snap, reversing restarts from 0: at 0.6 with the target now -1, the value drops to
        // 0 at once and does not first travel back through the positive range.
        if (a.snap && target != 0 && v != 0 && (target > 0) != (v > 0)) v = 0;
        // The step is speed times frame time: sensitivity 3 and dt 0.1 move the value by 0.3, so
        // reaching 1 from 0 takes four frames, the last step being cut short at the target.
        if (target != 0)
            v = MoveTowards(v, target, a.sensitivity * dt_);
        else
            v = MoveTowards(v, 0.0f, a.gravity * dt_);
    }
}

// Remembers the names it has reported, so a query repeated in each frame logs one line.
void InputState::Warn(std::string_view name) {
    if (std::find(warned_.begin(), warned_.end(), name) != warned_.end()) return;
    warned_.emplace_back(name);
    Debug::LogWarning(std::string("Input: no axis or button named \"") + std::string(name) + "\"");
}

// The first axis of that name wins. The pointer refers into bindings_ and is invalid after
// SetBindings.
const AxisBinding* InputState::FindAxis(std::string_view name) const {
    for (const auto& a : bindings_.axes)
        if (a.name == name) return &a;
    return nullptr;
}

const ButtonBinding* InputState::FindButton(std::string_view name) const {
    for (const auto& b : bindings_.buttons)
        if (b.name == name) return &b;
    return nullptr;
}

bool InputState::KeysHeld(const std::vector<KeyCode>& keys) const {
    return std::any_of(keys.begin(), keys.end(), [&](KeyCode k) { return held_[Index(k)]; });
}
bool InputState::KeysDown(const std::vector<KeyCode>& keys) const {
    return std::any_of(keys.begin(), keys.end(), [&](KeyCode k) { return down_[Index(k)]; });
}
bool InputState::KeysUp(const std::vector<KeyCode>& keys) const {
    // A release counts when no key of the list is still held: letting go of D while RightArrow
    // stays down is no release of "Horizontal".
    return std::any_of(keys.begin(), keys.end(), [&](KeyCode k) { return up_[Index(k)]; }) && !KeysHeld(keys);
}

// The value before smoothing. Opposite keys held together cancel to 0. Sensitivity scales mouse
// and wheel movement here, but for key axes it is a speed applied in Advance.
float InputState::RawAxisValue(const AxisBinding& a) const {
    float v = 0;
    switch (a.source) {
    case AxisBinding::Source::Keys:
        v = (KeysHeld(a.positive) ? 1.0f : 0.0f) - (KeysHeld(a.negative) ? 1.0f : 0.0f);
        break;
    case AxisBinding::Source::MouseX:
        v = pointerDelta_.x * a.sensitivity;
        break;
    case AxisBinding::Source::MouseY:
        v = -pointerDelta_.y * a.sensitivity;  // up is positive
        break;
    case AxisBinding::Source::Wheel:
        v = wheel_.y * a.sensitivity;
        break;
    }
    return a.invert ? -v : v;
}

// Looks for an override first, then an axis, then a button of that name, which reads as 0 or 1.
float InputState::axis(std::string_view name) {
    if (auto it = axisOverrides_.find(std::string(name)); it != axisOverrides_.end()) return it->second;
    const AxisBinding* a = FindAxis(name);
    if (!a) {
        // ButtonNow below would warn about an unknown name too; Warn's memory keeps that to one
        // line.
        if (!FindButton(name)) Warn(name);
        return button(name) ? 1.0f : 0.0f;
    }
    if (a->source != AxisBinding::Source::Keys) return RawAxisValue(*a);
    // Uses find so that a query adds no entry; there is none between SetBindings and the next
    // Advance.
    auto it = smoothed_.find(a->name);
    return it == smoothed_.end() ? 0.0f : it->second;
}

float InputState::axisRaw(std::string_view name) {
    if (auto it = axisOverrides_.find(std::string(name)); it != axisOverrides_.end()) {
        float v = it->second;
        return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f;
    }
    const AxisBinding* a = FindAxis(name);
    if (!a) {
        if (!FindButton(name)) Warn(name);
        return button(name) ? 1.0f : 0.0f;
    }
    float v = RawAxisValue(*a);
    if (a->source != AxisBinding::Source::Keys) return v;
    return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f;
}

// Works out held, down and up together so that the three queries below follow the same order of
// lookup: override, button, then axis.
InputState::ButtonState InputState::ButtonNow(std::string_view name) {
    ButtonState s;
    std::string key(name);
    auto ov = buttonOverrides_.find(key);
    if (ov != buttonOverrides_.end()) {
        auto prev = prevButtonOverrides_.find(key);
        // A name absent from the previous frame counts as not held, so an override that first
        // appears as true reports a press.
        bool was = prev != prevButtonOverrides_.end() && prev->second;
        s.held = ov->second;
        s.down = s.held && !was;
        s.up = !s.held && was;
        return s;
    }
    if (const ButtonBinding* b = FindButton(name)) {
        s.held = KeysHeld(b->keys);
        s.down = KeysDown(b->keys);
        s.up = KeysUp(b->keys);
        return s;
    }
    // An axis used as a button: either direction counts.
    if (const AxisBinding* a = FindAxis(name)) {
        // Both directions go into one list, so KeysUp reports a release when neither direction is
        // held any more.
        std::vector<KeyCode> all = a->positive;
        all.insert(all.end(), a->negative.begin(), a->negative.end());
        s.held = KeysHeld(all);
        s.down = KeysDown(all);
        s.up = KeysUp(all);
        return s;
    }
    Warn(name);
    return s;
}

bool InputState::button(std::string_view name) { return ButtonNow(name).held; }
bool InputState::buttonDown(std::string_view name) { return ButtonNow(name).down; }
bool InputState::buttonUp(std::string_view name) { return ButtonNow(name).up; }

void InputState::SetPointerLocked(bool on) {
    locked_ = on;
    if (source_) source_->SetPointerLocked(on);
}

void InputState::SetPointerVisible(bool on) {
    visible_ = on;
    if (source_) source_->SetPointerVisible(on);
}

// ---- screen ----

namespace {
// Serves code that runs with no current world. Being thread_local, it needs no locking.
ScreenState& DetachedScreen() {
    thread_local ScreenState s;
    return s;
}
ScreenState& CurrentScreen() {
    if (World* w = World::Current()) return w->Statics<ScreenState>();
    return DetachedScreen();
}
}  // namespace

int Screen::width() { return CurrentScreen().width; }
int Screen::height() { return CurrentScreen().height; }
// Takes width and height separately; a value of 0 or less leaves the stored one as it is.
void Screen::SetSize(World& world, int width, int height) {
    auto& s = world.Statics<ScreenState>();
    if (width > 0) s.width = width;
    if (height > 0) s.height = height;
}

// ---- Input:: ----

bool Input::UseShippedBindings(World& world) {
    const std::string path = world.assetsDir() + "/input/bindings.json";
    // Having no file is not a failure: the current bindings stay in use.
    if (!std::filesystem::exists(path)) return true;
    try {
        world.Statics<InputState>().SetBindings(InputBindings::Load(path));
        return true;
    } catch (const std::exception& e) {
        // Load throws before SetBindings is entered, so after a bad file the earlier bindings
        // remain.
        world.log().error("{}", e.what());
        return false;
    }
}

InputState& Input::Of(World& world) {
    auto& s = world.Statics<InputState>();
    // Compared after Sync to see whether a new frame began, so the screen size is copied when
    // fresh input may have changed it, not on every query.
    uint64_t before = s.frame();
    s.Sync(world);
    if (before != s.frame() && s.displayWidth() > 0) Screen::SetSize(world, s.displayWidth(), s.displayHeight());
    return s;
}

// Within a world, getting the state also brings it up to the current frame. The detached state is
// one per thread and is not advanced here.
InputState& Input::State() {
    if (World* w = World::Current()) return Of(*w);
    thread_local InputState detached;
    return detached;
}

float Input::GetAxis(std::string_view name) { return State().axis(name); }
float Input::GetAxisRaw(std::string_view name) { return State().axisRaw(name); }
bool Input::GetButton(std::string_view name) { return State().button(name); }
bool Input::GetButtonDown(std::string_view name) { return State().buttonDown(name); }
bool Input::GetButtonUp(std::string_view name) { return State().buttonUp(name); }
bool Input::GetKey(KeyCode key) { return State().key(key); }
bool Input::GetKeyDown(KeyCode key) { return State().keyDown(key); }
bool Input::GetKeyUp(KeyCode key) { return State().keyUp(key); }
bool Input::GetMouseButton(int b) { return State().key(MouseButtonKey(b)); }
bool Input::GetMouseButtonDown(int b) { return State().keyDown(MouseButtonKey(b)); }
bool Input::GetMouseButtonUp(int b) { return State().keyUp(MouseButtonKey(b)); }
// Flips y so that it grows upwards: with height 600, a pointer y of 100 gives 500. State() comes
// first, because it may update the screen height used in the next line.
Vec3 Input::mousePosition() {
    Vec2 p = State().pointer();
    return {p.x, float(Screen::height()) - p.y, 0.0f};
}
// Advance empties this text when the next frame begins, so copy it to keep it longer.
const std::string& Input::inputString() { return State().text(); }
bool Input::anyKey() {
    auto& s = State();
    // Starts at 1 to skip the slot that Advance wipes. Mouse buttons count, as they sit in the
    // same arrays.
    for (int k = 1; k < kKeyCodeCount; ++k)
        if (s.key(KeyCode(k))) return true;
    return false;
}
void Input::SetPointerLocked(bool locked) { State().SetPointerLocked(locked); }
bool Input::pointerLocked() { return State().pointerLocked(); }
void Input::SetPointerVisible(bool visible) { State().SetPointerVisible(visible); }
bool Input::pointerVisible() { return State().pointerVisible(); }

// Called for its side effect: input advances even in frames where nothing queries it, so presses
// are collected in the frame they belong to.
void InputSystem::BeginFrame() { Input::Of(world_); }

}  // namespace vantor
