#pragma once
// Animation as logic: state machines with parameters, transitions and timed events, and a
// plain clip player. Nothing here draws; headless peers run it the same way, because events
// call named operations on the object (an attack's bite, a reload's end).
//
// Controller asset (assets/animation/<name>.json):
//   {"parameters": [{"name": "Open", "type": "bool"}, {"name": "Shoot", "type": "trigger"},
//                   {"name": "LowerState", "type": "int", "default": 0}, {"name": "Blend", "type": "float"}],
//    "entry": "Idle",
//    "states": [{"name": "Idle", "length": 1.0, "speed": 1.0, "loop": true},
//               {"name": "Attack", "length": 0.8, "events": [{"time": 0.4, "function": "DoAttack"}]}],
//    "transitions": [{"from": "Any", "to": "Attack", "conditions": [{"parameter": "Shoot", "mode": "if"}]},
//                    {"from": "Attack", "to": "Idle", "exitTime": 1.0}]}
// Condition modes: "if", "ifNot" (bools and triggers), "greater", "less", "equals", "notEqual"
// (with "threshold"). Event times are seconds into the state's clip; an event may carry one
// "string", "int" or "float" argument.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor {

struct AnimatorController {
    enum class ParamType : uint8_t { Bool, Int, Float, Trigger };
    struct Parameter {
        std::string name;
        ParamType type = ParamType::Bool;
        float defaultValue = 0;  // bools and triggers: 0 or 1
    };
    struct Event {
        float time = 0;
        std::string function;
        enum class Arg : uint8_t { None, String, Int, Float } arg = Arg::None;
        std::string stringValue;
        int intValue = 0;
        float floatValue = 0;
    };
    struct State {
        std::string name;
        float length = 1.0f;
        float speed = 1.0f;
        bool loop = false;
        std::vector<Event> events;  // by time
    };
    enum class Mode : uint8_t { If, IfNot, Greater, Less, Equals, NotEqual };
    struct Condition {
        int parameter = -1;
        Mode mode = Mode::If;
        float threshold = 0;
    };
    struct Transition {
        int from = -1;  // -1: from any state
        int to = -1;
        std::vector<Condition> conditions;
        std::optional<float> exitTime;  // normalised time of the source state
        bool canTransitionToSelf = false;
    };

    std::string name;
    std::vector<Parameter> parameters;
    std::vector<State> states;
    std::vector<Transition> transitions;
    int entry = 0;

    int FindParameter(std::string_view n) const;
    int FindState(std::string_view n) const;

    // Throws std::runtime_error naming `origin` and the entry on a bad controller.
    static AnimatorController Parse(std::string_view jsonText, const std::string& origin);
};

// The world's controllers by asset path (parsed once); null (logged) when missing or bad.
std::shared_ptr<const AnimatorController> LoadAnimatorController(World& world, const AssetRef& ref);

class Animator : public Component {
    VANTOR_COMPONENT(Animator, Component)
public:
    AssetRef controller;
    float speed = 1.0f;

    void SetController(std::shared_ptr<const AnimatorController> c);
    const AnimatorController* runtimeController();

    void SetBool(std::string_view name, bool v);
    void SetInteger(std::string_view name, int v);
    void SetFloat(std::string_view name, float v);
    void SetTrigger(std::string_view name);
    void ResetTrigger(std::string_view name);
    bool GetBool(std::string_view name);
    int GetInteger(std::string_view name);
    float GetFloat(std::string_view name);
    bool HasParameter(std::string_view name);

    // Jumps to a state (from its start unless normalizedTime is given).
    void Play(std::string_view state, float normalizedTime = 0.0f);
    std::string currentStateName();
    bool IsInState(std::string_view state);
    float normalizedTime();  // of the current state; keeps growing on looping states
    float stateTime() const { return time_; }

    // Advances by dt seconds: transitions, then time, then the events passed.
    void Step(float dt);
    void Update() override;

    static void Reflect(Reflector<Animator>& r) {
        r.field("controller", &Animator::controller);
        r.field("speed", &Animator::speed);
    }

private:
    bool Ready();
    int Param(std::string_view name, AnimatorController::ParamType want);
    void Enter(int state, float time);
    bool Passes(const AnimatorController::Transition& t) const;
    void FireEvents(float from, float to);
    void Fire(const AnimatorController::Event& e);

    std::shared_ptr<const AnimatorController> ctrl_;
    std::string loadedPath_;
    std::vector<float> values_;
    int state_ = -1;
    float time_ = 0;
    bool enteredThisStep_ = false;
    std::vector<std::string> warned_;
};

// A plain clip player: named clips with lengths, one playing at a time, and the bones each
// clip's state mixes.
struct AnimationClipInfo {
    VANTOR_RECORD(AnimationClipInfo)
    std::string name;
    float length = 1.0f;
    bool loop = false;
    static void Reflect(Reflector<AnimationClipInfo>& r) {
        r.field("name", &AnimationClipInfo::name);
        r.field("length", &AnimationClipInfo::length);
        r.field("loop", &AnimationClipInfo::loop);
    }
};

struct AnimationState {
    std::string name;
    float length = 1.0f;
    bool loop = false;
    float time = 0;
    float speed = 1.0f;
    float weight = 0;
    bool enabled = false;
    struct Mix {
        Ref<SceneObject> bone;
        bool recursive = true;
    };
    std::vector<Mix> mixingTransforms;
    void AddMixingTransform(Transform& bone, bool recursive = true);
    void RemoveMixingTransform(Transform& bone);
    bool Mixes(const Transform& bone) const;
};

class Animation : public Component {
    VANTOR_COMPONENT(Animation, Component)
public:
    std::vector<AnimationClipInfo> clips;
    std::string clip;  // the default clip
    bool playAutomatically = true;

    bool Play(std::string_view name = {});
    void CrossFade(std::string_view name, float fadeLength = 0.3f);
    void Stop();
    bool IsPlaying(std::string_view name) const;
    bool isPlaying() const;
    AnimationState* GetState(std::string_view name);
    AnimationState* operator[](std::string_view name) { return GetState(name); }

    void Awake() override;
    void Start() override;
    void Update() override;

    static void Reflect(Reflector<Animation>& r) {
        r.field("clips", &Animation::clips);
        r.field("clip", &Animation::clip);
        r.field("playAutomatically", &Animation::playAutomatically);
    }

private:
    void BuildStates();
    std::vector<AnimationState> states_;
};

}  // namespace vantor
