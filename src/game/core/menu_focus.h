#pragma once
// Keyboard focus over the retained UI's controls: Tab, Shift+Tab and the arrow keys step through
// the shown controls in reading order, Return or Space presses the focused one, and an outline
// follows it. The pointer moves the focus to the control it hovers.
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "engine/ui/ui.h"

namespace vantor::game {

// Reading order of control rectangles (bottom-left pixels, y up): rows from the top, a row
// being rectangles whose top edges lie within `rowTolerance`, left to right within a row.
std::vector<size_t> ReadingOrder(const std::vector<Rect>& rects, float rowTolerance = 8.0f);
// The index `step` places after `current` in a ring of `count` (-1: none focused yet, so a step
// forward lands on the first and a step back on the last).
int StepFocus(int current, int count, int step);

class MenuFocus : public Component {
    VANTOR_COMPONENT(MenuFocus, Component)
public:
    Ref<UiRect> Frame;  // drawn around the focused control; hidden while none is
    float FramePadding = 3.0f;
    AssetRef SoundClick;  // played by this object's audio source when a button is pressed

    UiSelectable* focused() const { return focused_.get(); }
    void Focus(UiSelectable* control) { focused_ = control; }
    // The controls that can take the focus now, in reading order.
    std::vector<UiSelectable*> Candidates() const;

    void Start() override;
    void Update() override;
    void LateUpdate() override;  // places the frame after the controls have moved

    static void Reflect(Reflector<MenuFocus>& r) {
        r.field("Frame", &MenuFocus::Frame);
        r.field("FramePadding", &MenuFocus::FramePadding);
        r.field("SoundClick", &MenuFocus::SoundClick);
    }

private:
    void Activate(UiSelectable* control);
    void PlayClick();
    Ref<UiSelectable> focused_;
    Ref<UiSelectable> hoveredLast_;
    bool wasEditing_ = false;
};

// Scales the canvas on its object with the window, so a layout made for the reference size fills
// other windows alike: the factor is the smaller of the width and height ratios.
class ScreenScale : public Component {
    VANTOR_COMPONENT(ScreenScale, Component)
public:
    Vec2 referenceResolution{1280, 720};

    static float Factor(Vec2 screen, Vec2 reference);
    void Awake() override { Apply(); }
    void Update() override { Apply(); }

    static void Reflect(Reflector<ScreenScale>& r) { r.field("referenceResolution", &ScreenScale::referenceResolution); }

private:
    void Apply();
};

}  // namespace vantor::game
