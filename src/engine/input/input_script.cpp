/*
 * Turns a line-based text script into typed steps and plays them into a world as input. Parsing
 * goes line by line through LineParser, and the first bad line rejects the whole script. In play,
 * Poll drives everything: it takes the inner source's events, runs steps until one has to wait,
 * then adds what the steps queued in scripted_. A step that returns false is run again on the next
 * poll, so waits keep their progress in members such as waiting_ and waitUntil_, which the wait
 * kinds and the screenshot step share. An unknown condition or an overdue wait ends the script by
 * requesting quit and moving next_ past the last step.
 */
#include "engine/input/input_script.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "engine/animation/animator.h"
#include "engine/text.h"
#include "engine/ui/ui.h"

namespace vantor {

namespace {

using Kind = InputScriptStep::Kind;

// Splits on blank space, so runs of spaces vanish here. Steps whose text must keep its inner
// spacing take it from Rest instead.
std::vector<std::string> Words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The text after the first word, trimmed.
std::string Rest(std::string_view line) {
    // "type hello   world" gives "hello   world", inner spaces kept. A line of one word gives an
    // empty string.
    std::string t = Trim(line);
    size_t sp = t.find_first_of(" \t");
    return sp == std::string::npos ? std::string() : Trim(std::string_view(t).substr(sp));
}

// A '#' at the start or after blank space begins a comment.
std::string_view StripComment(std::string_view line) {
    // A '#' inside a word stays: "type a#b" types a#b, while "log item #3 ready" is cut to "log
    // item ".
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    return line;
}

// Infinity and NaN are refused even where ParseFloat accepts them, because they would upset the
// deadlines and pointer sums computed from these values.
bool Finite(std::string_view s, float& out) { return ParseFloat(s, out) && std::isfinite(out); }

// Parses one line into step. When Parse returns false, error holds the reason without file or
// line, which InputScript::Parse adds.
struct LineParser {
    InputScriptStep step;
    std::string error;

    // Returns false in every case, so a branch can both record the reason and leave with "return
    // Fail(...)" or "ok || Fail(...)".
    bool Fail(std::string what) {
        error = std::move(what);
        return false;
    }
    bool Number(const std::string& word, float& out, const char* what) {
        if (!Finite(word, out)) return Fail(std::string(what) + " '" + word + "' is not a number");
        return true;
    }
    // Reads an optional pointer button that must be the last word, at index `at`. "click 10 20 1"
    // passes 3 and gets button 1; "click 10 20" gets button 0.
    bool ButtonIndex(const std::vector<std::string>& w, size_t at) {
        step.button = 0;
        if (w.size() <= at) return true;
        if (w.size() > at + 1) return Fail("too many words");
        if (!ParseInt(w[at], step.button) || step.button < 0 || step.button > 4)
            return Fail("pointer button '" + w[at] + "' is not 0 to 4");
        return true;
    }
    // Needs at least two numbers after the command, but lets further words through. Callers check
    // those themselves, since click and look take an optional extra word.
    bool Pair(const std::vector<std::string>& w, const char* usage) {
        if (w.size() < 3) return Fail(std::string("wants ") + usage);
        return Number(w[1], step.x, "x") && Number(w[2], step.y, "y");
    }

