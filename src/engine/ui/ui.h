#pragma once
// Retained UI: rectangles laid out from anchors inside their parent rectangle, pictures, texts,
// buttons, input fields and toggles, all under a UiCanvas that covers the screen.
//
// Screen points here are pixels from the bottom left (y up), like Input::mousePosition().
// Pointer events reach components as named messages with a PointerEventData argument:
// "OnPointerEnter", "OnPointerExit", "OnPointerDown", "OnPointerUp", "OnPointerClick",
// "OnBeginDrag", "OnDrag", "OnEndDrag", "OnDrop". Each goes to the nearest object, from the
// rectangle under the pointer upwards, that has a receiver for it (enter and exit go to every
// object whose rectangle the pointer entered or left).
//
// Actions bound in scene JSON:  "OnClick": [{"target": "Menu/Panel", "component": "PanelsManager",
// "method": "OpenPanelByName", "argument": "Inventory"}]. The receiver is called with the event's
// own value when it takes one of that type, else with `argument` read as its type, else with none.
#include <functional>
#include <string>
#include <vector>

#include "engine/gui/gui_style.h"
#include "engine/input/key_code.h"
#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor {

struct PointerEventData {
    Vec2 position{0, 0};       // bottom-left pixels
    Vec2 delta{0, 0};
    Vec2 pressPosition{0, 0};
    Vec2 scrollDelta{0, 0};    // OnScroll: wheel steps (y up)
    int button = 0;
    int clickCount = 0;
    bool dragging = false;
    Ref<SceneObject> pointerEnter;  // the object whose rectangle is under the pointer
    Ref<SceneObject> pointerPress;  // the object that took the press
    Ref<SceneObject> pointerDrag;   // the object being dragged
};

struct UiAction {
    VANTOR_RECORD(UiAction)
    Ref<SceneObject> target;
    std::string component;  // type name; "" = every receiver on the object
    std::string method;
    std::string argument;
    static void Reflect(Reflector<UiAction>& r) {
        r.field("target", &UiAction::target);
        r.field("component", &UiAction::component);
        r.field("method", &UiAction::method);
        r.field("argument", &UiAction::argument);
    }
};

// Runs bound actions. `value` (may be null) is the event's own value of type `valueType`.
void InvokeActions(World& world, const std::vector<UiAction>& actions, std::type_index valueType = typeid(void),
                   const void* value = nullptr);

// A rectangle, placed in its parent rectangle (the nearest ancestor with one, or the canvas).
class UiRect : public Component {
    VANTOR_COMPONENT(UiRect, Component)
public:
    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 anchoredPosition{0, 0};  // of the pivot, from the anchors' reference point
    Vec2 sizeDelta{100, 100};     // size beyond the anchors' span
    Vec2 pivot{0.5f, 0.5f};

    // On screen (bottom-left pixels; x, y = lower-left corner), with the transforms' scales.
    Rect screenRect() const;
    // In own units: x, y relative to the pivot, and the size.
    Rect rect() const;
    Vec2 size() const { return {rect().width, rect().height}; }
    void SetSize(Vec2 size);  // keeps the anchors, changes sizeDelta
    Vec2 screenPosition() const;  // the pivot on screen
    void SetScreenPosition(Vec2 p);
    bool ContainsScreenPoint(Vec2 p) const;

    static void Reflect(Reflector<UiRect>& r) {
        r.field("anchorMin", &UiRect::anchorMin);
        r.field("anchorMax", &UiRect::anchorMax);
        r.field("anchoredPosition", &UiRect::anchoredPosition);
        r.field("sizeDelta", &UiRect::sizeDelta);
        r.field("pivot", &UiRect::pivot);
    }

    // Placement: screen = origin + scale * local; the rectangle is [min, max] in local units.
    struct Frame {
        Vec2 origin{0, 0}, scale{1, 1}, min{0, 0}, max{0, 0};
    };
    Frame ComputeFrame() const;
    static Frame Child(const Frame& parent, const UiRect& child);
};

// The root of a retained UI: covers the whole screen. Events are handled in its Update.
class UiCanvas : public Component {
    VANTOR_COMPONENT(UiCanvas, Component)
public:
    float scaleFactor = 1.0f;
    int sortingOrder = 0;  // larger draws in front

    UiRect::Frame frame() const;
    void Update() override;

