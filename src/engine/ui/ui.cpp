/*
 * Lays out UI rectangles, runs bound actions and carries out the behaviour of buttons, toggles,
 * input fields and scroll areas. Placement is computed on demand: a rectangle takes the frame of
 * its nearest ancestor rectangle or canvas and derives its own from it, with nothing cached.
 * Events go to copies of the code listeners first and to the bound actions after them. Keyboard
 * focus is one reference per world, shared by the input fields.
 */
#include "engine/ui/ui.h"

#include <algorithm>

#include "engine/input/input.h"
#include "engine/text.h"

namespace vantor {

namespace {

// The canvas is tested before the rectangle on each ancestor, so an object that has both counts as
// a canvas. A null result with no canvas set means there is no UI ancestor.
const UiRect* ParentRect(const UiRect& r, const UiCanvas** canvasOut) {
    *canvasOut = nullptr;
    for (Transform* t = r.transform().parent(); t; t = t->parent()) {
        SceneObject& o = t->object();
        if (auto* c = o.GetComponent<UiCanvas>()) {
            *canvasOut = c;
            return nullptr;
        }
        if (auto* pr = o.GetComponent<UiRect>()) return pr;
    }
    return nullptr;
}

constexpr size_t kMaxFieldBytes = 16384;

UiRect::Frame ScreenFrame(World* w, float scaleFactor);

// Drops bytes from the end so no UTF-8 sequence is cut.
void TrimToCodepoints(std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return;
    // s[n] is the first byte to be dropped. While it is a continuation byte the cut would split a
    // character, so it moves back to the lead byte. With "aé" (3 bytes) and a limit of 2, n goes
    // from 2 to 1 and "a" remains.
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
}

size_t CountCodepoints(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// ---- actions ----

namespace {

// Picks the value to pass in a fixed order: nothing for a receiver without an argument, the
// event's own value on an exact type match, then arg as text or parsed. False means that nothing
// was called, because arg could not be read or the type is not handled here.
bool CallWith(Component* c, const MessageInfo& m, std::type_index valueType, const void* value, const std::string& arg) {
    if (m.arg == typeid(void)) {
        m.invoke(c, nullptr);
        return true;
    }
    if (value && m.arg == valueType) {
        m.invoke(c, value);
        return true;
    }
    if (m.arg == typeid(std::string)) {
        m.invoke(c, &arg);
        return true;
    }
    if (m.arg == typeid(int)) {
        int v = 0;
        if (!ParseInt(Trim(arg), v)) return false;
        m.invoke(c, &v);
        return true;
    }
    if (m.arg == typeid(float)) {
        float v = 0;
        if (!ParseFloat(Trim(arg), v)) return false;
        m.invoke(c, &v);
        return true;
    }
    if (m.arg == typeid(bool)) {
        std::string a = ToLower(Trim(arg));
        bool v = a == "true" || a == "1";
        if (!v && a != "false" && a != "0" && !(value && valueType == typeid(bool))) return false;
        if (value && valueType == typeid(bool) && a.empty()) v = *static_cast<const bool*>(value);
        m.invoke(c, &v);
        return true;
    }
    return false;
}

}  // namespace

void InvokeActions(World& world, const std::vector<UiAction>& actions, std::type_index valueType, const void* value) {
    for (const auto& a : actions) {
        SceneObject* target = a.target.get();
        if (!target || a.method.empty()) continue;
        const TypeInfo* only = nullptr;
        if (!a.component.empty()) {
            only = TypeRegistry::Get().Find(a.component);
            if (!only) {
                world.log().warn("UI action: unknown component type \"{}\" on \"{}\"", a.component, target->name());
                continue;
            }
        }
        int called = 0;
        // Copy: a receiver may add or remove components.
        std::vector<Ref<Component>> comps;
        for (const auto& c : target->components()) comps.emplace_back(c.get());
        for (auto& ref : comps) {
            Component* c = ref.get();
            if (!c || !c->isActiveAndEnabled()) continue;
            if (only && !c->GetType().IsA(*only)) continue;
            const MessageInfo* m = c->GetType().FindMessage(a.method);
            if (!m) continue;
            if (CallWith(c, *m, valueType, value, a.argument)) ++called;
            // With a named component the search ends at the first enabled one that has the method,
            // even if its argument could not be read.
            if (only) break;
        }
        if (called == 0)
            world.log().warn("UI action: no receiver \"{}\" on \"{}\"", a.method, target->name());
    }
}

// ---- rectangles ----

UiRect::Frame UiRect::Child(const Frame& p, const UiRect& c) {
    // With the defaults in a 1280x720 parent both anchors fall on (640,360), so the size is
    // sizeDelta alone, 100x100, and min and max become -50 and 50 around that point. With anchors
    // 0 to 1 and a sizeDelta of -20 the size is 1260x700 and follows the parent.
    Vec2 span = p.max - p.min;
    Vec2 aMin = p.min + span * c.anchorMin;
    Vec2 aMax = p.min + span * c.anchorMax;
    Vec2 size = (aMax - aMin) + c.sizeDelta;
    Vec2 pivotPos = aMin + (aMax - aMin) * c.pivot + c.anchoredPosition;
    Vec3 ls = c.transform().localScale();
    Frame f;
    f.origin = p.origin + p.scale * pivotPos;
    f.scale = p.scale * Vec2(ls.x, ls.y);
    f.min = -size * c.pivot;
    f.max = size * (Vec2(1, 1) - c.pivot);
    return f;
}

UiRect::Frame UiRect::ComputeFrame() const {
    const UiCanvas* canvas = nullptr;
    const UiRect* parent = ParentRect(*this, &canvas);
    Frame pf;
    if (parent) pf = parent->ComputeFrame();
    else if (canvas) pf = canvas->frame();
    else pf = ScreenFrame(World::Current(), 1.0f);
    // A canvas's own rectangle is the screen.
    if (GetComponent<UiCanvas>()) return GetComponent<UiCanvas>()->frame();
    return Child(pf, *this);
}

Rect UiRect::screenRect() const {
    Frame f = ComputeFrame();
    Vec2 a = f.origin + f.scale * f.min, b = f.origin + f.scale * f.max;
    // A negative scale swaps the corners, so they are sorted to keep width and height from going
    // negative.
    Vec2 lo = glm::min(a, b), hi = glm::max(a, b);
    return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

Rect UiRect::rect() const {
    Frame f = ComputeFrame();
    return {f.min.x, f.min.y, f.max.x - f.min.x, f.max.y - f.min.y};
}

void UiRect::SetSize(Vec2 s) {
    Vec2 now = size();
    // Size is the anchors' span plus sizeDelta, so adding the difference is enough: at 300 units
    // with a sizeDelta of -20, a request for 200 makes it -120.
    sizeDelta += s - now;
}

Vec2 UiRect::screenPosition() const { return ComputeFrame().origin; }

void UiRect::SetScreenPosition(Vec2 p) {
    Frame f = ComputeFrame();
    Vec3 ls = transform().localScale();
    Vec2 own(ls.x, ls.y);
    // anchoredPosition is in the parent's units, so the own scale is divided out again. With
    // parent scale 2 and own scale 0.5, f.scale is 1, parentScale is 2 and a move of 10 pixels
    // adds 5. An axis with zero scale stays put.
    Vec2 parentScale(f.scale.x / (own.x != 0 ? own.x : 1), f.scale.y / (own.y != 0 ? own.y : 1));
    Vec2 d = p - f.origin;
    anchoredPosition += Vec2(parentScale.x != 0 ? d.x / parentScale.x : 0, parentScale.y != 0 ? d.y / parentScale.y : 0);
}

bool UiRect::ContainsScreenPoint(Vec2 p) const {
    Rect r = screenRect();
    return p.x >= r.x && p.x <= r.xMax() && p.y >= r.y && p.y <= r.yMax();
}

namespace {
UiRect::Frame ScreenFrame(World* w, float scaleFactor) {
    // At factor 2 a 1280 pixel screen is 640 units wide, and the frame's scale brings it back to
    // 1280. A factor of zero or less counts as 1.
    float sf = scaleFactor > 0 ? scaleFactor : 1.0f;
    float W = 1280, H = 720;
    if (w) {
        const auto& s = w->Statics<ScreenState>();
        W = float(s.width);
        H = float(s.height);
    }
    UiRect::Frame f;
    f.origin = {0, 0};
    f.scale = {sf, sf};
    f.min = {0, 0};
    f.max = {W / sf, H / sf};
    return f;
}
}  // namespace

UiRect::Frame UiCanvas::frame() const { return ScreenFrame(objectPtr() ? &world() : World::Current(), scaleFactor); }

void UiCanvas::Update() { UiEvents::Process(world()); }

// ---- controls ----

UiGraphic* UiSelectable::graphic() const {
    if (UiGraphic* g = targetGraphic.get()) return g;
    return GetComponent<UiGraphic>();
}

Color UiSelectable::tint() const {
    if (!interactable) return disabledColor;
    // A press dragged off the control shows the normal colour until the pointer returns.
    if (pressed_ && hovered_) return pressedColor;
    if (hovered_) return highlightedColor;
    return normalColor;
}

void UiButton::Press() {
    if (!isActiveAndEnabled() || !interactable) return;
    // A copy, because a listener may add or remove listeners while the loop runs.
    auto listeners = listeners_;
    for (auto& l : listeners)
        if (l) l();
    InvokeActions(world(), OnClick);
}

void UiButton::OnPointerClick(const PointerEventData& e) {
    if (e.button == 0) Press();
}

void UiToggle::Start() {
    // Brings the graphic in line with the initial isOn without firing a change event.
    if (UiGraphic* g = graphic.get()) g->SetEnabled(isOn);
}

void UiToggle::SetIsOn(bool on) {
    if (on == isOn) return;
    isOn = on;
    if (UiGraphic* g = graphic.get()) g->SetEnabled(isOn);
    auto listeners = listeners_;
    for (auto& l : listeners)
        if (l) l(isOn);
    InvokeActions(world(), OnValueChanged, typeid(bool), &isOn);
}

void UiToggle::OnPointerClick(const PointerEventData& e) {
    if (e.button == 0 && interactable && isActiveAndEnabled()) SetIsOn(!isOn);
}

namespace {
struct UiFocus {
    Ref<UiInputField> field;
};
}  // namespace

bool UiInputField::isFocused() const { return world().Statics<UiFocus>().field.get() == this; }

void UiInputField::ActivateInputField() {
    if (!interactable || !isActiveAndEnabled()) return;
    auto& f = world().Statics<UiFocus>();
    if (f.field.get() == this) return;
    if (UiInputField* old = f.field.get()) old->DeactivateInputField();
    f.field.Reset(this);
}

void UiInputField::DeactivateInputField() {
    auto& f = world().Statics<UiFocus>();
    if (f.field.get() != this) return;
    // Focus is released before the listeners run, so they see isFocused() as false and a second
    // call from one of them returns early.
    f.field.Reset();
    std::string copy = text;
    auto listeners = endListeners_;
    for (auto& l : listeners)
        if (l) l(copy);
    InvokeActions(world(), OnEndEdit, typeid(std::string), &copy);
}

// Disabling the field drops the focus without an end-edit event.
void UiInputField::OnDisable() {
    UiSelectable::OnDisable();
    auto& f = world().Statics<UiFocus>();
    if (f.field.get() == this) f.field.Reset();
}

void UiInputField::SetText(const std::string& t) {
    std::string v = t;
    TrimToCodepoints(v, kMaxFieldBytes);
    if (characterLimit > 0)
        while (CountCodepoints(v) > size_t(characterLimit)) {
            v.pop_back();
            while (!v.empty() && (static_cast<unsigned char>(v.back()) & 0xC0) == 0x80) v.pop_back();
        }
    // Compared after the cuts: with a limit of 3 and the text "abc", setting "abcd" ends as "abc"
    // again and fires nothing.
    if (v == text) return;
    text = std::move(v);
    Changed();
}

void UiInputField::Changed() {
    std::string copy = text;
    auto listeners = changeListeners_;
    for (auto& l : listeners)
        if (l) l(copy);
    InvokeActions(world(), OnValueChanged, typeid(std::string), &copy);
}

void UiInputField::TypeText(std::string_view utf8) {
    std::string add;
    // The unsigned cast in the test keeps UTF-8 bytes of 0x80 and up, which would be negative
    // where char is signed.
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) add += c;  // one line, no controls
    if (add.empty()) return;
    SetText(text + add);
}

void UiInputField::Key(KeyCode key) {
    if (key == KeyCode::Backspace) {
        if (text.empty()) return;
        // Removes one whole character: continuation bytes go first, then the lead byte, so "aé"
        // becomes "a".
        std::string v = text;
        while (!v.empty() && (static_cast<unsigned char>(v.back()) & 0xC0) == 0x80) v.pop_back();
        if (!v.empty()) v.pop_back();
        text = std::move(v);
        Changed();
    } else if (key == KeyCode::Return || key == KeyCode::KeypadEnter || key == KeyCode::Escape) {
        DeactivateInputField();
    }
}

void UiInputField::OnPointerClick(const PointerEventData& e) {
    if (e.button == 0) ActivateInputField();
}

std::string UiInputField::shownText() const {
    if (!masked) return text;
    size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
    return std::string(chars, '*');
}

void UiInputField::LateUpdate() {
    if (UiText* t = textComponent.get()) t->text = shownText();
    if (UiText* p = placeholder.get()) p->SetEnabled(text.empty() && !isFocused());
}

void UiScrollRect::Scroll(Vec2 d) {
    UiRect* c = content.get();
    UiRect* view = GetComponent<UiRect>();
    if (!c || !view) return;
    if (!horizontal) d.x = 0;
    if (!vertical) d.y = 0;
    Rect v = view->screenRect();
    Rect r = c->screenRect();
    r.x += d.x;
    r.y += d.y;
    // Keep the view covered; a content smaller than the view sits at its top left.
    if (horizontal) {
        // A 500 wide content in a view from 0 to 200 may have its left edge between -300 and 0.
        // Narrower content is handled apart, because the clamp's lower bound would exceed its
        // upper one.
        if (r.width <= v.width) r.x = v.x;
        else r.x = std::clamp(r.x, v.xMax() - r.width, v.x);
    }
    if (vertical) {
        if (r.height <= v.height) r.y = v.yMax() - r.height;
        else r.y = std::clamp(r.y, v.yMax() - r.height, v.y);
    }
    // The move is what remains after clamping, not d itself. Pivot and rectangle shift by the same
    // pixels, so it can be added to the pivot's position.
    Rect now = c->screenRect();
    Vec2 move(horizontal ? r.x - now.x : 0.0f, vertical ? r.y - now.y : 0.0f);
    if (move != Vec2(0, 0)) c->SetScreenPosition(c->screenPosition() + move);
}

UiInputField* UiEvents::focusedField(World& world) { return world.Statics<UiFocus>().field.get(); }

}  // namespace vantor
