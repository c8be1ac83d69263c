/*
 * Runs animation as timing and logic: a state machine driven by parameters, and a simpler player
 * of named clips. Parse turns a JSON text into a controller whose names are resolved to indexes,
 * and LoadAnimatorController shares the result within a world. An Animator loads its controller on
 * first use through Ready, keeps one float per parameter, and on each Update takes at most one
 * transition, advances the clip time and sends the events passed as messages to its object. Event
 * handlers may change the state or destroy the animator, so the stepping code stores its results
 * before firing. Animation and AnimationState work apart from this, tracking time, weight and
 * mixing bones per clip.
 */
#include "engine/animation/animator.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/json_parse.h"

namespace vantor {

using json = nlohmann::json;

// ---- controller ----

int AnimatorController::FindParameter(std::string_view n) const {
    // The index returned also addresses the animator's value array, which is built in the same
    // order.
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == n) return int(i);
    return -1;
}

int AnimatorController::FindState(std::string_view n) const {
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].name == n) return int(i);
    return -1;
}

namespace {

// Throws with the place in front, so a message reads like "hero: states[2].length: must be above
// 0". Being noreturn, it lets callers use the checked value right after the test.
[[noreturn]] void Bad(const std::string& where, const std::string& what) { throw std::runtime_error(where + ": " + what); }

// Only a missing key gives the fallback; a value of the wrong type or one that is not finite as a
// float throws.
float Num(const json& j, const char* key, float fallback, const std::string& where) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (!it->is_number()) Bad(where + "." + key, "expected a number");
    float v = it->get<float>();
    if (!std::isfinite(v)) Bad(where + "." + key, "expected a finite number");
    return v;
}

// For required texts: a missing key throws just like a wrong type, but an empty text is accepted.
std::string Str(const json& j, const char* key, const std::string& where) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) Bad(where, std::string("needs a \"") + key + "\" text");
    return it->get<std::string>();
}

}  // namespace

