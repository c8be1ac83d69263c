/*
 * Turns raw pointer and keyboard input into named messages on UI objects. Collect flattens the
 * canvases into a back-to-front list of nodes with screen rectangles and clips, Hit searches that
 * list from the front, and Handler climbs from the hit object to the nearest receiver. Process
 * drives this once per frame and keeps the pointer's state per world, because a press, its drag
 * and its release can arrive in different frames. Pointer events are handled before the keyboard,
 * so a field clicked in this frame already receives the frame's text.
 */
#include <algorithm>

#include "engine/input/input.h"
#include "engine/ui/ui_nodes.h"

namespace vantor {

namespace ui_detail {

// The order of the result is the drawing order: canvases by sortingOrder, then depth first with
// parents before their children. The nodes hold plain object pointers and are meant for immediate
// use.
std::vector<Node> Collect(World& world) {
    std::vector<UiCanvas*> canvases = world.FindObjectsOfType<UiCanvas>();
    // Nested canvases are drawn as part of their outer one.
    canvases.erase(std::remove_if(canvases.begin(), canvases.end(),
                                  [](UiCanvas* c) {
                                      // Starts at the parent so that a canvas does not count as
                                      // nested in itself.
                                      for (Transform* t = c->transform().parent(); t; t = t->parent())
                                          if (t->object().GetComponent<UiCanvas>()) return true;
                                      return false;
                                  }),
                   canvases.end());
    // Stable, so canvases with an equal sortingOrder keep the order in which they were found.
    std::stable_sort(canvases.begin(), canvases.end(),
                     [](UiCanvas* a, UiCanvas* b) { return a->sortingOrder < b->sortingOrder; });
    std::vector<Node> out;
    struct Walker {
        std::vector<Node>& out;
        int order = 0;
        static Rect Intersect(const Rect& a, const Rect& b) {
            float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
            // Rectangles that do not meet get size 0 instead of a negative one: spans 0 to 100 and
            // 150 to 200 give x0 150, x1 100 and width 0.
            float x1 = std::min(a.xMax(), b.xMax()), y1 = std::min(a.yMax(), b.yMax());
            return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
        }
        // Clip is passed by value, so a mask narrows it for its own branch and not for its
        // siblings. An object without a rectangle adds no node but hands its parent's frame on to
        // its children. An inactive object hides its whole branch.
        void Visit(SceneObject& o, const UiRect::Frame& parent, Rect clip) {
            if (!o.activeInHierarchy()) return;
            UiRect::Frame f = parent;
            if (UiCanvas* c = o.GetComponent<UiCanvas>()) {
                f = c->frame();
            } else if (UiRect* r = o.GetComponent<UiRect>()) {
                f = UiRect::Child(parent, *r);
            }
            if (o.GetComponent<UiRect>() || o.GetComponent<UiCanvas>()) {
                Vec2 a = f.origin + f.scale * f.min, b = f.origin + f.scale * f.max;
                Vec2 lo = glm::min(a, b), hi = glm::max(a, b);
                Rect screen{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
                // Stored before the mask narrows the clip, so a mask limits its descendants and
                // not its own graphic. The order is that of the outermost canvas, also below a
                // nested one.
                out.push_back(Node{&o, f, screen, clip, order});
                if (auto* m = o.GetComponent<UiMask>(); m && m->isActiveAndEnabled()) clip = Intersect(clip, screen);
            }
            for (Transform* ch : o.transform().children()) Visit(ch->object(), f, clip);
        }
    } walker{out};
    const Rect everything{-1e9f, -1e9f, 2e9f, 2e9f};
    for (UiCanvas* c : canvases) {
        walker.order = c->sortingOrder;
        walker.Visit(c->object(), c->frame(), everything);
    }
    return out;
}

}  // namespace ui_detail

namespace {

using ui_detail::Node;

// The pointer's memory between frames. The three targets are chosen at the press and kept until
// the release, wherever the pointer goes meanwhile.
struct UiEventState {
    uint64_t frame = 0;
    bool hadPointer = false;
    Vec2 pointer{0, 0};  // bottom-left
    Ref<SceneObject> hovered;
    bool pressed = false;
    PointerEventData data;
    Ref<SceneObject> pressTarget, clickTarget, dragTarget;
    bool eligibleForClick = false;
    bool dragging = false;
};

// Distance in pixels from the press at which a drag begins; a move of (3,4) has length 5 and is
// just enough.
constexpr float kDragThreshold = 5.0f;

bool Contains(const Rect& r, Vec2 p) { return p.x >= r.x && p.x <= r.xMax() && p.y >= r.y && p.y <= r.yMax(); }

bool IsTarget(SceneObject& o) {
    // A transparent graphic still catches the pointer (an invisible hit area).
    for (auto* g : o.GetComponents<UiGraphic>())
        if (g->isActiveAndEnabled() && g->raycastTarget) return true;
    return false;
}

SceneObject* Hit(const std::vector<Node>& nodes, Vec2 p) {
    // Walks backwards because the last node is drawn in front. The clip test keeps parts hidden by
    // a mask from catching the pointer.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if (Contains(it->screen, p) && Contains(it->clip, p) && IsTarget(*it->object)) return it->object;
    return nullptr;
}

bool HasReceiver(SceneObject& o, std::string_view name) {
    for (const auto& c : o.components())
        if (!c->destroyed() && c->isActiveAndEnabled() && c->GetType().FindMessage(name)) return true;
    return false;
}

// Starts with the object itself. A press on a button's label hits the text, which has no receiver,
// and so climbs to the button.
SceneObject* Handler(SceneObject* o, std::string_view name) {
    for (Transform* t = o ? &o->transform() : nullptr; t; t = t->parent())
        if (HasReceiver(t->object(), name)) return &t->object();
    return nullptr;
}

void Send(World& w, SceneObject* o, std::string_view name, const PointerEventData& d) {
    if (o && !o->destroyed()) w.SendMessage(*o, name, d);
}

std::vector<SceneObject*> Chain(SceneObject* o) {
    std::vector<SceneObject*> out;
    for (Transform* t = o ? &o->transform() : nullptr; t; t = t->parent()) out.push_back(&t->object());
    return out;
}

// Only objects that are in one chain and not in the other get a message. Going from button A to
// button B in the same panel sends an exit to A and an enter to B, and nothing to the panel. Exits
// run from the child upwards, enters from the root downwards.
void Hover(World& w, UiEventState& s, SceneObject* now) {
    SceneObject* old = s.hovered.get();
    if (old == now) return;
    auto oldChain = Chain(old), newChain = Chain(now);
    auto inChain = [](const std::vector<SceneObject*>& c, SceneObject* o) {
        return std::find(c.begin(), c.end(), o) != c.end();
    };
    s.data.pointerEnter.Reset(now);
    for (SceneObject* o : oldChain)
        if (!inChain(newChain, o)) Send(w, o, "OnPointerExit", s.data);
    for (auto it = newChain.rbegin(); it != newChain.rend(); ++it)
        if (!inChain(oldChain, *it)) Send(w, *it, "OnPointerEnter", s.data);
    s.hovered.Reset(now);
}

void Move(World& w, UiEventState& s, Vec2 p, const std::vector<Node>& nodes) {
    // Must come before s.pointer is overwritten, as it needs the previous position.
    s.data.delta = p - s.pointer;
    s.pointer = p;
    s.data.position = p;
    Hover(w, s, Hit(nodes, p));
    if (!s.pressed) return;
    if (s.dragTarget && !s.dragging && glm::length(p - s.data.pressPosition) >= kDragThreshold) {
        s.dragging = true;
        // Once a drag has begun, the release no longer counts as a click, even over the same
        // control.
        s.eligibleForClick = false;
        s.data.dragging = true;
        s.data.pointerDrag = s.dragTarget;
        Send(w, Handler(s.dragTarget.get(), "OnBeginDrag"), "OnBeginDrag", s.data);
    }
    // The move that starts the drag also sends OnDrag, with its own delta alone: after two moves
    // of 3 pixels along one line, the drag begins at 6 and reports 3.
    if (s.dragging && s.data.delta != Vec2(0, 0)) Send(w, s.dragTarget.get(), "OnDrag", s.data);
}

void Down(World& w, UiEventState& s, int button, Vec2 p, const std::vector<Node>& nodes) {
    Move(w, s, p, nodes);
    SceneObject* hit = Hit(nodes, p);
    // A press elsewhere ends the edit of a focused input field.
    if (UiInputField* f = UiEvents::focusedField(w)) {
        SceneObject* owner = Handler(hit, "OnPointerClick");
        // A press on the focused field itself finds its own object as owner and leaves the edit
        // open. A press on nothing gives a null owner and ends it.
        if (owner != f->objectPtr()) f->DeactivateInputField();
    }
    // Other buttons send their message from a copy, so they neither start a drag nor disturb a
    // press of button 0.
    if (button != 0) {
        PointerEventData d = s.data;
        d.button = button;
        Send(w, Handler(hit, "OnPointerDown"), "OnPointerDown", d);
        return;
    }
    s.pressed = true;
    s.data.button = 0;
    s.data.pressPosition = p;
    s.data.dragging = false;
    s.data.clickCount = 1;
    // Each target is looked up separately, so they can differ: for a button inside a scroll area
    // the press and click go to the button and the drag to the scroll area.
    s.pressTarget.Reset(Handler(hit, "OnPointerDown"));
    s.clickTarget.Reset(Handler(hit, "OnPointerClick"));
    s.dragTarget.Reset(Handler(hit, "OnDrag"));
    s.data.pointerPress = s.pressTarget ? s.pressTarget : s.clickTarget;
    s.data.pointerDrag.Reset();
    s.eligibleForClick = true;
    s.dragging = false;
    Send(w, s.pressTarget.get(), "OnPointerDown", s.data);
}

void Up(World& w, UiEventState& s, int button, Vec2 p, const std::vector<Node>& nodes) {
    Move(w, s, p, nodes);
    SceneObject* hit = Hit(nodes, p);
    if (button != 0) {
        PointerEventData d = s.data;
        d.button = button;
        Send(w, Handler(hit, "OnPointerUp"), "OnPointerUp", d);
        // For other buttons the click goes to whatever is under the release, with no check of
        // where the press was.
        SceneObject* c = Handler(hit, "OnPointerClick");
        Send(w, c, "OnPointerClick", d);
        return;
    }
    if (!s.pressed) return;
    Send(w, s.pressTarget.get(), "OnPointerUp", s.data);
    SceneObject* clickNow = Handler(hit, "OnPointerClick");
    // Compares the receivers, not the hit objects, so pressing a button's label and releasing on
    // its background is still a click.
    if (s.eligibleForClick && clickNow && clickNow == s.clickTarget.get()) Send(w, clickNow, "OnPointerClick", s.data);
    if (s.dragging) {
        // The drop is sent before the end of the drag, while s.data still names the dragged
        // object. The state is cleared after both for the same reason.
        Send(w, Handler(hit, "OnDrop"), "OnDrop", s.data);
        Send(w, s.dragTarget.get(), "OnEndDrag", s.data);
    }
    s.pressed = false;
    s.dragging = false;
    s.eligibleForClick = false;
    s.data.dragging = false;
    s.data.pointerPress.Reset();
    s.data.pointerDrag.Reset();
    s.pressTarget.Reset();
    s.clickTarget.Reset();
    s.dragTarget.Reset();
}

}  // namespace

void UiEvents::Process(World& world) {
    auto& s = world.Statics<UiEventState>();
    uint64_t frame = world.clock().frameCount();
    // Each canvas calls Process from its Update; this lets the first call in a frame do the work
    // and the others return.
    if (s.frame == frame) return;
    s.frame = frame;
    InputState& in = Input::Of(world);
    float H = float(world.Statics<ScreenState>().height);
    // Input positions count y from the top. With a height of 720, y 100 becomes 620.
    auto toUi = [H](Vec2 topLeft) { return Vec2(topLeft.x, H - topLeft.y); };
    if (in.pointerLocked()) {
        // First-person play: the pointer is not over any control.
        Hover(world, s, nullptr);
        // Ends a held press with an empty node list: the pressed object gets its OnPointerUp and a
        // running drag its OnEndDrag, but nothing is hit, so no click or drop follows.
        if (s.pressed) Up(world, s, 0, s.pointer, {});
    } else {
        // Only a free pointer hits controls: first-person play walks no UI.
        const std::vector<Node> nodes = ui_detail::Collect(world);
        bool moved = false;
        for (const auto& e : in.events()) {
            switch (e.type) {
            case InputEvent::Type::PointerMove:
                Move(world, s, toUi(e.position), nodes);
                moved = true;
                break;
            case InputEvent::Type::PointerDown:
                Down(world, s, e.button, toUi(e.position), nodes);
                moved = true;
                break;
            case InputEvent::Type::PointerUp:
                Up(world, s, e.button, toUi(e.position), nodes);
                moved = true;
                break;
            case InputEvent::Type::Wheel: {
                // A copy, so the wheel steps do not stay in the data of later events.
                PointerEventData d = s.data;
                d.scrollDelta = Vec2(e.delta.x, e.delta.y);
                Send(world, Handler(Hit(nodes, s.pointer), "OnScroll"), "OnScroll", d);
                break;
            }
            default:
                break;
            }
        }
        // The controls may have moved under a still pointer.
        if (!moved) Hover(world, s, Hit(nodes, toUi(in.pointer())));
    }

    if (UiInputField* f = focusedField(world)) {
        // Checked before each event, because a listener run by TypeText or Key may remove the
        // field.
        Ref<UiInputField> ref(f);
        for (const auto& e : in.events()) {
            if (!ref) break;
            if (e.type == InputEvent::Type::Text) ref->TypeText(e.text);
            else if (e.type == InputEvent::Type::KeyDown) ref->Key(e.key);
        }
    }
}

// Collects all nodes anew on each call, so repeated queries in one frame repeat the whole walk.
SceneObject* UiEvents::Raycast(World& world, Vec2 point) { return Hit(ui_detail::Collect(world), point); }

bool UiEvents::IsPointerOverUi(World& world) {
    InputState& in = Input::Of(world);
    // A locked pointer is over no control, in line with Process.
    if (in.pointerLocked()) return false;
    float H = float(world.Statics<ScreenState>().height);
    return Raycast(world, Vec2(in.pointer().x, H - in.pointer().y)) != nullptr;
}

}  // namespace vantor
