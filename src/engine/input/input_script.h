#pragma once
// Input scripts: a text file of timed presses, axes, pointer moves and clicks, played into a
// world as if a person sat at it. One step a line, run in order; `wait` lines hold the rest back.
//
//   # a comment (also after a step)
//   wait 1.5                 seconds
//   wait frames 10
//   wait scene greyfield     until that scene is the active one
//   wait object HUD          until an active object of that name (or path) is in the scene
//   wait tag Player          until an active object with that tag is in the scene
//   wait until spawned       until a condition the app defines holds (DefineCondition)
//                            The waits on a scene, object, tag or condition give up after
//                            kConditionDeadline seconds of the machine's clock (they wait on
//                            other processes, whose pace is not the script's): the script says
//                            so and asks the app to stop.
//   press w / release w      a key, by its bindings name ("left shift", "mouse 0", "f1", ...)
//   tap e                    down and up within one frame
//   type hello there         text input
//   axis Vertical 1          holds a named axis at a value; "axis Vertical off" lets it go
//   button Fire1 down        holds a named button ("up" releases it, "off" lets it go)
//   pointer 640 360          pointer to window pixels from the top left
//   look 40 -10 [FRAMES]     relative pointer motion (turning while the pointer is locked),
//                            spread evenly over FRAMES frames from this one (1 unless given)
//   click 640 360 [BUTTON]   move there, press and release (button 0 unless given)
//   down [BUTTON] / up [BUTTON]  a pointer button at the pointer
//   wheel 1
//   send OBJECT MESSAGE [TEXT]  a named message (with a text argument) to a scene object by name
//   log TEXT                 writes "input script: TEXT" to the world's log
//   screenshot [PATH]        asks the window for a picture, once the panels on the screen have
//                            finished opening (their animators have played their state once)
//   quit                     asks the app to stop
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input/input.h"

namespace vantor {

struct InputScriptStep {
    enum class Kind : uint8_t {
        WaitSeconds, WaitFrames, WaitScene, WaitObject, WaitTag, WaitUntil, Press, Release, Tap, Type, Axis, ClearAxis, Button, ClearButton,
        Pointer, Look, Click, Down, Up, Wheel, Send, Log, Screenshot, Quit
    };
    Kind kind = Kind::WaitSeconds;
    int line = 0;
    KeyCode key = KeyCode::None;
    int button = 0;
    int frames = 1;       // Look: frames the motion is spread over
    float x = 0, y = 0;   // seconds, frames, axis value, pointer position or motion, wheel
    bool held = false;    // Button
    std::string text;     // scene, axis or button name, typed text, log text, screenshot path, object
    std::string message;  // Send: the message name
    std::string argument; // Send: its text argument ("" = none)
};

struct InputScript {
    std::string origin;  // file name, for messages
    std::vector<InputScriptStep> steps;

    // False with `error` set to "ORIGIN:LINE: what is wrong" on the first bad line.
    static bool Parse(std::string_view text, const std::string& origin, InputScript& out, std::string& error);
    static bool Load(const std::string& path, InputScript& out, std::string& error);
};

// Plays a script into a world. Also polls `inner` (the window's source) so that the window
// keeps answering and a person can still take part; scripted events come after its own.
class InputScriptPlayer : public InputSource {
public:
    InputScriptPlayer(World& world, InputScript script, std::shared_ptr<InputSource> inner = nullptr);

    void Poll(InputPoll& out) override;
    void SetPointerLocked(bool locked) override;
    void SetPointerVisible(bool visible) override;

    // Seconds of the machine's clock a wait on a scene, object, tag or condition may take.
    static constexpr double kConditionDeadline = 120.0;
    void SetConditionDeadline(double seconds) { conditionDeadline_ = seconds; }
    // Frames a screenshot waits at most for the panels on the screen to finish opening.
    static constexpr int kSettleFrames = 600;

    bool finished() const { return next_ >= script_.steps.size(); }
    // A condition `wait until NAME` waits for, in every script played into `world`.
    static void DefineCondition(World& world, const std::string& name, std::function<bool()> holds);
    // `screenshot` steps call this with their path ("" when the line named none).
    void SetScreenshotHandler(std::function<void(const std::string&)> handler) { onScreenshot_ = std::move(handler); }

private:
    bool Run(const InputScriptStep& step);  // false: a wait that has not passed yet
    // A wait on something outside the script's own frames; false while `holds` is false and the
    // deadline has not passed.
    bool WaitCondition(const InputScriptStep& step, bool holds, const char* what);
    bool Settled() const;  // no panel on the screen in the middle of opening

    World& world_;
    InputScript script_;
    std::shared_ptr<InputSource> inner_;
    ScriptedInputSource scripted_;
    std::function<void(const std::string&)> onScreenshot_;
    size_t next_ = 0;
    bool waiting_ = false;
    double waitUntil_ = 0;
    uint64_t waitFrame_ = 0;
    double waitDeadline_ = 0;
    double conditionDeadline_ = kConditionDeadline;
    uint64_t settleFrom_ = 0;  // the frame a screenshot step began  // the machine's clock, for condition waits
    int lookFrames_ = 0;  // frames of a spread look still to come
    Vec2 lookStep_{0, 0};
};

}  // namespace vantor