// Parameters and states are read before the entry and the transitions because those name them and
// are stored as indexes. The first error throws, so a caller never gets a half-read controller.
AnimatorController AnimatorController::Parse(std::string_view text, const std::string& origin) {
    json j;
    try {
        j = ParseJson(text);
    } catch (const std::exception& e) {
        // Rethrown with the origin in front, since the JSON error alone does not tell which
        // controller it came from.
        Bad(origin, e.what());
    }
    if (!j.is_object()) Bad(origin, "expected an object");
    AnimatorController c;
    c.name = origin;
    if (auto it = j.find("parameters"); it != j.end()) {
        if (!it->is_array()) Bad(origin + ": parameters", "expected an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const json& p = (*it)[i];
            std::string where = origin + ": parameters[" + std::to_string(i) + "]";
            if (!p.is_object()) Bad(where, "expected an object");
            Parameter par;
            par.name = Str(p, "name", where);
            std::string type = Str(p, "type", where);
            if (type == "bool") par.type = ParamType::Bool;
            else if (type == "int") par.type = ParamType::Int;
            else if (type == "float") par.type = ParamType::Float;
            else if (type == "trigger") par.type = ParamType::Trigger;
            else Bad(where + ".type", "expected bool, int, float or trigger");
            if (auto d = p.find("default"); d != p.end()) {
                // Every parameter is held as a float whatever its type, so true becomes 1 and
                // false 0.
                if (d->is_boolean()) par.defaultValue = d->get<bool>() ? 1.0f : 0.0f;
                else if (d->is_number()) par.defaultValue = d->get<float>();
                else Bad(where + ".default", "expected a number or true/false");
            }
            // Cuts toward zero, 2.7 to 2 and -2.7 to -2, the same way GetInteger reads a value.
            if (par.type == ParamType::Int) par.defaultValue = std::trunc(par.defaultValue);
            // Lookups return the first match, so a second parameter of the same name could never
            // be reached.
            if (c.FindParameter(par.name) >= 0) Bad(where, "parameter \"" + par.name + "\" given twice");
            c.parameters.push_back(std::move(par));
        }
    }
    auto states = j.find("states");
    // An animator with a controller is always in some state and indexes this list with it, so an
    // empty list is refused.
    if (states == j.end() || !states->is_array() || states->empty()) Bad(origin + ": states", "expected a non-empty array");
    for (size_t i = 0; i < states->size(); ++i) {
        const json& s = (*states)[i];
        std::string where = origin + ": states[" + std::to_string(i) + "]";
        if (!s.is_object()) Bad(where, "expected an object");
        State st;
        st.name = Str(s, "name", where);
        st.length = Num(s, "length", 1.0f, where);
        // Passes, normalizedTime and FireEvents divide by the length, so zero must not get
        // through.
        if (st.length <= 0) Bad(where + ".length", "must be above 0");
        st.speed = Num(s, "speed", 1.0f, where);
        if (auto l = s.find("loop"); l != s.end()) {
            if (!l->is_boolean()) Bad(where + ".loop", "expected true or false");
            st.loop = l->get<bool>();
        }
        if (auto ev = s.find("events"); ev != s.end()) {
            if (!ev->is_array()) Bad(where + ".events", "expected an array");
            for (size_t k = 0; k < ev->size(); ++k) {
                const json& e = (*ev)[k];
                std::string ew = where + ".events[" + std::to_string(k) + "]";
                if (!e.is_object()) Bad(ew, "expected an object");
                Event event;
                // Held within the clip so that the event can be reached: in a clip of length 1, a
                // time of 1.5 becomes 1 and fires when the clip ends.
                event.time = std::clamp(Num(e, "time", 0.0f, ew), 0.0f, st.length);
                event.function = Str(e, "function", ew);
                // An event carries one argument at most. If several keys are given, "string" wins
                // over "int" and "int" over "float"; with none, the function is called without an
                // argument.
                if (auto a = e.find("string"); a != e.end()) {
                    if (!a->is_string()) Bad(ew + ".string", "expected a text");
                    event.arg = Event::Arg::String;
                    event.stringValue = a->get<std::string>();
                } else if (auto a2 = e.find("int"); a2 != e.end()) {
                    // A number written with a decimal point, such as 2.0, is not an integer to the
                    // JSON library and is refused.
                    if (!a2->is_number_integer()) Bad(ew + ".int", "expected a whole number");
                    event.arg = Event::Arg::Int;
                    event.intValue = a2->get<int>();
                } else if (e.contains("float")) {
                    event.arg = Event::Arg::Float;
                    event.floatValue = Num(e, "float", 0.0f, ew);
                }
                st.events.push_back(std::move(event));
            }
            // FireEvents goes through the list in order, so it must be sorted by time. The stable
            // sort keeps events at the same time in the order of the file.
            std::stable_sort(st.events.begin(), st.events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
        }
        if (c.FindState(st.name) >= 0) Bad(where, "state \"" + st.name + "\" given twice");
        c.states.push_back(std::move(st));
    }
    if (auto e = j.find("entry"); e != j.end()) {
        // The type is tested first because get<std::string>() would throw the library's own error,
        // without the place, on anything but a text.
        if (!e->is_string() || c.FindState(e->get<std::string>()) < 0) Bad(origin + ": entry", "expected the name of a state");
        c.entry = c.FindState(e->get<std::string>());
    }
    if (auto ts = j.find("transitions"); ts != j.end()) {
        if (!ts->is_array()) Bad(origin + ": transitions", "expected an array");
        for (size_t i = 0; i < ts->size(); ++i) {
            const json& t = (*ts)[i];
            std::string where = origin + ": transitions[" + std::to_string(i) + "]";
            if (!t.is_object()) Bad(where, "expected an object");
            Transition tr;
            std::string from = Str(t, "from", where), to = Str(t, "to", where);
            // -1 marks a transition that may start from any state. The word "Any" is taken for
            // this, so a state of that name cannot be given as a source.
            tr.from = from == "Any" ? -1 : c.FindState(from);
            if (from != "Any" && tr.from < 0) Bad(where + ".from", "no state \"" + from + "\"");
            tr.to = c.FindState(to);
            if (tr.to < 0) Bad(where + ".to", "no state \"" + to + "\"");
            // Measured in clip lengths, not seconds: 0.5 on a 2-second clip is 1 second. In a
            // looping state 1.5 means one and a half passes; a clip that does not loop stops at 1,
            // so playing on will not reach a larger value. Left unset when the key is absent,
            // which differs from 0.
            if (t.contains("exitTime")) tr.exitTime = std::max(0.0f, Num(t, "exitTime", 1.0f, where));
            if (auto s = t.find("canTransitionToSelf"); s != t.end() && s->is_boolean()) tr.canTransitionToSelf = s->get<bool>();
            if (auto cs = t.find("conditions"); cs != t.end()) {
                if (!cs->is_array()) Bad(where + ".conditions", "expected an array");
                for (size_t k = 0; k < cs->size(); ++k) {
                    const json& cj = (*cs)[k];
                    std::string cw = where + ".conditions[" + std::to_string(k) + "]";
                    if (!cj.is_object()) Bad(cw, "expected an object");
                    Condition cond;
                    std::string p = Str(cj, "parameter", cw);
                    cond.parameter = c.FindParameter(p);
                    if (cond.parameter < 0) Bad(cw, "no parameter \"" + p + "\"");
                    std::string mode = Str(cj, "mode", cw);
                    if (mode == "if") cond.mode = Mode::If;
                    else if (mode == "ifNot") cond.mode = Mode::IfNot;
                    else if (mode == "greater") cond.mode = Mode::Greater;
                    else if (mode == "less") cond.mode = Mode::Less;
                    else if (mode == "equals") cond.mode = Mode::Equals;
                    else if (mode == "notEqual") cond.mode = Mode::NotEqual;
                    else Bad(cw + ".mode", "expected if, ifNot, greater, less, equals or notEqual");
                    auto type = c.parameters[size_t(cond.parameter)].type;
                    bool flag = type == ParamType::Bool || type == ParamType::Trigger;
                    // Bools and triggers go only with if and ifNot, numbers only with the
                    // comparisons. For example "greater" on a bool gives true != false and is
                    // refused.
                    if (flag != (cond.mode == Mode::If || cond.mode == Mode::IfNot))
                        Bad(cw + ".mode", "\"" + mode + "\" does not fit the parameter \"" + p + "\"");
                    if (type == ParamType::Trigger && cond.mode == Mode::IfNot)
                        Bad(cw + ".mode", "a trigger can only be tested with \"if\"");
                    // Read for every mode, but Passes looks at it only for the comparisons.
                    cond.threshold = Num(cj, "threshold", 0.0f, cw);
                    tr.conditions.push_back(cond);
                }
            }
            // With neither, the transition would pass on every step and its source state would be
            // left at once.
            if (tr.conditions.empty() && !tr.exitTime) Bad(where, "needs conditions or an exitTime");
            c.transitions.push_back(std::move(tr));
        }
    }
    return c;
}

namespace {
// One per world, held in the world's statics, so animators naming the same path share one
// read-only controller.
struct ControllerCache {
    std::unordered_map<std::string, std::shared_ptr<const AnimatorController>> byPath;
};
}  // namespace

// Returns null for an empty reference and for a file that cannot be opened or parsed. Callers must
// cope with null; the reason goes to the log, not to an exception.
std::shared_ptr<const AnimatorController> LoadAnimatorController(World& world, const AssetRef& ref) {
    if (ref.empty()) return nullptr;
    auto& cache = world.Statics<ControllerCache>().byPath;
    if (auto it = cache.find(ref.path); it != cache.end()) return it->second;
    namespace fs = std::filesystem;
    fs::path p = fs::path(world.assetsDir()) / ref.path;
    // Appends instead of replacing an extension: "hero" becomes "hero.json" and "hero.v2" becomes
    // "hero.v2.json", while "hero.json" stays as it is.
    if (p.extension() != ".json") p += ".json";
    std::shared_ptr<const AnimatorController> c;
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        world.log().error("animation controller {}: cannot open {}", ref.path, p.string());
    } else {
        std::stringstream ss;
        ss << in.rdbuf();
        try {
            // If Parse throws, the assignment does not happen and `c` stays null.
            c = std::make_shared<AnimatorController>(AnimatorController::Parse(ss.str(), ref.path));
        } catch (const std::exception& e) {
            world.log().error("animation controller {}", e.what());
        }
    }
    // A failure is stored as null too, so a broken file is read and logged once per world and not
    // for every animator using it.
    cache[ref.path] = c;
    return c;
}