    // The line must hold at least one word, because w[0] is read without a check.
    // InputScript::Parse skips blank and comment-only lines before calling.
    bool Parse(std::string_view line) {
        std::vector<std::string> w = Words(line);
        const std::string& cmd = w[0];
        std::string rest = Rest(line);
        if (cmd == "wait") {
            // Comes before the seconds form, which also has two words. Otherwise "wait scene"
            // would be reported as a bad number instead of a missing name.
            if (w.size() == 2 && (w[1] == "scene" || w[1] == "object" || w[1] == "tag" || w[1] == "until"))
                return Fail("wants a name after 'wait " + w[1] + "'");
            if (w.size() == 2) {
                step.kind = Kind::WaitSeconds;
                if (!Number(w[1], step.x, "seconds")) return false;
                if (step.x < 0) return Fail("seconds must not be negative");
                return true;
            }
            if (w.size() == 3 && w[1] == "frames") {
                step.kind = Kind::WaitFrames;
                int n = 0;
                if (!ParseInt(w[2], n) || n < 0) return Fail("frames '" + w[2] + "' is not a whole number >= 0");
                step.x = float(n);
                return true;
            }
            if (w.size() >= 3 && (w[1] == "scene" || w[1] == "object" || w[1] == "tag" || w[1] == "until")) {
                step.kind = w[1] == "scene" ? Kind::WaitScene : w[1] == "object" ? Kind::WaitObject
                            : w[1] == "tag" ? Kind::WaitTag : Kind::WaitUntil;
                // For "wait object Main Door", rest is "object Main Door" and a second Rest leaves
                // "Main Door". The other kinds take a single word.
                step.text = Rest(rest);  // object names may hold spaces
                if (step.kind != Kind::WaitObject && w.size() > 3) return Fail("too many words");
                return true;
            }
            return Fail("wants 'wait SECONDS', 'wait frames N', 'wait scene NAME', 'wait object NAME', "
                        "'wait tag TAG' or 'wait until CONDITION'");
        }
        if (cmd == "press" || cmd == "release" || cmd == "tap") {
            step.kind = cmd == "press" ? Kind::Press : cmd == "release" ? Kind::Release : Kind::Tap;
            if (rest.empty()) return Fail("wants a key name");
            // The whole remainder is the key name, so it may contain spaces. KeyCode::None serves
            // as "not found" and can't be pressed by name.
            step.key = KeyCodeFromName(rest);
            if (step.key == KeyCode::None) return Fail("no key named '" + rest + "'");
            return true;
        }
        if (cmd == "type") {
            step.kind = Kind::Type;
            step.text = rest;
            return !rest.empty() || Fail("wants the text to type");
        }
        if (cmd == "axis" || cmd == "button") {
            // Names may hold spaces ("Mouse X"): the value is the last word.
            if (w.size() < 3) return Fail(cmd == "axis" ? "wants 'axis NAME VALUE|off'" : "wants 'button NAME down|up|off'");
            const std::string& value = w.back();
            // Cuts the value off the end of rest: for "axis Mouse X 0.5" the last 3 characters go,
            // and trimming "Mouse X " leaves "Mouse X".
            step.text = Trim(std::string_view(rest).substr(0, rest.size() - value.size()));
            // "off" removes the override, so the name goes back to whatever is bound to it. That
            // differs from "up" or 0, which keep overriding.
            if (value == "off") {
                step.kind = cmd == "axis" ? Kind::ClearAxis : Kind::ClearButton;
                return true;
            }
            if (cmd == "axis") {
                step.kind = Kind::Axis;
                return Number(value, step.x, "axis value");
            }
            step.kind = Kind::Button;
            if (value != "down" && value != "up") return Fail("button state '" + value + "' is not down, up or off");
            step.held = value == "down";
            return true;
        }
        if (cmd == "pointer") {
            step.kind = Kind::Pointer;
            return Pair(w, "'pointer X Y'") && (w.size() == 3 || Fail("too many words"));
        }
        if (cmd == "look") {
            step.kind = Kind::Look;
            if (!Pair(w, "'look DX DY [FRAMES]'")) return false;
            if (w.size() == 3) return true;
            if (w.size() > 4) return Fail("too many words");
            if (!ParseInt(w[3], step.frames) || step.frames < 1)
                return Fail("frames '" + w[3] + "' is not a whole number >= 1");
            return true;
        }
        if (cmd == "click") {
            step.kind = Kind::Click;
            return Pair(w, "'click X Y [BUTTON]'") && ButtonIndex(w, 3);
        }
        if (cmd == "down" || cmd == "up") {
            step.kind = cmd == "down" ? Kind::Down : Kind::Up;
            return ButtonIndex(w, 1);
        }
        if (cmd == "wheel") {
            step.kind = Kind::Wheel;
            if (w.size() != 2) return Fail("wants 'wheel DY'");
            return Number(w[1], step.y, "wheel");
        }
        if (cmd == "send") {
            step.kind = Kind::Send;
            if (w.size() < 3) return Fail("wants 'send OBJECT MESSAGE [TEXT]'");
            step.text = w[1];
            step.message = w[2];
            // Rest is applied twice to drop object and message: "send Door Open slowly now" gives
            // object Door, message Open and argument "slowly now". The object is one word here,
            // unlike in "wait object".
            std::string afterObject = Rest(rest);
            step.argument = Rest(afterObject);
            return true;
        }
        if (cmd == "log") {
            step.kind = Kind::Log;
            step.text = rest;
            return true;
        }
        if (cmd == "screenshot") {
            step.kind = Kind::Screenshot;
            step.text = rest;
            return true;
        }
        if (cmd == "quit") {
            step.kind = Kind::Quit;
            return w.size() == 1 || Fail("wants no arguments");
        }
        return Fail("unknown step '" + cmd + "'");
    }
};

}  // namespace

// Fills out only when every line parses; on failure out is untouched and error reads "origin:line:
// reason (in 'line')".
bool InputScript::Parse(std::string_view text, const std::string& origin, InputScript& out, std::string& error) {
    InputScript script;
    script.origin = origin;
    int number = 0;
    size_t at = 0;
    // Uses <= so that text after the last newline, or an empty text, still passes through once.
    // The loop ends because at becomes end + 1, past the size, after the last line.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // The file is read in binary mode, so lines ending in "\r\n" still carry the '\r' here.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string line = Trim(StripComment(raw));
        if (line.empty()) continue;
        LineParser p;
        // Kept in the step so that messages during play can point to the script line.
        p.step.line = number;
        if (!p.Parse(line)) {
            error = origin + ":" + std::to_string(number) + ": " + p.error + " (in '" + line + "')";
            return false;
        }
        script.steps.push_back(std::move(p.step));
    }
    out = std::move(script);
    return true;
}

