/*
 * Drives the UI through a scripted input source and checks what reaches components, listeners and
 * bound actions. Input is queued on the source and takes effect in the next world tick, so each
 * test lays out rectangles, moves or presses the pointer, ticks and then looks at the result. Two
 * probe components record the messages they receive as lists of strings, which makes the order of
 * delivery part of the check. The expected rectangles assume a canvas of 1280 by 720 pixels with y
 * counted upwards from the bottom.
 */
#include <gtest/gtest.h>

#include "engine/templates.h"
#include "engine/ui/client_types.h"
#include "engine/ui/ui.h"
#include "engine/input/input.h"
#include "engine/world.h"

namespace vantor {
namespace {

// Notes every pointer message it gets.
class PointerProbe : public Component {
    VANTOR_COMPONENT(PointerProbe, Component)
public:
    std::vector<std::string> got;
    // Kept as a Ref so that the test can compare it with the object the drag began on.
    Ref<SceneObject> dropped;  // pointerDrag of the drop
    void Note(const char* what) { got.emplace_back(what); }
    void Enter(const PointerEventData&) { Note("enter"); }
    void Exit(const PointerEventData&) { Note("exit"); }
    void BeginDrag(const PointerEventData&) { Note("begin"); }
    void Drag(const PointerEventData&) {
        // A run of drag messages is noted once, so the expected lists do not depend on how many
        // frames the drag lasts. A drag after another message, such as exit, is noted again.
        if (got.empty() || got.back() != "drag") Note("drag");
    }
    void EndDrag(const PointerEventData&) { Note("end"); }
    void Drop(const PointerEventData& e) {
        Note("drop");
        dropped = e.pointerDrag;
    }
    void Click(const PointerEventData&) { Note("click"); }
    // Messages are found by these names, not by the C++ method names.
    static void Reflect(Reflector<PointerProbe>& r) {
        r.message("OnPointerEnter", &PointerProbe::Enter);
        r.message("OnPointerExit", &PointerProbe::Exit);
        r.message("OnBeginDrag", &PointerProbe::BeginDrag);
        r.message("OnDrag", &PointerProbe::Drag);
        r.message("OnEndDrag", &PointerProbe::EndDrag);
        r.message("OnDrop", &PointerProbe::Drop);
        r.message("OnPointerClick", &PointerProbe::Click);
    }
};

// A target for bound actions.
class MenuProbe : public Component {
    VANTOR_COMPONENT(MenuProbe, Component)
public:
    std::vector<std::string> calls;
    void Resume() { calls.push_back("Resume"); }
    // The argument comes from the bound action: "Inventory" in the scene JSON arrives here and is
    // noted as "Open Inventory".
    void OpenPanelByName(std::string name) { calls.push_back("Open " + name); }
    void UpdateNumber() { calls.push_back("UpdateNumber"); }
    void Submitted(std::string text) { calls.push_back("End " + text); }
    static void Reflect(Reflector<MenuProbe>& r) {
        r.message("Resume", &MenuProbe::Resume);
        r.message("OpenPanelByName", &MenuProbe::OpenPanelByName);
        r.message("UpdateNumber", &MenuProbe::UpdateNumber);
        r.message("Submitted", &MenuProbe::Submitted);
    }
};

struct UiFixture : ::testing::Test {
    World world;
    std::shared_ptr<ScriptedInputSource> input = std::make_shared<ScriptedInputSource>();
    SceneObject* canvas = nullptr;
    // Types are registered before components are added or scenes name them, and the scripted
    // source is in place before the first tick reads input.
    UiFixture() {
        RegisterClientTypes();
        TypeOf<PointerProbe>();
        TypeOf<MenuProbe>();
        world.Statics<InputState>().SetSource(input);
        canvas = &world.CreateObject("Canvas");
        canvas->AddComponent<UiCanvas>();
    }
    // A rectangle anchored at the canvas's lower-left corner (bottom-left pixels).
    SceneObject& Box(const char* name, float x, float y, float w, float h, SceneObject* parent = nullptr) {
        SceneObject& o = world.CreateObject(name, parent ? parent : canvas);
        auto& r = o.AddComponent<UiRect>();
        // With anchors and pivot all at zero, anchoredPosition is the lower-left corner measured
        // from the parent's, and sizeDelta is the plain width and height.
        r.anchorMin = r.anchorMax = r.pivot = {0, 0};
        r.anchoredPosition = {x, y};
        r.sizeDelta = {w, h};
        // The image is what the pointer hits. The scroll test later switches off raycastTarget on
        // such images to let the pointer through to what lies behind.
        o.AddComponent<UiImage>();
        return o;
    }
    // Pointer in bottom-left pixels, sent as the window's top-left ones.
    void MoveTo(float x, float y) { input->MovePointer(x, 720 - y); }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) world.Tick(1.0f / 60.0f);
    }
};