// ---- animator ----

void Animator::SetController(std::shared_ptr<const AnimatorController> c) {
    ctrl_ = std::move(c);
    // Records the current path as loaded, so that Ready does not replace a controller set from
    // code. Changing the path afterwards makes Ready load again.
    loadedPath_ = controller.path;
    values_.clear();
    // Without a controller the state stays -1 and Ready returns false, which turns the other calls
    // into no-ops or default results.
    state_ = -1;
    if (!ctrl_) return;
    // One value per parameter in the controller's order, so parameter indexes address this array
    // directly. Triggers start unset whatever default the file gives.
    for (const auto& p : ctrl_->parameters) values_.push_back(p.type == AnimatorController::ParamType::Trigger ? 0.0f : p.defaultValue);
    Enter(ctrl_->entry, 0.0f);
}

bool Animator::Ready() {
    // Loads on first use and again when the path changes. A failed load also leaves the paths
    // equal, so it is not repeated on every call.
    if (controller.path != loadedPath_ || (!ctrl_ && !controller.empty() && loadedPath_.empty())) {
        loadedPath_ = controller.path;
        SetController(objectPtr() ? LoadAnimatorController(world(), controller) : nullptr);
    }
    return ctrl_ != nullptr && state_ >= 0;
}

// The pointer belongs to the animator's controller; do not keep it across a change of controller.
const AnimatorController* Animator::runtimeController() {
    Ready();
    return ctrl_.get();
}

