/*
 * Declares the models that act when an equipped item is used: a base whose action does nothing,
 * one kind that sets an object's active state and one that spawns a muzzle effect. The reflected
 * fields hold the settings, Start fills in the character and the audio source, and Action then
 * plays through that source.
 */
#pragma once
#include <vector>

#include "engine/audio/audio.h"
#include "engine/component.h"
#include "engine/ref.h"
#include "game/items/equip_type.h"

namespace vantor {
class SceneObject;
}

namespace vantor::game {

// A third-person model shown on a character's sticker while its item is equipped.
class ItemEquipment : public Component {
    VANTOR_COMPONENT(ItemEquipment, Component)
public:
    EquipType itemType = EquipType::None;

    // Empty and not pure, so a plain ItemEquipment can sit on a model; the reflected Action
    // message reaches the overrides through virtual dispatch.
    virtual void Action() {}

    static void Reflect(Reflector<ItemEquipment>& r) {
        r.field("itemType", &ItemEquipment::itemType);
        r.message("Action", &ItemEquipment::Action);
    }
};

class ItemToggleEquipment : public ItemEquipment {
    VANTOR_COMPONENT(ItemToggleEquipment, ItemEquipment)
public:
    Ref<Component> character;  // the CharacterSystem at the root of the hierarchy
    Ref<SceneObject> ItemToggle;
    bool IsActive = false;
    // Found at Start on the model's own object; while it is null, Action plays no sound.
    Ref<AudioSource> audioSource;
    AssetRef SoundFire;
    std::vector<AssetRef> DamageSound;
    int firePlays = 0;  // times the fire sound was played

    void Start() override;
    void Action() override;

    static void Reflect(Reflector<ItemToggleEquipment>& r) {
        r.field("ItemToggle", &ItemToggleEquipment::ItemToggle);
        r.field("IsActive", &ItemToggleEquipment::IsActive);
        r.field("SoundFire", &ItemToggleEquipment::SoundFire);
        r.field("DamageSound", &ItemToggleEquipment::DamageSound);
    }
};

class ItemWeaponEquipment : public ItemEquipment {
    VANTOR_COMPONENT(ItemWeaponEquipment, ItemEquipment)
public:
    Ref<Component> character;
    TemplateRef MuzzleFX;
    Ref<AudioSource> audioSource;
    AssetRef SoundFire;
    std::vector<AssetRef> DamageSound;
    // Goes up only when a sound is played, not for an empty SoundFire or a disabled source.
    int firePlays = 0;

    void Start() override;
    void Action() override;

    static void Reflect(Reflector<ItemWeaponEquipment>& r) {
        r.field("MuzzleFX", &ItemWeaponEquipment::MuzzleFX);
        r.field("SoundFire", &ItemWeaponEquipment::SoundFire);
        r.field("DamageSound", &ItemWeaponEquipment::DamageSound);
    }
};

}  // namespace vantor::game
