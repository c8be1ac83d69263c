#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/items/item_data.h"

namespace vantor::game {

void DrawPickupLabel(ItemData& item) {
    Camera* cam = Camera::main(item.world());
    if (!cam) return;
    const Vec3 screen = cam->WorldToScreenPoint(item.transform().position());  // from the bottom left
    GuiStyle& style = Gui::skin().label;
    style.alignment = TextAnchor::MiddleCenter;  // stays so for later labels, as the skin is shared
    Gui::Label(Rect{screen.x, static_cast<float>(Screen::height()) - screen.y, 200, 60}, item.PickupLabelText());
}

}  // namespace vantor::game
