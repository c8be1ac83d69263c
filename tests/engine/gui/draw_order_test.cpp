// Retained-UI canvases and the immediate GUI drawn on one axis: a canvas at its sorting order,
// under the immediate GUI of an equal or larger depth and over that of a smaller one.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "engine/gui/gui.h"
#include "engine/ui/client_types.h"
#include "engine/ui/ui.h"
#include "engine/world.h"

namespace vantor {
namespace {

class OrderProbe : public Component {
    VANTOR_COMPONENT(OrderProbe, Component)
public:
    std::function<void()> onGui;
    void OnGUI() override {
        if (onGui) onGui();
    }
};

constexpr ImU32 kCanvasColour = IM_COL32(255, 0, 0, 255);
constexpr ImU32 kTextColour = IM_COL32(0, 255, 0, 255);

// The position of the first triangle corner of a colour in the frame's draw order, or -1.
long FirstOf(World& world, ImU32 colour) {
    // The last ended frame's (GuiOf would open a new one).
    ImDrawData* d = world.Statics<GuiState>().drawData();
    if (!d) return -1;
    long at = 0;
    for (int l = 0; l < d->CmdListsCount; ++l) {
        const ImDrawList* list = d->CmdLists[l];
        // Channels share the vertices in the order they were made; the indices are in draw order.
        for (int i = 0; i < list->IdxBuffer.Size; ++i, ++at)
            if (list->VtxBuffer[list->IdxBuffer[i]].col == colour) return at;
    }
    return -1;
}

TEST(GuiDrawOrder, ACanvasIsUnderTheImmediateGuiOfEqualOrGreaterDepthAndOverTheRest) {
    struct Case {
        int order, depth;
        bool canvasFirst;
    };
    for (const Case& c : {Case{10, 0, false}, Case{10, 10, true}, Case{10, 11, true}, Case{0, 0, true},
                          Case{0, -1, false}, Case{20, 10, false}, Case{500, 200, true}}) {
        SCOPED_TRACE(std::to_string(c.order) + " / " + std::to_string(c.depth));
        World world;
        auto input = std::make_shared<ScriptedInputSource>();
        AddClientSystems(world, input);
        World::Scope s(world);
        SceneObject& canvas = world.CreateObject("Canvas");
        canvas.AddComponent<UiCanvas>().sortingOrder = c.order;
        SceneObject& plate = world.CreateObject("Plate", &canvas);
        auto& r = plate.AddComponent<UiRect>();
        r.anchorMin = {0, 0};
        r.anchorMax = {1, 1};
        plate.AddComponent<UiImage>().color = Color(1, 0, 0, 1);
        auto& probe = world.CreateObject("Probe").AddComponent<OrderProbe>();
        probe.onGui = [&] {
            Gui::depth() = c.depth;
            GuiStyle st = Gui::skin().label;
            st.textColor = Color(0, 1, 0, 1);
            Gui::Label(Rect{10, 10, 200, 30}, "caption", st);
        };
        world.Tick(1.0f / 60.0f);
        world.Tick(1.0f / 60.0f);
        const long canvasAt = FirstOf(world, kCanvasColour), textAt = FirstOf(world, kTextColour);
        ASSERT_GE(canvasAt, 0);
        ASSERT_GE(textAt, 0);
        EXPECT_EQ(canvasAt < textAt, c.canvasFirst);
    }
}

}  // namespace
}  // namespace vantor
