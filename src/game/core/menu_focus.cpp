/*
 * Gives menus a keyboard focus and fits canvases to the window. Each Update() collects the
 * controls that can take the focus, repairs a lost focus, lets a newly hovered control claim it,
 * then works through the frame's key events in order. LateUpdate() then places the outline around
 * the result. The list of candidates is a snapshot, so it is rebuilt whenever an edit ends or a
 * press may have changed what is shown. ScreenScale is independent of the focus code and only sets
 * its canvas's scale factor.
 */
#include "game/core/menu_focus.h"

#include <algorithm>
#include <numeric>

#include "engine/audio/audio.h"
#include "engine/input/input.h"
#include "engine/ui/ui.h"
#include "engine/world.h"

namespace vantor::game {

// Returns indices into rects, not rectangles, so callers can reorder a parallel list.
std::vector<size_t> ReadingOrder(const std::vector<Rect>& rects, float rowTolerance) {
    std::vector<size_t> order(rects.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Rows first: sort by top edge, then group tops that lie close together.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rects[a].yMax() > rects[b].yMax(); });
    // A row is measured from its first, highest top edge, not from neighbour to neighbour. With
    // tolerance 8, tops at 700, 695 and 690 give a row of the first two (difference 5), while 690
    // starts a new row (difference 10).
    for (size_t start = 0; start < order.size();) {
        size_t end = start + 1;
        while (end < order.size() && rects[order[start]].yMax() - rects[order[end]].yMax() <= rowTolerance) ++end;
        // Within a row only x counts; the sort is stable, so equal x values keep the order from
        // top to bottom.
        std::stable_sort(order.begin() + long(start), order.begin() + long(end),
                         [&](size_t a, size_t b) { return rects[a].x < rects[b].x; });
        start = end;
    }
    return order;
}

int StepFocus(int current, int count, int step) {
    // An empty ring has no valid index; callers must check for -1 before indexing.
    if (count <= 0) return -1;
    if (current < 0 || current >= count) return step >= 0 ? 0 : count - 1;
    // The remainder of a negative number is negative in C++, so count is added before the second
    // remainder. From 0 with step -1 and count 5: -1 % 5 is -1, plus 5 is 4, the last entry.
    return ((current + step) % count + count) % count;
}

namespace {

// Walks up to the root without stopping at the first hit, so the outermost canvas wins and a
// nested canvas does not decide the control's layer. Returns null when no ancestor has one.
UiCanvas* OuterCanvas(SceneObject& o) {
    UiCanvas* found = nullptr;
    for (Transform* t = &o.transform(); t; t = t->parent())
        if (auto* c = t->object().GetComponent<UiCanvas>()) found = c;
    return found;
}

// A control takes the focus only if it is active, interactable and has a rectangle with a positive
// area on screen. Null is accepted and refused as a candidate.
bool Takes(UiSelectable* s) {
    if (!s || !s->isActiveAndEnabled() || !s->interactable) return false;
    UiRect* r = s->GetComponent<UiRect>();
    if (!r) return false;
    Rect sr = r->screenRect();
    return sr.width > 0 && sr.height > 0;
}

bool IsKey(const InputEvent& e, std::initializer_list<KeyCode> keys) {
    return e.type == InputEvent::Type::KeyDown && std::find(keys.begin(), keys.end(), e.key) != keys.end();
}

}  // namespace

std::vector<UiSelectable*> MenuFocus::Candidates() const {
    std::vector<UiSelectable*> all;
    int top = INT32_MIN;
    for (UiSelectable* s : world().FindObjectsOfType<UiSelectable>()) {
        if (!Takes(s)) continue;
        UiCanvas* c = OuterCanvas(s->object());
        if (!c) continue;
        // A canvas in front (a popup) keeps the focus to itself.
        if (c->sortingOrder > top) {
            // A higher canvas discards everything gathered so far. With controls on orders 0, 10,
            // 0 the first is dropped at 10 and the last is skipped, leaving only the one on 10.
            top = c->sortingOrder;
            all.clear();
        }
        if (c->sortingOrder == top) all.push_back(s);
    }
    std::vector<Rect> rects;
    // Takes() has already required a UiRect, so each entry has one. rects and all stay index for
    // index alike, which the loop below relies on.
    for (UiSelectable* s : all) rects.push_back(s->GetComponent<UiRect>()->screenRect());
    std::vector<UiSelectable*> out;
    for (size_t i : ReadingOrder(rects)) out.push_back(all[i]);
    return out;
}

void MenuFocus::Start() {
    // The listeners hold a Ref and test it, since a button may still be pressed after this
    // component is gone. Buttons created after Start() get no listener here.
    Ref<MenuFocus> self(this);
    for (UiButton* b : world().FindObjectsOfType<UiButton>(true))
        b->AddListener([self] {
            if (self) self->PlayClick();
        });
}

void MenuFocus::PlayClick() {
    if (SoundClick.empty()) return;
    if (auto* src = GetComponent<AudioSource>()) src->PlayOneShot(SoundClick);
}

void MenuFocus::Activate(UiSelectable* control) {
    if (auto* b = dynamic_cast<UiButton*>(control)) {
        b->Press();
    } else if (auto* f = dynamic_cast<UiInputField*>(control)) {
        f->ActivateInputField();
    } else if (auto* t = dynamic_cast<UiToggle*>(control)) {
        // Start() hooks the click sound to buttons only, so a toggle switched from the keyboard
        // plays it here.
        t->SetIsOn(!t->isOn);
        PlayClick();
    }
}

