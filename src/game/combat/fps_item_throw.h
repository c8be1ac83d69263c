#pragma once
#include "game/combat/fps_item_action.h"

namespace vantor::game {

// A held item that throws `Item` (a grenade with its fuse) along the view: hard with the
// primary control, softly with the secondary.
class FPSItemThrow : public FPSItemAction {
    VANTOR_COMPONENT(FPSItemThrow, FPSItemAction)
public:
    float Force1 = 15.0f;
    float Force2 = 5.0f;
    AssetRef SoundThrow;
    int32_t throwType = 0;  // 0: primary control, 1: secondary

    void Trigger() override;
    void Trigger2() override;
    void OnTrigger2Release() override { OnFire2 = false; }
    void OnAction() override;

    static void Reflect(Reflector<FPSItemThrow>& r) {
        r.field("Force1", &FPSItemThrow::Force1);
        r.field("Force2", &FPSItemThrow::Force2);
        r.field("SoundThrow", &FPSItemThrow::SoundThrow);
    }
};

}  // namespace vantor::game