bool InputScript::Load(const std::string& path, InputScript& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the input script " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return Parse(ss.str(), path, out, error);
}

// inner may be null; the script is then the only input.
InputScriptPlayer::InputScriptPlayer(World& world, InputScript script, std::shared_ptr<InputSource> inner)
    : world_(world), script_(std::move(script)), inner_(std::move(inner)) {}

// Both sources are told: scripted_ records the state, and inner, when present, can act on it.
void InputScriptPlayer::SetPointerLocked(bool locked) {
    scripted_.SetPointerLocked(locked);
    if (inner_) inner_->SetPointerLocked(locked);
}

void InputScriptPlayer::SetPointerVisible(bool visible) {
    scripted_.SetPointerVisible(visible);
    if (inner_) inner_->SetPointerVisible(visible);
}

namespace {
// Lives in the world's Statics, so conditions belong to a world and not to one player.
struct ScriptConditions {
    std::map<std::string, std::function<bool()>> byName;
};

// A monotonic clock, so setting the system time neither shortens nor stretches a deadline.
double MachineSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Defining a name again replaces the earlier function. The name is looked up when the step runs,
// not when the script is parsed, so it may be defined after loading. The function is called on
// each poll that waits for it, so what it captures must live that long.
void InputScriptPlayer::DefineCondition(World& world, const std::string& name, std::function<bool()> holds) {
    world.Statics<ScriptConditions>().byName[name] = std::move(holds);
}

// The first poll where holds is false starts the deadline; later ones compare against it. holds is
// tested first, so a condition that comes true on the very poll that reaches the deadline still
// passes.
bool InputScriptPlayer::WaitCondition(const InputScriptStep& s, bool holds, const char* what) {
    const double now = MachineSeconds();
    if (holds) {
        // Must be cleared whenever a wait ends, or the next waiting step would take over the old
        // deadline instead of starting its own.
        waiting_ = false;
        return true;
    }
    if (!waiting_) {
        waiting_ = true;
        waitDeadline_ = now + conditionDeadline_;
    }
    if (now < waitDeadline_) return false;
    waiting_ = false;
    world_.log().error("input script: {}:{}: {} '{}' did not come within {} s; stopping", script_.origin, s.line,
                       what, s.text, FormatFixed(conditionDeadline_, 0));
    scripted_.RequestQuit();
    next_ = script_.steps.size();  // nothing after it can mean what it says
    return false;
}

// True when no active animator on an object with a UiRect is still inside its current state's
// length. Animators without a controller, or in a state the controller doesn't know, don't hold it
// up.
bool InputScriptPlayer::Settled() const {
    for (Animator* a : world_.FindObjectsOfType<Animator>()) {
        if (!a->isActiveAndEnabled() || !a->object().GetComponent<UiRect>()) continue;
        const AnimatorController* c = a->runtimeController();
        if (!c) continue;
        const int state = c->FindState(a->currentStateName());
        if (state >= 0 && a->stateTime() < c->states[size_t(state)].length) return false;
    }
    return true;
}

// Returns true when the step is done and the next may run in the same poll, false to be called
// again with the same step.
bool InputScriptPlayer::Run(const InputScriptStep& s) {
    const double now = world_.clock().realtimeSinceStartup();
    const uint64_t frame = world_.clock().frameCount();
    switch (s.kind) {
    case Kind::WaitSeconds:
        // The end time is set only on the first call. "wait 0" passes at once, as now is not below
        // waitUntil_.
        if (!waiting_) waitUntil_ = now + s.x;
        waiting_ = now < waitUntil_;
        return !waiting_;
    case Kind::WaitFrames:
        // "wait frames 2" reached at frame 100 sets 102 and passes on the poll of frame 102.
        if (!waiting_) waitFrame_ = frame + uint64_t(s.x);
        waiting_ = frame < waitFrame_;
        return !waiting_;
    case Kind::WaitScene: return WaitCondition(s, world_.activeScene() == s.text, "the scene");
    case Kind::WaitObject: {
        SceneObject* o = world_.Find(s.text);
        // An object that exists but is inactive, itself or through a parent, counts as not there
        // yet.
        return WaitCondition(s, o && o->activeInHierarchy(), "the object");
    }
    case Kind::WaitTag: {
        bool found = false;
        for (SceneObject* o : world_.FindObjectsWithTag(s.text)) found = found || o->activeInHierarchy();
        return WaitCondition(s, found, "an object tagged");
    }
    case Kind::WaitUntil: {
        const auto& conditions = world_.Statics<ScriptConditions>().byName;
        auto it = conditions.find(s.text);
        if (it == conditions.end()) {
            world_.log().error("input script: {}:{}: no condition named '{}'; stopping", script_.origin, s.line, s.text);
            scripted_.RequestQuit();
            next_ = script_.steps.size();
            return false;
        }
        return WaitCondition(s, it->second(), "the condition");
    }
    case Kind::Press: scripted_.PressKey(s.key); break;
    case Kind::Release: scripted_.ReleaseKey(s.key); break;
    case Kind::Tap: scripted_.TapKey(s.key); break;
    case Kind::Type: scripted_.TypeText(s.text); break;
    case Kind::Axis: scripted_.SetAxis(s.text, s.x); break;
    case Kind::ClearAxis: scripted_.ClearAxis(s.text); break;
    case Kind::Button: scripted_.SetButton(s.text, s.held); break;
    case Kind::ClearButton: scripted_.ClearButton(s.text); break;
    case Kind::Pointer: scripted_.MovePointer(s.x, s.y); break;
    case Kind::Look:
        // Only sets up the motion; Poll spends it one frame at a time. "look 90 0 30" moves 3
        // pixels a frame for 30 frames. The step itself is done at once, so following steps run
        // meanwhile, and another look replaces what is left of this one.
        lookFrames_ = s.frames;
        lookStep_ = Vec2(s.x, s.y) / float(s.frames);
        break;
    case Kind::Click: scripted_.Click(s.x, s.y, s.button); break;
    case Kind::Down: scripted_.PointerDown(s.button); break;
    case Kind::Up: scripted_.PointerUp(s.button); break;
    case Kind::Wheel: scripted_.Wheel(s.y); break;
    case Kind::Send: {
        // "tag:TAG" reaches every object with that tag (the receivers pick their own, e.g. the
        // local player's character among all players).
        std::vector<SceneObject*> targets;
        if (s.text.rfind("tag:", 0) == 0) targets = world_.FindObjectsWithTag(s.text.substr(4));
        else if (SceneObject* obj = world_.Find(s.text)) targets.push_back(obj);
        int received = 0;
        for (SceneObject* obj : targets)
            received += s.argument.empty() ? world_.SendMessage(*obj, s.message)
                                           : world_.SendMessage(*obj, s.message, s.argument);
        // A message nobody takes is only a warning; the script goes on.
        if (!received)
            world_.log().warn("input script: {}:{}: {} to '{}' reached nobody", script_.origin, s.line, s.message, s.text);
        break;
    }
    case Kind::Log: world_.log().info("input script: {}", s.text); break;
    case Kind::Screenshot:
        // One frame first, so that what the last step opened has started; then until it is open.
        if (!waiting_) {
            waiting_ = true;
            waitFrame_ = frame + kSettleFrames;
            settleFrom_ = frame;
            return false;
        }
        // Never shoots in the frame the wait began. After that it goes ahead as soon as the UI has
        // settled, or at waitFrame_ at the latest, so an animation that never settles can't block
        // the script.
        if (frame == settleFrom_ || (!Settled() && frame < waitFrame_)) return false;
        waiting_ = false;
        if (onScreenshot_) onScreenshot_(s.text);
        else world_.log().warn("input script: {}:{}: no window to take a screenshot of", script_.origin, s.line);
        break;
    case Kind::Quit:
        world_.log().info("input script: {} asks to stop", script_.origin);
        scripted_.RequestQuit();
        break;
    }
    return true;
}

// Order matters: inner events come first, then steps run, then scripted_ is polled, so what a step
// queues goes out in the same frame. Steps without a wait between them all land in one poll.
void InputScriptPlayer::Poll(InputPoll& out) {
    if (inner_) {
        inner_->Poll(out);
        // The script owns the pointer. The window's pointer also moves when other windows on the
        // display open or close under it, which would put the picture's pointer elsewhere.
        std::erase_if(out.events, [](const InputEvent& e) {
            using T = InputEvent::Type;
            // Pointer buttons also arrive as key events, so dropping only PointerDown and
            // PointerUp would still let window clicks through.
            const bool pointerKey = (e.type == T::KeyDown || e.type == T::KeyUp) && e.key >= KeyCode::Mouse0 &&
                                    e.key <= KeyCode::Mouse4;
            return pointerKey || e.type == T::PointerMove || e.type == T::PointerDown || e.type == T::PointerUp ||
                   e.type == T::Wheel;
        });
    }
    while (next_ < script_.steps.size() && Run(script_.steps[next_])) ++next_;
    // Runs after the steps, so a look begun in this poll already moves in this frame.
    if (lookFrames_ > 0) {
        scripted_.MoveMouse(lookStep_.x, lookStep_.y);
        --lookFrames_;
    }
    InputPoll mine;
    scripted_.Poll(mine);
    for (auto& e : mine.events) out.events.push_back(std::move(e));
    // The script's overrides replace those of inner, while the display size reported by inner is
    // left as it is.
    out.axisOverrides = mine.axisOverrides;
    out.buttonOverrides = mine.buttonOverrides;
    // Either side can ask to quit; the script must not cancel a request from the window.
    out.quitRequested = out.quitRequested || mine.quitRequested;
}

}  // namespace vantor