// The press at 150 lands in A, the move to 170 starts the drag, and 350 lies in B. On release B
// gets the drop and A gets the end of the drag; neither gets a click.
TEST_F(UiFixture, DragFromOneRectangleToAnotherDeliversDragAndDrop) {
    auto& a = Box("A", 100, 100, 100, 100).AddComponent<PointerProbe>();
    auto& b = Box("B", 300, 100, 100, 100).AddComponent<PointerProbe>();
    Tick();
    MoveTo(150, 150);
    input->PointerDown();
    Tick();
    MoveTo(170, 150);
    Tick();
    MoveTo(350, 150);
    Tick();
    input->PointerUp();
    Tick();
    // The drag goes on reaching A while the pointer is over B.
    EXPECT_EQ(a.got, (std::vector<std::string>{"enter", "begin", "drag", "exit", "drag", "end"}));
    EXPECT_EQ(b.got, (std::vector<std::string>{"enter", "drop"}));
    // The drop names the dragged object, so the receiver knows what was dropped on it.
    EXPECT_EQ(b.dropped.get(), &a.object());
}

TEST_F(UiFixture, ReleaseWithoutMovingClicksAndDoesNotDrag) {
    auto& a = Box("A", 100, 100, 100, 100).AddComponent<PointerProbe>();
    Tick();
    MoveTo(150, 150);
    // Press and release fall within a single tick, and the click must not be lost.
    input->PointerDown();
    input->PointerUp();
    Tick();
    EXPECT_EQ(a.got, (std::vector<std::string>{"enter", "click"}));
}

TEST_F(UiFixture, EventsBubbleToTheNearestAncestorWithAReceiver) {
    SceneObject& slot = Box("Slot", 0, 0, 200, 200);
    auto& probe = slot.AddComponent<PointerProbe>();
    // Icon covers 50 to 100 on both axes, so the pointer at 60, 60 hits it first. Having no
    // receiver, it passes the event up to Slot.
    Box("Icon", 50, 50, 50, 50, &slot);  // child drawn on top, without receivers
    Tick();
    MoveTo(60, 60);
    input->PointerDown();
    input->PointerUp();
    Tick();
    ASSERT_FALSE(probe.got.empty());
    EXPECT_EQ(probe.got.back(), "click");
}

TEST_F(UiFixture, LockedPointerReachesNoRectangle) {
    auto& a = Box("A", 0, 0, 300, 300).AddComponent<PointerProbe>();
    // The pointer would be inside A, where an unlocked press and release gives enter and click;
    // while it is locked, not even enter may arrive.
    Input::Of(world).SetPointerLocked(true);
    MoveTo(100, 100);
    input->PointerDown();
    input->PointerUp();
    Tick(2);
    EXPECT_TRUE(a.got.empty());
}