    static void Reflect(Reflector<UiCanvas>& r) {
        r.field("scaleFactor", &UiCanvas::scaleFactor);
        r.field("sortingOrder", &UiCanvas::sortingOrder);
    }
};

// Something drawn in a rectangle; a raycast target catches the pointer.
class UiGraphic : public Component {
    VANTOR_COMPONENT(UiGraphic, Component)
public:
    Color color{1, 1, 1, 1};
    bool raycastTarget = true;
    static void Reflect(Reflector<UiGraphic>& r) {
        r.field("color", &UiGraphic::color);
        r.field("raycastTarget", &UiGraphic::raycastTarget);
    }
};

class UiImage : public UiGraphic {
    VANTOR_COMPONENT(UiImage, UiGraphic)
public:
    AssetRef sprite;  // none: a plain coloured rectangle
    bool preserveAspect = false;
    static void Reflect(Reflector<UiImage>& r) {
        r.field("sprite", &UiImage::sprite);
        r.field("preserveAspect", &UiImage::preserveAspect);
    }
};

class UiText : public UiGraphic {
    VANTOR_COMPONENT(UiText, UiGraphic)
public:
    std::string text;
    int fontSize = 14;
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool richText = true;
    bool wordWrap = true;
    static void Reflect(Reflector<UiText>& r) {
        r.field("text", &UiText::text);
        r.field("fontSize", &UiText::fontSize);
        r.field("alignment", &UiText::alignment);
        r.field("richText", &UiText::richText);
        r.field("wordWrap", &UiText::wordWrap);
    }
};

// Base of the controls: reacts to the pointer and tints its graphic by state.
class UiSelectable : public Component {
    VANTOR_COMPONENT(UiSelectable, Component)
public:
    bool interactable = true;
    Ref<UiGraphic> targetGraphic;  // none: the graphic on the same object
    Color normalColor{1, 1, 1, 1};
    Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
    Color pressedColor{0.78f, 0.78f, 0.78f, 1};
    Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};

    bool hovered() const { return hovered_; }
    bool pressed() const { return pressed_; }
    Color tint() const;
    UiGraphic* graphic() const;

    void OnPointerEnter(const PointerEventData&) { hovered_ = true; }
    void OnPointerExit(const PointerEventData&) { hovered_ = false; }
    void OnPointerDown(const PointerEventData&) { pressed_ = true; }
    void OnPointerUp(const PointerEventData&) { pressed_ = false; }
    void OnDisable() override { hovered_ = pressed_ = false; }

    static void Reflect(Reflector<UiSelectable>& r) {
        r.field("interactable", &UiSelectable::interactable);
        r.field("targetGraphic", &UiSelectable::targetGraphic);
        r.field("normalColor", &UiSelectable::normalColor);
        r.field("highlightedColor", &UiSelectable::highlightedColor);
        r.field("pressedColor", &UiSelectable::pressedColor);
        r.field("disabledColor", &UiSelectable::disabledColor);
        r.message("OnPointerEnter", &UiSelectable::OnPointerEnter);
        r.message("OnPointerExit", &UiSelectable::OnPointerExit);
        r.message("OnPointerDown", &UiSelectable::OnPointerDown);
        r.message("OnPointerUp", &UiSelectable::OnPointerUp);
    }

private:
    bool hovered_ = false, pressed_ = false;
};

class UiButton : public UiSelectable {
    VANTOR_COMPONENT(UiButton, UiSelectable)
public:
    std::vector<UiAction> OnClick;
    void AddListener(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }
    void RemoveAllListeners() { listeners_.clear(); }
    // What a click does (also callable from code).
    void Press();
    void OnPointerClick(const PointerEventData& e);

    static void Reflect(Reflector<UiButton>& r) {
        r.field("OnClick", &UiButton::OnClick);
        r.message("OnPointerClick", &UiButton::OnPointerClick);
    }

private:
    std::vector<std::function<void()>> listeners_;
};

class UiToggle : public UiSelectable {
    VANTOR_COMPONENT(UiToggle, UiSelectable)
public:
    bool isOn = false;
    Ref<UiGraphic> graphic;  // shown while on
    std::vector<UiAction> OnValueChanged;
    void SetIsOn(bool on);
    void AddListener(std::function<void(bool)> fn) { listeners_.push_back(std::move(fn)); }
    void OnPointerClick(const PointerEventData& e);
    void Start() override;

