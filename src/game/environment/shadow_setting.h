#pragma once
// The settings screen's shadow button: each press steps the stored shadow quality (off, low,
// high) and shows the new one on its label. The renderer reads the choice every frame.
#include "engine/ref.h"
#include "engine/reflect.h"
#include "engine/ui/ui.h"

namespace vantor::game {

class ShadowSetting : public Component {
    VANTOR_COMPONENT(ShadowSetting, Component)
public:
    Ref<UiText> Label;

    void Start() override;
    void Cycle();
    void ShowCurrent();

    static void Reflect(Reflector<ShadowSetting>& r) {
        r.field("Label", &ShadowSetting::Label);
        r.message("Cycle", &ShadowSetting::Cycle);
    }
};

}  // namespace vantor::game
