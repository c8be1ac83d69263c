#pragma once
// Named axes and buttons, physical keys, pointer and pointer lock, per world.
//
// A world reads its input from one InputSource: the window's (SDL) in the client, a
// ScriptedInputSource in tests and bots, or none (everything reads as released). The state
// advances once per frame, on the first question asked in that frame or from the InputSystem.
//
// Coordinates: sources and the immediate GUI use window pixels from the top left;
// Input::mousePosition() answers from the bottom left (y up), like screen points of the camera
// and the retained UI.
#include <bitset>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/input/key_code.h"
#include "engine/math.h"
#include "engine/world.h"

namespace vantor {

struct InputEvent {
    enum class Type : uint8_t { KeyDown, KeyUp, Text, PointerMove, PointerDown, PointerUp, Wheel };
    Type type = Type::KeyDown;
    KeyCode key = KeyCode::None;  // KeyDown / KeyUp (pointer buttons also arrive as Mouse0..)
    int button = 0;               // PointerDown / PointerUp
    Vec2 position{0, 0};          // pointer events: window pixels from the top left
    Vec2 delta{0, 0};             // PointerMove: motion (also while the pointer is locked); Wheel: x, y
    std::string text;             // Text: UTF-8
};

// What a source saw since it was last polled.
struct InputPoll {
    std::vector<InputEvent> events;
    bool quitRequested = false;
    int displayWidth = 0, displayHeight = 0;  // 0: unchanged
    // Scripted values by name, taking the place of whatever is bound to the name.
    const std::unordered_map<std::string, float>* axisOverrides = nullptr;
    const std::unordered_map<std::string, bool>* buttonOverrides = nullptr;
};

class InputSource {
public:
    virtual ~InputSource() = default;
    virtual void Poll(InputPoll& out) = 0;
    virtual void SetPointerLocked(bool /*locked*/) {}
    virtual void SetPointerVisible(bool /*visible*/) {}
};

// Feeds the same names as a player would, for tests and bots.
class ScriptedInputSource : public InputSource {
public:
    void Poll(InputPoll& out) override;

    void SetAxis(const std::string& name, float value) { axes_[name] = value; }
    void ClearAxis(const std::string& name) { axes_.erase(name); }
    void SetButton(const std::string& name, bool held) { buttons_[name] = held; }
    void ClearButton(const std::string& name) { buttons_.erase(name); }

    void PressKey(KeyCode key);
    void ReleaseKey(KeyCode key);
    void TapKey(KeyCode key);  // down and up within one frame
    void TypeText(std::string utf8);

    // Window pixels from the top left.
    void MovePointer(float x, float y);
    void MoveMouse(float dx, float dy);  // relative motion (look input), position unchanged
    void PointerDown(int button = 0);
    void PointerUp(int button = 0);
    void Click(float x, float y, int button = 0);
    void Wheel(float dy);

    void Resize(int width, int height) { width_ = width, height_ = height; }
    void RequestQuit() { quit_ = true; }

    bool pointerLocked() const { return locked_; }
    bool pointerVisible() const { return visible_; }
    void SetPointerLocked(bool locked) override { locked_ = locked; }
    void SetPointerVisible(bool visible) override { visible_ = visible; }

private:
    std::vector<InputEvent> pending_;
    std::unordered_map<std::string, float> axes_;
    std::unordered_map<std::string, bool> buttons_;
    Vec2 pointer_{0, 0};
    int width_ = 0, height_ = 0;
    bool quit_ = false;
    bool locked_ = false, visible_ = true;
};

// Axis and button definitions (assets/input/bindings.json).
struct AxisBinding {
    enum class Source : uint8_t { Keys, MouseX, MouseY, Wheel };
    std::string name;
    Source source = Source::Keys;
    std::vector<KeyCode> positive, negative;
    float sensitivity = 3.0f;  // keys: units per second towards the target; mouse: per pixel
    float gravity = 3.0f;      // keys: units per second back to rest
    bool snap = true;          // keys: reversing jumps through zero
    bool invert = false;
};
struct ButtonBinding {
    std::string name;
    std::vector<KeyCode> keys;
};
struct InputBindings {
    std::vector<AxisBinding> axes;
    std::vector<ButtonBinding> buttons;

    // Throws std::runtime_error naming `origin` and the entry on a bad file.
    static InputBindings Parse(std::string_view jsonText, const std::string& origin = "bindings");
    static InputBindings Load(const std::string& path);
    static InputBindings Defaults();
};

// One world's input. Reached through Input:: for the current world.
class InputState {
public:
    InputState();
    ~InputState();

