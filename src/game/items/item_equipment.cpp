/*
 * Gives equipped third-person models their sounds and effects. Both kinds share a start step,
 * which finds the audio source and hands the hit sounds to the character at the root, and a fire
 * step, which plays the shot before the toggle or muzzle effect.
 */
#include "game/items/item_equipment.h"

#include "engine/log.h"
#include "engine/world.h"
#include "game/core/type_lookup.h"

namespace vantor::game {

namespace {

// The model's own audio source and the holder's hit sounds.
template <class M>
void StartModel(M& m) {
    m.audioSource = m.object().template GetComponent<AudioSource>();
    Component* ch = GetComponentByTypeName(m.object().root(), "CharacterSystem");
    m.character = ch;
    // Replaces the character's list, so the model started last decides the hit sounds.
    if (ch) SetFieldValue(ch, "DamageSound", m.DamageSound);
}

template <class M>
void PlayFire(M& m) {
    AudioSource* src = m.audioSource.get();
    if (!src || !src->isActiveAndEnabled() || m.SoundFire.empty()) return;
    ++m.firePlays;
    src->PlayOneShot(m.SoundFire);
}

}  // namespace

void ItemToggleEquipment::Start() { StartModel(*this); }

void ItemToggleEquipment::Action() {
    PlayFire(*this);
    // Sets the configured state and does not flip it, so a second call asks for the same state.
    if (SceneObject* t = ItemToggle.get()) t->SetActive(IsActive);
}

void ItemWeaponEquipment::Start() { StartModel(*this); }

void ItemWeaponEquipment::Action() {
    PlayFire(*this);
    if (MuzzleFX.empty()) return;
    try {
        SceneObject& fx = world().Instantiate(MuzzleFX, transform().position(), transform().rotation(), &object());
        world().Destroy(fx, 2.0f);
    } catch (const std::exception& e) {
        Debug::LogError(e.what());
    }
}

}  // namespace vantor::game