TEST_F(UiFixture, AnchorsPivotAndScalePlaceRectangles) {
    // Stretched over the right half, then a child centred in it at half scale.
    SceneObject& half = world.CreateObject("Half", canvas);
    auto& hr = half.AddComponent<UiRect>();
    hr.anchorMin = {0.5f, 0};
    hr.anchorMax = {1, 1};
    hr.sizeDelta = {0, 0};
    // The anchors span x from half to the full width and the whole height. With no size added, the
    // rectangle is exactly that span: 640 to 1280 by 0 to 720.
    EXPECT_EQ(hr.screenRect(), Rect(640, 0, 640, 720));
    SceneObject& child = world.CreateObject("Child", &half);
    auto& cr = child.AddComponent<UiRect>();
    cr.sizeDelta = {200, 100};
    cr.anchoredPosition = {0, 50};
    child.transform().SetLocalScale({0.5f, 0.5f, 1});
    // The child's anchors and pivot are at the centre by default. The parent's centre is 960, 360,
    // raised by 50 to 410; half scale makes the size 100 by 50, so the lower-left corner is 910,
    // 385.
    EXPECT_EQ(cr.screenRect(), Rect(960 - 50, 360 + 50 - 25, 100, 50));
    EXPECT_TRUE(cr.ContainsScreenPoint({960, 390}));
    // The rectangle covers y from 385 to 435, so 390 is inside and 300 is below it.
    EXPECT_FALSE(cr.ContainsScreenPoint({960, 300}));
    cr.SetScreenPosition({100, 100});
    EXPECT_EQ(cr.screenPosition(), Vec2(100, 100));
}

TEST_F(UiFixture, ButtonRunsActionsBoundInSceneJson) {
    world.templates().DefineScene("menu", R"({"objects": [
      {"name": "Menu", "components": [{"type": "MenuProbe"}]},
      {"name": "Canvas", "components": [{"type": "UiCanvas"}], "children": [
        {"name": "Resume", "components": [
          {"type": "UiRect", "anchorMin": [0, 0], "anchorMax": [0, 0], "pivot": [0, 0],
           "anchoredPosition": [10, 10], "sizeDelta": [200, 50]},
          {"type": "UiImage"},
          {"type": "UiButton", "OnClick": [
            {"target": "Menu", "component": "MenuProbe", "method": "Resume"},
            {"target": "Menu", "method": "OpenPanelByName", "argument": "Inventory"}]}]}]}]})");
    // Loading the scene replaces the objects made by the fixture, so `canvas` must not be used
    // after this line.
    world.LoadScene("menu");
    int codeListener = 0;
    // A listener added in code runs in addition to the actions bound in JSON and does not replace
    // them.
    world.Find("Canvas/Resume")->GetComponent<UiButton>()->AddListener([&] { ++codeListener; });
    Tick();
    // The button covers 10 to 210 by 10 to 60, so this point is inside it.
    MoveTo(50, 30);
    input->PointerDown();
    input->PointerUp();
    Tick();
    auto* menu = world.Find("Menu")->GetComponent<MenuProbe>();
    // Bound actions run in the order they are listed. The second names no component and still
    // finds the method on the target.
    EXPECT_EQ(menu->calls, (std::vector<std::string>{"Resume", "Open Inventory"}));
    EXPECT_EQ(codeListener, 1);
}

TEST_F(UiFixture, InputFieldTakesTypingAndReportsChangeAndEndOfEdit) {
    SceneObject& fieldObj = Box("Number", 100, 100, 200, 40);
    auto& field = fieldObj.AddComponent<UiInputField>();
    // After "12" only one more character fits, so "345" adds just the 3.
    field.characterLimit = 3;
    SceneObject& target = world.CreateObject("Prompt");
    target.AddComponent<MenuProbe>();
    field.OnValueChanged.push_back(UiAction{Ref<SceneObject>(&target), "MenuProbe", "UpdateNumber", ""});
    // The method takes a string and receives the field's text, as "End 12" shows at the end.
    field.OnEndEdit.push_back(UiAction{Ref<SceneObject>(&target), "", "Submitted", ""});
    std::vector<std::string> changes;
    field.AddChangeListener([&](const std::string& t) { changes.push_back(t); });
    Tick();
    input->TypeText("7");  // not focused yet
    Tick();
    EXPECT_EQ(field.text, "");
    MoveTo(150, 120);
    input->PointerDown();
    input->PointerUp();
    Tick();
    EXPECT_TRUE(field.isFocused());
    input->TypeText("12");
    Tick();
    input->TypeText("345");  // beyond the limit
    // Typed text is applied before this key, so the text goes from "12" to "123" and back to "12"
    // within one tick.
    input->TapKey(KeyCode::Backspace);
    Tick();
    input->TapKey(KeyCode::Return);
    Tick();
    EXPECT_FALSE(field.isFocused());
    EXPECT_EQ(field.text, "12");
    // One change is reported for each piece of input that altered the text, not one per character;
    // the "7" typed before focus reports nothing.
    EXPECT_EQ(changes, (std::vector<std::string>{"12", "123", "12"}));
    auto& calls = target.GetComponent<MenuProbe>()->calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "End 12");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UpdateNumber"), 3);
}