// Gives the index of a parameter usable as the wanted type, or -1. Ints and floats stand in for
// each other, while a bool or a trigger must match exactly, so SetBool on a trigger does nothing.
// A wrong type is treated like a missing name.
int Animator::Param(std::string_view name, AnimatorController::ParamType want) {
    if (!Ready()) return -1;
    int i = ctrl_->FindParameter(name);
    bool ok = i >= 0;
    if (ok) {
        auto t = ctrl_->parameters[size_t(i)].type;
        bool numeric = t == AnimatorController::ParamType::Int || t == AnimatorController::ParamType::Float;
        bool wantNumeric = want == AnimatorController::ParamType::Int || want == AnimatorController::ParamType::Float;
        ok = t == want || (numeric && wantNumeric);
    }
    if (!ok) {
        std::string n(name);
        // Warns once per name for this animator, because such calls are often made every frame.
        if (std::find(warned_.begin(), warned_.end(), n) == warned_.end()) {
            warned_.push_back(n);
            world().log().warn("Animator on \"{}\": parameter \"{}\" does not exist", object().name(), n);
        }
        return -1;
    }
    return i;
}

void Animator::SetBool(std::string_view n, bool v) {
    if (int i = Param(n, AnimatorController::ParamType::Bool); i >= 0) values_[size_t(i)] = v ? 1.0f : 0.0f;
}
void Animator::SetInteger(std::string_view n, int v) {
    if (int i = Param(n, AnimatorController::ParamType::Int); i >= 0) values_[size_t(i)] = float(v);
}
void Animator::SetFloat(std::string_view n, float v) {
    // NaN and infinities are stored as 0, which keeps the comparisons in Passes meaningful.
    if (int i = Param(n, AnimatorController::ParamType::Float); i >= 0) values_[size_t(i)] = std::isfinite(v) ? v : 0.0f;
}
void Animator::SetTrigger(std::string_view n) {
    // Stays set over any number of steps until a transition that tests it is taken, ResetTrigger
    // clears it or the controller is set anew.
    if (int i = Param(n, AnimatorController::ParamType::Trigger); i >= 0) values_[size_t(i)] = 1.0f;
}
void Animator::ResetTrigger(std::string_view n) {
    if (int i = Param(n, AnimatorController::ParamType::Trigger); i >= 0) values_[size_t(i)] = 0.0f;
}
bool Animator::GetBool(std::string_view n) {
    int i = Param(n, AnimatorController::ParamType::Bool);
    return i >= 0 && values_[size_t(i)] != 0.0f;
}
int Animator::GetInteger(std::string_view n) {
    int i = Param(n, AnimatorController::ParamType::Int);
    return i >= 0 ? int(values_[size_t(i)]) : 0;
}
float Animator::GetFloat(std::string_view n) {
    int i = Param(n, AnimatorController::ParamType::Float);
    return i >= 0 ? values_[size_t(i)] : 0.0f;
}
// Looks up the name without regard to type and without a warning, so it can be used to probe for a
// parameter.
bool Animator::HasParameter(std::string_view n) { return Ready() && ctrl_->FindParameter(n) >= 0; }