    static void Reflect(Reflector<UiToggle>& r) {
        r.field("isOn", &UiToggle::isOn);
        r.field("graphic", &UiToggle::graphic);
        r.field("OnValueChanged", &UiToggle::OnValueChanged);
        r.message("OnPointerClick", &UiToggle::OnPointerClick);
    }

private:
    std::vector<std::function<void(bool)>> listeners_;
};

// A one-line text input. Takes the keyboard when clicked; Return (or a click elsewhere) ends
// the edit. Typed text is shown through textComponent, placeholder while empty.
class UiInputField : public UiSelectable {
    VANTOR_COMPONENT(UiInputField, UiSelectable)
public:
    std::string text;
    int characterLimit = 0;  // 0: no limit (a sane bound still applies)
    bool masked = false;     // shown as one '*' a character (a password)
    Ref<UiText> textComponent;
    Ref<UiText> placeholder;
    std::vector<UiAction> OnValueChanged;
    std::vector<UiAction> OnEndEdit;

    void SetText(const std::string& t);  // fires the change event when it differs
    std::string shownText() const;       // the text, or its mask
    bool isFocused() const;
    void ActivateInputField();
    void DeactivateInputField();  // ends the edit
    void AddChangeListener(std::function<void(const std::string&)> fn) { changeListeners_.push_back(std::move(fn)); }
    void AddEndEditListener(std::function<void(const std::string&)> fn) { endListeners_.push_back(std::move(fn)); }

    // Keyboard, from the event handling while focused.
    void TypeText(std::string_view utf8);
    void Key(KeyCode key);
    void OnPointerClick(const PointerEventData& e);
    void LateUpdate() override;  // shows the text
    void OnDisable() override;

    static void Reflect(Reflector<UiInputField>& r) {
        r.field("text", &UiInputField::text);
        r.field("characterLimit", &UiInputField::characterLimit);
        r.field("masked", &UiInputField::masked);
        r.field("textComponent", &UiInputField::textComponent);
        r.field("placeholder", &UiInputField::placeholder);
        r.field("OnValueChanged", &UiInputField::OnValueChanged);
        r.field("OnEndEdit", &UiInputField::OnEndEdit);
        r.message("OnPointerClick", &UiInputField::OnPointerClick);
    }

private:
    void Changed();
    std::vector<std::function<void(const std::string&)>> changeListeners_, endListeners_;
};

// Clips what is drawn below it to its rectangle; the pointer reaches its children only inside.
class UiMask : public Component {
    VANTOR_COMPONENT(UiMask, Component)
public:
    static void Reflect(Reflector<UiMask>&) {}
};

// Scrolls its `content` rectangle inside its own by dragging and by the wheel, keeping the
// content over the whole view (a content smaller than the view stays at its top left).
class UiScrollRect : public Component {
    VANTOR_COMPONENT(UiScrollRect, Component)
public:
    Ref<UiRect> content;
    bool horizontal = true;
    bool vertical = true;
    float scrollSensitivity = 20.0f;  // pixels per wheel step

    void Scroll(Vec2 screenDelta);  // moves the content and clamps it
    void OnBeginDrag(const PointerEventData&) {}
    void OnDrag(const PointerEventData& e) { Scroll(e.delta); }
    void OnEndDrag(const PointerEventData&) {}
    void OnScroll(const PointerEventData& e) { Scroll(Vec2(0, -e.scrollDelta.y * scrollSensitivity)); }
    void LateUpdate() override { Scroll({0, 0}); }

    static void Reflect(Reflector<UiScrollRect>& r) {
        r.field("content", &UiScrollRect::content);
        r.field("horizontal", &UiScrollRect::horizontal);
        r.field("vertical", &UiScrollRect::vertical);
        r.field("scrollSensitivity", &UiScrollRect::scrollSensitivity);
        r.message("OnBeginDrag", &UiScrollRect::OnBeginDrag);
        r.message("OnDrag", &UiScrollRect::OnDrag);
        r.message("OnEndDrag", &UiScrollRect::OnEndDrag);
        r.message("OnScroll", &UiScrollRect::OnScroll);
    }
};

namespace UiEvents {
// Handles this frame's pointer and keyboard input for every canvas (once per frame).
void Process(World& world);
// The topmost raycast target under a screen point (bottom-left pixels), or null.
SceneObject* Raycast(World& world, Vec2 point);
bool IsPointerOverUi(World& world);
UiInputField* focusedField(World& world);
}  // namespace UiEvents

}  // namespace vantor