void MenuFocus::Update() {
    World& w = world();
    InputState& in = Input::Of(w);
    std::vector<UiSelectable*> list = Candidates();
    // Captures list by reference, so after list is rebuilt the lookup works on the new one. Gives
    // -1 for null or for a control no longer listed.
    auto indexOf = [&](UiSelectable* s) {
        auto it = std::find(list.begin(), list.end(), s);
        return it == list.end() ? -1 : int(it - list.begin());
    };
    // A focused control that was hidden, disabled or covered by a higher canvas loses the focus to
    // the first candidate.
    if (indexOf(focused_.get()) < 0) focused_ = list.empty() ? nullptr : list.front();
    // The pointer takes the focus to what it hovers.
    for (UiSelectable* s : list)
        if (s->hovered() && s != focused_.get() && s != hoveredLast_.get()) focused_ = s;
    // Remembering the hovered control makes hovering count only on entry. Otherwise a pointer
    // resting on a button would pull the focus back in the frame after each arrow key.
    hoveredLast_ = nullptr;
    for (UiSelectable* s : list)
        if (s->hovered()) hoveredLast_ = s;

    // An edit in progress owns the keyboard; Return ends it (the field does that) without
    // pressing anything, and Tab or the vertical arrows end it and move on.
    UiInputField* editing = UiEvents::focusedField(w);
    // True if a field was being edited at the previous Update(). The Return that ended the edit
    // may still be among this frame's events and must not press the focused control as well.
    bool justEdited = wasEditing_;
    wasEditing_ = editing != nullptr;
    Ref<MenuFocus> self(this);
    for (const InputEvent& e : in.events()) {
        if (!self) return;
        if (e.type != InputEvent::Type::KeyDown) continue;
        bool shift = in.key(KeyCode::LeftShift) || in.key(KeyCode::RightShift);
        int step = 0;
        // Left and right step only outside an edit, where they are left to the text field; Tab and
        // the vertical arrows step in both cases.
        if (IsKey(e, {KeyCode::Tab})) step = shift ? -1 : 1;
        else if (IsKey(e, {KeyCode::DownArrow})) step = 1;
        else if (IsKey(e, {KeyCode::UpArrow})) step = -1;
        else if (!editing && IsKey(e, {KeyCode::RightArrow})) step = 1;
        else if (!editing && IsKey(e, {KeyCode::LeftArrow})) step = -1;
        if (step != 0) {
            if (editing) {
                editing->DeactivateInputField();
                editing = nullptr;
                // Ending the edit may change which controls are available, so the step is taken on
                // a fresh list.
                list = Candidates();
            }
            int i = StepFocus(indexOf(focused_.get()), int(list.size()), step);
            focused_ = i < 0 ? nullptr : list[size_t(i)];
            continue;
        }
        if (editing || justEdited) continue;
        if (IsKey(e, {KeyCode::Return, KeyCode::KeypadEnter, KeyCode::Space}) && focused_) {
            Activate(focused_.get());
            // The press may have switched panels or scenes.
            if (!self) return;
            // Later events in the same frame must see the controls and the text field as the press
            // left them.
            list = Candidates();
            editing = UiEvents::focusedField(w);
        }
    }
    if (indexOf(focused_.get()) < 0) focused_ = list.empty() ? nullptr : list.front();
}

void MenuFocus::LateUpdate() {
    UiRect* frame = Frame.get();
    if (!frame) return;
    UiSelectable* f = focused_.get();
    // Checked again because the control may have been hidden or disabled since Update().
    bool show = f && Takes(f);
    if (frame->object().activeSelf() != show) frame->object().SetActive(show);
    if (!show) return;
    Rect r = f->GetComponent<UiRect>()->screenRect();
    // The frame's canvas may be scaled with the window: sizes are set in its own units.
    Vec2 scale = glm::max(glm::abs(frame->ComputeFrame().scale), Vec2(1e-3f));
    float p = FramePadding * scale.y;
    // The padding is added in screen pixels, then the sum is divided by the scale. With padding 3
    // and scale 2, p is 6: a 100 by 40 control needs 112 by 52 pixels, set as 56 by 26 units. The
    // lower bound on scale prevents a division by zero.
    frame->SetSize({(r.width + 2 * p) / scale.x, (r.height + 2 * p) / scale.y});
    // The frame's pivot goes where it would sit on the grown rectangle.
    Vec2 pivot = frame->pivot;
    frame->SetScreenPosition({r.x - p + pivot.x * (r.width + 2 * p), r.y - p + pivot.y * (r.height + 2 * p)});
}

float ScreenScale::Factor(Vec2 screen, Vec2 reference) {
    // A missing window or reference size gives the neutral factor 1 and avoids dividing by zero.
    if (reference.x <= 0 || reference.y <= 0 || screen.x <= 0 || screen.y <= 0) return 1.0f;
    // The smaller ratio keeps the whole layout inside the window. For a 1280 by 720 reference, a
    // 1600 by 720 window gives min(1.25, 1) = 1.
    return std::min(screen.x / reference.x, screen.y / reference.y);
}

void ScreenScale::Apply() {
    if (auto* canvas = GetComponent<UiCanvas>()) {
        const auto& s = world().Statics<ScreenState>();
        canvas->scaleFactor = Factor({float(s.width), float(s.height)}, referenceResolution);
    }
}

}  // namespace vantor::game