// Switches at once, without looking at transitions, and restarts the state if it is already
// current. The start is given in clip lengths: 0.5 in a 2-second clip starts at 1 second, and a
// negative value starts at 0. An unknown name leaves the current state running.
void Animator::Play(std::string_view s, float normalizedTime) {
    if (!Ready()) return;
    int i = ctrl_->FindState(s);
    if (i < 0) {
        world().log().warn("Animator on \"{}\": no state \"{}\"", object().name(), std::string(s));
        return;
    }
    Enter(i, std::max(0.0f, normalizedTime) * ctrl_->states[size_t(i)].length);
}

std::string Animator::currentStateName() { return Ready() ? ctrl_->states[size_t(state_)].name : std::string(); }
bool Animator::IsInState(std::string_view s) { return Ready() && ctrl_->states[size_t(state_)].name == s; }
// Goes past 1 in a looping state because time_ is not wrapped: 5 seconds into a 2-second clip
// reads 2.5.
float Animator::normalizedTime() { return Ready() ? time_ / ctrl_->states[size_t(state_)].length : 0.0f; }

void Animator::Enter(int state, float time) {
    state_ = state;
    time_ = time;
    // Tells the next Step to include events lying exactly at the start time, which it would
    // otherwise count as already passed.
    enteredThisStep_ = true;
}

bool Animator::Passes(const AnimatorController::Transition& t) const {
    const auto& st = ctrl_->states[size_t(state_)];
    if (t.exitTime && time_ / st.length < *t.exitTime) return false;
    for (const auto& c : t.conditions) {
        float v = values_[size_t(c.parameter)];
        bool ok = false;
        switch (c.mode) {
        case AnimatorController::Mode::If: ok = v != 0.0f; break;
        case AnimatorController::Mode::IfNot: ok = v == 0.0f; break;
        case AnimatorController::Mode::Greater: ok = v > c.threshold; break;
        case AnimatorController::Mode::Less: ok = v < c.threshold; break;
        // An exact comparison, which suits whole numbers; a computed float may miss the threshold
        // by a rounding step.
        case AnimatorController::Mode::Equals: ok = v == c.threshold; break;
        case AnimatorController::Mode::NotEqual: ok = v != c.threshold; break;
        }
        if (!ok) return false;
    }
    return true;
}

// Sends the event with the one argument it carries. The receiver can run any code, including code
// that switches the state or destroys this animator, so callers must check both before going on.
void Animator::Fire(const AnimatorController::Event& e) {
    if (!objectPtr()) return;
    World& w = world();
    switch (e.arg) {
    case AnimatorController::Event::Arg::None: w.SendMessage(object(), e.function, SendOptions::RequireReceiver); break;
    case AnimatorController::Event::Arg::String: w.SendMessage(object(), e.function, e.stringValue, SendOptions::RequireReceiver); break;
    case AnimatorController::Event::Arg::Int: w.SendMessage(object(), e.function, e.intValue, SendOptions::RequireReceiver); break;
    case AnimatorController::Event::Arg::Float: w.SendMessage(object(), e.function, e.floatValue, SendOptions::RequireReceiver); break;
    }
}

