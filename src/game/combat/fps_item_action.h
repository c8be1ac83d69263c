#pragma once
// What the thrown, placed and used held items share: the fire controls turned into one action
// per `FireRate`, the unit of `ItemUsed` each action takes, and the holder it acts for.
#include <cstdint>

#include "engine/audio/audio.h"
#include "engine/ref.h"
#include "game/combat/fps_item_equipment.h"

namespace vantor {
class Animator;
}

namespace vantor::game {

class CharacterSystem;
class CharacterInventory;
class FPSController;
class ItemData;

class FPSItemAction : public FPSItemEquipment {
    VANTOR_COMPONENT(FPSItemAction, FPSItemEquipment)
public:
    bool HoldFire = false;
    TemplateRef Item;
    float FireRate = 0.1f;
    int32_t UsingType = 0;
    TemplateRef ItemUsed;  // the consumed item's catalogue template; none: nothing is consumed
    bool InfinityAmmo = false;
    bool OnAnimationEvent = false;
    Ref<CharacterSystem> character;
    Ref<FPSController> fpsController;
    double timeTemp = 0;
    Ref<AudioSource> audioSource;
    Ref<Animator> animator;
    int soundPlays = 0;  // one-shot sounds started (tests and the e2e read it)

    void Start() override;
    void Trigger() override;
    void OnTriggerRelease() override { OnFire1 = false; }
    virtual void Use();

    // The consumed item's catalogue entry; none when nothing is consumed.
    ItemData* usedItem();
    CharacterInventory* holderInventory() const;
    // One unit of `ItemUsed` from the holder, unless nothing is consumed.
    void Consume();

    static void Reflect(Reflector<FPSItemAction>& r);

protected:
    // The shared trigger steps; `held` is the control's held flag.
    void TriggerControl(bool& held);
    void Play(const AssetRef& clip);
};

}  // namespace vantor::game