    void SetSource(std::shared_ptr<InputSource> source);
    InputSource* source() const { return source_.get(); }
    void SetBindings(InputBindings b);
    const InputBindings& bindings() const { return bindings_; }

    // Polls the source and moves on to frame `frame` (no-op when already there).
    void Advance(uint64_t frame, float dt);
    void Sync(World& world);
    uint64_t frame() const { return frame_; }

    bool key(KeyCode k) const { return held_[Index(k)]; }
    bool keyDown(KeyCode k) const { return down_[Index(k)]; }
    bool keyUp(KeyCode k) const { return up_[Index(k)]; }
    float axis(std::string_view name);
    float axisRaw(std::string_view name);
    bool button(std::string_view name);
    bool buttonDown(std::string_view name);
    bool buttonUp(std::string_view name);

    Vec2 pointer() const { return pointer_; }  // top-left pixels
    Vec2 pointerDelta() const { return pointerDelta_; }
    Vec2 wheel() const { return wheel_; }
    const std::string& text() const { return text_; }
    const std::vector<InputEvent>& events() const { return events_; }  // this frame, in order
    bool quitRequested() const { return quit_; }
    // The last window size a source reported (0 when none did).
    int displayWidth() const { return displayWidth_; }
    int displayHeight() const { return displayHeight_; }

    bool pointerLocked() const { return locked_; }
    bool pointerVisible() const { return visible_; }
    void SetPointerLocked(bool on);
    void SetPointerVisible(bool on);

private:
    static size_t Index(KeyCode k) { return size_t(k) < kKeyCodeCount ? size_t(k) : 0; }
    struct ButtonState {
        bool held = false, down = false, up = false;
    };
    void Warn(std::string_view name);
    const AxisBinding* FindAxis(std::string_view name) const;
    const ButtonBinding* FindButton(std::string_view name) const;
    float RawAxisValue(const AxisBinding& a) const;
    bool KeysHeld(const std::vector<KeyCode>& keys) const;
    bool KeysDown(const std::vector<KeyCode>& keys) const;
    bool KeysUp(const std::vector<KeyCode>& keys) const;
    ButtonState ButtonNow(std::string_view name);

    std::shared_ptr<InputSource> source_;
    InputBindings bindings_;
    uint64_t frame_ = 0;
    std::bitset<kKeyCodeCount> held_, down_, up_;
    Vec2 pointer_{0, 0}, pointerDelta_{0, 0}, wheel_{0, 0};
    std::string text_;
    std::vector<InputEvent> events_;
    bool quit_ = false;
    int displayWidth_ = 0, displayHeight_ = 0;
    bool locked_ = false, visible_ = true;
    std::unordered_map<std::string, float> axisOverrides_;
    std::unordered_map<std::string, bool> buttonOverrides_, prevButtonOverrides_;
    std::unordered_map<std::string, float> smoothed_;  // key axes
    std::vector<std::string> warned_;
    float dt_ = 0;
};

// The screen of a world: the window's size in the client, a fixed size headless.
struct ScreenState {
    int width = 1280;
    int height = 720;
    float framebufferScale = 1.0f;  // framebuffer pixels per window pixel (high-density displays)
};
namespace Screen {
int width();
int height();
void SetSize(World& world, int width, int height);
}  // namespace Screen

// The current world's input.
namespace Input {
InputState& Of(World& world);  // synced to the world's frame
// Gives the world the shipped key bindings (assets/input/bindings.json) when that file exists.
// False, with the error in the world's log, when it cannot be read.
bool UseShippedBindings(World& world);
InputState& State();           // the current world's (a detached one outside any world)

float GetAxis(std::string_view name);
float GetAxisRaw(std::string_view name);
bool GetButton(std::string_view name);
bool GetButtonDown(std::string_view name);
bool GetButtonUp(std::string_view name);
bool GetKey(KeyCode key);
bool GetKeyDown(KeyCode key);
bool GetKeyUp(KeyCode key);
bool GetMouseButton(int button);
bool GetMouseButtonDown(int button);
bool GetMouseButtonUp(int button);
Vec3 mousePosition();  // pixels from the bottom left, z = 0
const std::string& inputString();
bool anyKey();
// Pointer lock and visibility; the source (window) does the platform part.
void SetPointerLocked(bool locked);
bool pointerLocked();
void SetPointerVisible(bool visible);
bool pointerVisible();
}  // namespace Input

// Polls the world's input at the start of every frame (the window pumps its events there).
class InputSystem : public WorldSystem {
public:
    explicit InputSystem(World& world) : world_(world) {}
    void BeginFrame() override;

private:
    World& world_;
};

}  // namespace vantor