TEST_F(UiFixture, ToggleFlipsOnClickAndShowsItsGraphic) {
    SceneObject& t = Box("Toggle", 0, 0, 50, 50);
    auto& toggle = t.AddComponent<UiToggle>();
    SceneObject& check = Box("Check", 10, 10, 30, 30, &t);
    toggle.graphic = Ref<UiGraphic>(check.GetComponent<UiImage>());
    std::vector<bool> seen;
    toggle.AddListener([&](bool on) { seen.push_back(on); });
    Tick();
    // The toggle starts off, and the first tick already hides its graphic to match.
    EXPECT_FALSE(check.GetComponent<UiImage>()->enabled());
    // This point is inside Toggle but outside Check, which begins at 10, so the click lands on the
    // toggle itself.
    MoveTo(5, 5);
    input->PointerDown();
    input->PointerUp();
    Tick();
    EXPECT_TRUE(toggle.isOn);
    EXPECT_TRUE(check.GetComponent<UiImage>()->enabled());
    // The listener hears the new state, and hears it once.
    EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(UiFixture, ScrollViewMovesContentWithinBoundsAndMasksWhatIsOutside) {
    SceneObject& view = Box("View", 100, 100, 100, 100);
    view.AddComponent<UiMask>();
    auto& scroll = view.AddComponent<UiScrollRect>();
    // Content 400 high, its top at the view's top; items 100 high from its top down.
    SceneObject& content = world.CreateObject("Content", &view);
    auto& cr = content.AddComponent<UiRect>();
    // Anchor and pivot at the top-left keep the content's top at the view's top. The view's top is
    // at y 200, so content 400 high reaches down to -200.
    cr.anchorMin = cr.anchorMax = {0, 1};
    cr.pivot = {0, 1};
    cr.sizeDelta = {100, 400};
    scroll.content = Ref<UiRect>(&cr);
    scroll.horizontal = false;
    std::vector<PointerProbe*> items;
    for (int i = 0; i < 4; ++i) {
        // Box measures from the content's bottom: item 0 starts at 300 and fills the view, and
        // item 1 starts at 200, which is screen y 0 to 100.
        SceneObject& item = Box(("Item" + std::to_string(i)).c_str(), 0, 300 - 100 * i, 100, 100, &content);
        items.push_back(&item.AddComponent<PointerProbe>());
    }
    Tick();
    EXPECT_EQ(cr.screenRect(), Rect(100, -200, 100, 400));
    // Item 1 lies below the view: masked, so a click there reaches nothing.
    MoveTo(150, 50);
    input->PointerDown();
    input->PointerUp();
    Tick();
    EXPECT_TRUE(items[1]->got.empty());
    MoveTo(150, 150);
    input->Wheel(-5);  // 5 steps down the list = 100 pixels
    Tick();
    EXPECT_EQ(cr.screenRect(), Rect(100, -100, 100, 400));
    // Fifty steps would be 1000 pixels, but the content is only 300 taller than the view, so its
    // bottom stops at y 100.
    input->Wheel(-50);  // far beyond the end: stops with the bottom at the view's bottom
    Tick();
    EXPECT_EQ(cr.screenRect(), Rect(100, 100, 100, 400));
    input->Wheel(50);
    Tick();
    EXPECT_EQ(cr.screenRect(), Rect(100, -200, 100, 400));
    // With the items out of the pointer's way, a drag on the view scrolls by its motion.
    for (auto* p : items) p->object().GetComponent<UiImage>()->raycastTarget = false;
    MoveTo(150, 110);
    input->PointerDown();
    Tick();
    MoveTo(150, 170);
    Tick();
    input->PointerUp();
    Tick();
    // The pointer went up by 60, from 110 to 170, so the content rises from -200 to -140.
    EXPECT_EQ(cr.screenRect(), Rect(100, -140, 100, 400));
}

}  // namespace
}  // namespace vantor
