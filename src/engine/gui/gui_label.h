#pragma once
// A label drawn by the immediate GUI every frame, set up in a scene (titles, test scenes).
#include "engine/gui/gui.h"

namespace vantor {

class GuiLabel : public Component {
    VANTOR_COMPONENT(GuiLabel, Component)
public:
    Vec4 rect{10, 10, 300, 40};  // x, y, width, height from the top left
    std::string text;
    int fontSize = 0;  // 0: the skin's
    Color color{1, 1, 1, 1};
    TextAnchor alignment = TextAnchor::UpperLeft;
    AssetRef skin;

    void OnGUI() override {
        if (skin) Gui::SetSkin(skin);
        GuiStyle st = Gui::skin().label;
        if (fontSize > 0) st.fontSize = fontSize;
        st.textColor = color;
        st.alignment = alignment;
        Gui::Label(Rect{rect.x, rect.y, rect.z, rect.w}, text, st);
    }

    static void Reflect(Reflector<GuiLabel>& r) {
        r.field("rect", &GuiLabel::rect);
        r.field("text", &GuiLabel::text);
        r.field("fontSize", &GuiLabel::fontSize);
        r.field("color", &GuiLabel::color);
        r.field("alignment", &GuiLabel::alignment);
        r.field("skin", &GuiLabel::skin);
    }
};

}  // namespace vantor
