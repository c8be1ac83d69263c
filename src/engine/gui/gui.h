#pragma once
// The immediate-mode GUI, drawn with Dear ImGui. Call it from OnGUI (or anywhere in a frame):
//
//   Gui::Label(Rect{10, 10, 200, 20}, "<color=yellow>Hello</color>");
//   if (Gui::Button(Rect{10, 40, 120, 30}, "Resume")) ...;
//   Gui::SetNextControlName("Chattext");
//   text = Gui::TextField(Rect{10, 210, 200, 20}, text, 100);
//   if (Gui::CurrentEvent().isKey && Gui::CurrentEvent().keyCode == KeyCode::Return) ...;
//
// Rectangles are pixels from the top left. Each world has its own ImGui context; headless
// worlds lay out and hit-test the same way, they just draw nowhere.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/gui/gui_style.h"
#include "engine/gui/texture.h"
#include "engine/input/input.h"

struct ImGuiContext;
struct ImDrawList;
struct ImDrawData;

namespace vantor {

struct GuiEvent {
    enum class Type : uint8_t { None, KeyDown, KeyUp, MouseDown, MouseUp };
    Type type = Type::None;
    KeyCode keyCode = KeyCode::None;
    int button = 0;
    Vec2 mousePosition{0, 0};  // top-left pixels
    bool shift = false, control = false, alt = false;
    bool isKey() const { return type == Type::KeyDown || type == Type::KeyUp; }
};

enum class ScaleMode : uint8_t { StretchToFill, ScaleAndCrop, ScaleToFit };

namespace Gui {

void Label(const Rect& r, std::string_view text);
void Label(const Rect& r, std::string_view text, const GuiStyle& style);
void Box(const Rect& r, std::string_view text = {});
void Box(const Rect& r, std::string_view text, const GuiStyle& style);
// True once, on the frame the pointer is released over the button it was pressed on.
bool Button(const Rect& r, std::string_view text);
bool Button(const Rect& r, std::string_view text, const GuiStyle& style);
bool Button(const Rect& r, const AssetRef& image);
// The edited text; maxLength <= 0 means no limit beyond a sane bound.
std::string TextField(const Rect& r, const std::string& text, int maxLength = -1);
std::string TextField(const Rect& r, const std::string& text, int maxLength, const GuiStyle& style);
bool Toggle(const Rect& r, bool value, std::string_view text);
void DrawTexture(const Rect& r, const AssetRef& image, ScaleMode mode = ScaleMode::StretchToFill);
void DrawTexture(const Rect& r, const Texture* image, ScaleMode mode = ScaleMode::StretchToFill);

// Names the next control (text field or button) for focus.
void SetNextControlName(std::string name);
void FocusControl(std::string_view name);  // "" drops the focus
std::string GetNameOfFocusedControl();

// Groups move the origin and clip; scroll views show a part of a larger area.
void BeginGroup(const Rect& r);
void EndGroup();
Vec2 BeginScrollView(const Rect& position, Vec2 scrollPosition, const Rect& viewRect);
void EndScrollView();

// The active skin (the default one at the start of each frame). Changes to its styles stay.
GuiSkin& skin();
void SetSkin(std::shared_ptr<GuiSkin> s);  // null: the default skin
void SetSkin(const AssetRef& ref);
// Tint of everything drawn, (1,1,1,1) at the start of each frame.
Color& color();
// Draw order: a larger depth is drawn in front. 0 at the start of each frame. Retained-UI
// canvases sit on the same axis at their sorting order, under the immediate GUI of equal depth:
// at the default 0 the immediate GUI (world captions, the crosshair) is under every canvas of a
// positive order (the HUD and its panels, popups).
int& depth();
// While false, controls draw but do not react.
bool& enabled();

// The key or pointer event of this frame (at most one key-down is taken per frame).
const GuiEvent& CurrentEvent();

// A picture of the current world's assets (its width, height and pixels), or null.
const Texture* LoadTexture(const AssetRef& ref);

// The size a text takes in a style (one line unless it wraps in `width`).
Vec2 CalcSize(std::string_view text, const GuiStyle& style, float width = 0);

}  // namespace Gui

// One world's GUI state. Reached through Gui:: for the current world.
class GuiState {
public:
    GuiState();
    ~GuiState();
    GuiState(const GuiState&) = delete;
    GuiState& operator=(const GuiState&) = delete;

    ImGuiContext* context() const { return ctx_; }
    // Opens this world's GUI frame (once per world frame); ends the previous one if still open.
    void Begin(World& world);
    // Draws the retained UI into the frame, each canvas on the layer of its sorting order.
    void DrawRetained(World& world);
    // Ends the frame and builds the draw data.
    void End();
    bool frameOpen() const { return open_; }
    uint64_t frame() const { return frame_; }
    // The draw data of the last ended frame (null before the first).
    ImDrawData* drawData() const;
    // Draw list behind every window (the retained UI draws there).
    ImDrawList* backgroundDrawList() const;
    void MakeCurrent() const;

    // Used by Gui::.
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    void CloseFrames();
    ImGuiContext* ctx_ = nullptr;
    std::unique_ptr<Impl> impl_;
    bool open_ = false;
    uint64_t frame_ = 0;
};

GuiState& GuiOf(World& world);  // opened for the world's current frame

// Opens the GUI frame before the components' OnGUI and ends it after them; draws the retained
// UI in between.
class GuiSystem : public WorldSystem {
public:
    explicit GuiSystem(World& world) : world_(world) {}
    void Gui() override;
    void AfterGui() override;

private:
    World& world_;
};

// Lays out and draws a text (with markup when the style allows) into a rectangle given from the
// top left. Needs an open GUI frame.
void DrawStyledText(ImDrawList& list, const Rect& topLeftRect, std::string_view text, const GuiStyle& style,
                    float fontSize, const Color& tint);

// Draws every retained-UI canvas of the world into the GUI frame (implemented by engine/ui);
// `onLayer` hears each canvas's sorting order before it is drawn.
void DrawRetainedUi(World& world, ImDrawList& list, const std::function<void(int order)>& onLayer = {});

}  // namespace vantor
