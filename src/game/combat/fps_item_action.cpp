/*
 * Turns a held item's fire control into rate-limited uses. TriggerControl decides whether a press
 * counts, Use checks the holder's stock and starts the animations, and OnAction, which derived
 * items override, does the work and then calls Consume. Start looks up the holder's character and
 * controller; while either is unset, no press is accepted.
 */
#include "game/combat/fps_item_action.h"

#include "engine/animation/animator.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/characters/fps_controller.h"
#include "game/combat/weapon_rules.h"
#include "game/core/prototypes.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"

namespace vantor::game {

void FPSItemAction::Reflect(Reflector<FPSItemAction>& r) {
    r.field("HoldFire", &FPSItemAction::HoldFire);
    r.field("Item", &FPSItemAction::Item);
    r.field("FireRate", &FPSItemAction::FireRate);
    r.field("UsingType", &FPSItemAction::UsingType);
    r.field("ItemUsed", &FPSItemAction::ItemUsed);
    r.field("InfinityAmmo", &FPSItemAction::InfinityAmmo);
    r.field("OnAnimationEvent", &FPSItemAction::OnAnimationEvent);
    r.message("Use", &FPSItemAction::Use);
}

namespace {
// The search starts at the top of the hierarchy because the item hangs somewhere below its holder.
template <class T>
T* FindOnRoot(SceneObject& self) {
    SceneObject& root = self.root();
    if (T* t = root.GetComponent<T>()) return t;
    return root.GetComponentInChildren<T>(true);
}
}  // namespace

void FPSItemAction::Start() {
    SceneObject& self = object();
    if (!animator) animator.Reset(self.GetComponent<Animator>());
    if (!audioSource) audioSource.Reset(self.GetComponent<AudioSource>());
    if (!character) character.Reset(FindOnRoot<CharacterSystem>(self));
    if (!fpsController) fpsController.Reset(FindOnRoot<FPSController>(self));
    Hide(true);
    // Starts the first rate interval at this moment, not at time zero.
    timeTemp = world().clock().time();
}

ItemData* FPSItemAction::usedItem() {
    if (ItemUsed.empty()) return nullptr;
    SceneObject* proto = PrototypeOf(world(), ItemUsed);
    if (!proto) ItemUsed = {};  // not loadable: said once, not at every action
    // A template that loads without an ItemData also gives null, but then ItemUsed stays set.
    return proto ? proto->GetComponent<ItemData>() : nullptr;
}

// Null both without a character and without an inventory; callers then skip the stock check and
// the removal.
CharacterInventory* FPSItemAction::holderInventory() const {
    CharacterSystem* ch = character.get();
    return ch ? ch->inventory.get() : nullptr;
}

// The held flag is the caller's own, while timeTemp is shared, so two controls of one item are
// held separately but limited by one rate.
void FPSItemAction::TriggerControl(bool& held) {
    const double now = world().clock().time();
    if (weapon::MayFire(HoldFire, held, now, timeTemp, FireRate) && character && fpsController) {
        Use();
        // Moves on even when Use returned early for lack of stock.
        timeTemp = now;
    }
    held = true;
}

void FPSItemAction::Trigger() { TriggerControl(OnFire1); }

void FPSItemAction::Use() {
    CharacterInventory* inv = holderInventory();
    // Leaves before any animation when the stock is short. InfinityAmmo, no consumed item or no
    // inventory all pass.
    if (ItemData* used = InfinityAmmo ? nullptr : usedItem(); used && inv && !inv->CheckItem(used, 1)) return;
    // With OnAnimationEvent set, the action waits for the OnAction message; calling it here as
    // well would act twice.
    if (!OnAnimationEvent) OnAction();
    if (Animator* a = animator.get()) {
        a->SetInteger("shoot_type", UsingType);
        a->SetTrigger("shoot");
    }
    if (CharacterSystem* ch = character.get()) ch->AttackAnimation(UsingType);
}

void FPSItemAction::Consume() {
    if (InfinityAmmo) return;
    CharacterInventory* inv = holderInventory();
    if (ItemData* used = inv ? usedItem() : nullptr) inv->RemoveItem(used, 1);
}

void FPSItemAction::Play(const AssetRef& clip) {
    AudioSource* src = audioSource.get();
    if (!src || !src->isActiveAndEnabled() || clip.empty()) return;
    ++soundPlays;
    src->PlayOneShot(clip, 1.0f);
}

}  // namespace vantor::game
