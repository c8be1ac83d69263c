#pragma once
#include "game/combat/fps_item_action.h"

namespace vantor::game {

// A held item used up on the spot: each action puts a copy of `Item` (the food, drink, medicine
// or fuel effect) under the holder, where it does its work.
class FPSItemUsing : public FPSItemAction {
    VANTOR_COMPONENT(FPSItemUsing, FPSItemAction)
public:
    AssetRef SoundUse;

    void Use() override;
    void OnAction() override;

    static void Reflect(Reflector<FPSItemUsing>& r) { r.field("SoundUse", &FPSItemUsing::SoundUse); }
};

}  // namespace vantor::game
