#include "game/combat/fps_item_throw.h"

#include "engine/scene_object.h"
#include "game/characters/character_system.h"
#include "game/items/character_inventory.h"

namespace vantor::game {

void FPSItemThrow::Trigger() {
    // Set before the gate, which may run OnAction at once and read it.
    throwType = 0;
    TriggerControl(OnFire1);
}

void FPSItemThrow::Trigger2() {
    throwType = 1;
    TriggerControl(OnFire2);
}

void FPSItemThrow::OnAction() {
    CharacterSystem* ch = character.get();
    if (!Item.empty() && ch) {
        const Vec3 force = transform().forward() * (throwType == 1 ? Force2 : Force1);
        // The server takes the unit from what it knows the character holds: tell it first.
        if (CharacterInventory* inv = holderInventory()) inv->DeclareItems();
        ch->Command(&CharacterSystem::CmdRequestThrowObject, transform().position(), transform().rotation(), ItemID, force);
        Play(SoundThrow);
    }
    Consume();
}

}  // namespace vantor::game