// Events with from < time <= to in clip time; `from` below 0 includes events at 0.
void Animator::FireEvents(float from, float to) {
    const auto& st = ctrl_->states[size_t(state_)];
    if (st.events.empty() || to <= from) return;
    // Both are taken before the first event fires. After each one, `self` has to be tested before
    // state_, because reading a member of a destroyed animator is invalid.
    int myState = state_;
    Ref<Component> self(this);
    if (!st.loop) {
        for (const auto& e : st.events) {
            if (e.time > from && e.time <= to) {
                Fire(e);
                if (!self || state_ != myState) return;  // an event may change the state or destroy us
            }
        }
        return;
    }
    // Looping: every pass through the clip fires its events again (bounded for huge steps).
    float L = st.length;
    // Finds the passes the step touches. With length 2, from 3.5 and to 6.5 these are 1 to 3, and
    // an event at 0.5 falls at 2.5, 4.5 and 6.5; only the last two lie in the range and fire. A
    // `from` just below 0 counts as pass 0.
    long first = long(std::floor(std::max(from, 0.0f) / L));
    long last = long(std::floor(to / L));
    // Keeps the last 17 passes at most; events of earlier ones are dropped, so one huge step
    // cannot send messages without end.
    if (last - first > 16) first = last - 16;
    for (long k = first; k <= last; ++k)
        for (const auto& e : st.events) {
            float t = float(k) * L + e.time;
            if (t > from && t <= to) {
                Fire(e);
                if (!self || state_ != myState) return;
            }
        }
}

// Advances by dt seconds: transitions, then time, then events. A negative or non-finite dt is
// ignored, but a dt of 0 still takes a transition and fires events at the start of a state just
// entered.
void Animator::Step(float dt) {
    if (!Ready() || !std::isfinite(dt) || dt < 0) return;
    // Transitions first, so a trigger set this frame switches state this frame.
    for (const auto& t : ctrl_->transitions) {
        // Transitions are tried in the order of the file and the first that passes wins, so their
        // order is their priority.
        if (t.from >= 0 && t.from != state_) continue;
        // Without this, an any-state transition whose condition stays true would restart its own
        // target on every step.
        if (t.from < 0 && t.to == state_ && !t.canTransitionToSelf) continue;
        if (!Passes(t)) continue;
        // Uses up only the triggers this transition tested. Others stay set and can switch the
        // state in a later step.
        for (const auto& c : t.conditions)
            if (ctrl_->parameters[size_t(c.parameter)].type == AnimatorController::ParamType::Trigger)
                values_[size_t(c.parameter)] = 0.0f;
        Enter(t.to, 0.0f);
        // One transition per step, so a chain of states takes a step for each link.
        break;
    }
    const auto& st = ctrl_->states[size_t(state_)];
    // FireEvents leaves out events at exactly `from`. Just after entering at 0, starting at
    // -0.000001 lets an event at time 0 fire.
    float from = enteredThisStep_ ? time_ - 1e-6f : time_;
    enteredThisStep_ = false;
    float to = time_ + dt * st.speed * speed;
    // A clip that does not loop holds at its end. From then on `from` equals `to`, so its last
    // events do not fire again.
    if (!st.loop) to = std::min(to, st.length);
    if (to < time_) to = time_;  // no running backwards
    int before = state_;
    // Must be stored before the events fire. A handler may call Play, whose new time would be
    // overwritten by a later store, or destroy this object.
    time_ = to;
    FireEvents(from, to);
    (void)before;
}

void Animator::Update() {
    if (!objectPtr()) return;
    Step(world().clock().deltaTime());
}

// ---- clip player ----

void AnimationState::AddMixingTransform(Transform& bone, bool recursive) {
    // Each bone is listed once; adding it again only changes whether its children are included.
    for (auto& m : mixingTransforms)
        if (m.bone.get() == &bone.object()) {
            m.recursive = recursive;
            return;
        }
    mixingTransforms.push_back(Mix{Ref<SceneObject>(&bone.object()), recursive});
}

void AnimationState::RemoveMixingTransform(Transform& bone) {
    // Also sweeps out entries whose bone has been destroyed.
    mixingTransforms.erase(std::remove_if(mixingTransforms.begin(), mixingTransforms.end(),
                                          [&](const Mix& m) { return !m.bone || m.bone.get() == &bone.object(); }),
                           mixingTransforms.end());
}

// Tells whether this clip moves the given bone: one that is listed, or one below a bone listed as
// recursive. Destroyed bones are skipped, so a list holding nothing else matches no bone.
bool AnimationState::Mixes(const Transform& bone) const {
    if (mixingTransforms.empty()) return true;  // no mixing bones: the whole body
    for (const auto& m : mixingTransforms) {
        SceneObject* b = m.bone.get();
        if (!b) continue;
        if (&b->transform() == &bone) return true;
        if (m.recursive && bone.IsChildOf(b->transform())) return true;
    }
    return false;
}

// Rebuilds the states to match the clip list. A clip that already had a state keeps its time,
// weight, speed and mixing bones, while length and loop are taken from the clip again. The vector
// is replaced, so pointers from GetState become invalid.
void Animation::BuildStates() {
    std::vector<AnimationState> next;
    for (const auto& c : clips) {
        // A clip without a name could not be asked for, and Play uses the empty name for the
        // default clip.
        if (c.name.empty()) continue;
        AnimationState s;
        for (const auto& old : states_)
            if (old.name == c.name) s = old;
        s.name = c.name;
        // A length of 0 or less counts as 1 second, so that a clip has some time to run before it
        // ends.
        s.length = c.length > 0 ? c.length : 1.0f;
        s.loop = c.loop;
        next.push_back(std::move(s));
    }
    states_ = std::move(next);
}

void Animation::Awake() { BuildStates(); }

void Animation::Start() {
    if (playAutomatically && !clip.empty()) Play();
}

// Returns null for an unknown name. The pointer lasts only until the states are rebuilt, which a
// later call to this method may do.
AnimationState* Animation::GetState(std::string_view name) {
    for (auto& s : states_)
        if (s.name == name) return &s;
    if (states_.size() != clips.size()) {
        // Clips added from code after Awake.
        bool known = std::any_of(clips.begin(), clips.end(), [&](const AnimationClipInfo& c) { return c.name == name; });
        // Rebuilds only if a clip has this name. Unnamed clips make the two counts differ for
        // good, and asking for an unknown name should not invalidate pointers each time.
        if (known) {
            BuildStates();
            for (auto& s : states_)
                if (s.name == name) return &s;
        }
    }
    return nullptr;
}

bool Animation::Play(std::string_view name) {
    std::string n(name.empty() ? std::string_view(clip) : name);
    // Looked up before anything is changed, so an unknown name returns false and leaves the
    // current clip playing. It also has to come before the loop because it may replace states_.
    AnimationState* s = GetState(n);
    if (!s) return false;
    for (auto& o : states_) {
        o.enabled = false;
        o.weight = 0;
    }
    s->enabled = true;
    s->weight = 1;
    // Restarts from the beginning even if this clip was already playing.
    s->time = 0;
    return true;
}

void Animation::CrossFade(std::string_view name, float) { Play(name); }

// Rewinds as well as stops. Weights are left as they are, and Play sets them anew.
void Animation::Stop() {
    for (auto& s : states_) {
        s.enabled = false;
        s.time = 0;
    }
}

bool Animation::IsPlaying(std::string_view name) const {
    for (const auto& s : states_)
        if (s.name == name) return s.enabled;
    return false;
}

bool Animation::isPlaying() const {
    return std::any_of(states_.begin(), states_.end(), [](const AnimationState& s) { return s.enabled; });
}

void Animation::Update() {
    float dt = world().clock().deltaTime();
    for (auto& s : states_) {
        if (!s.enabled) continue;
        s.time += dt * s.speed;
        // A clip that does not loop ends exactly at its length and turns itself off: with length
        // 1, time 0.95 and a step of 0.1, the 1.05 is cut to 1 and IsPlaying turns false. A
        // looping clip's time is not wrapped and keeps growing.
        if (!s.loop && s.time >= s.length) {
            s.time = s.length;
            s.enabled = false;
        }
    }
}

}  // namespace vantor
