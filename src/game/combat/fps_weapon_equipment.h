#pragma once
#include <cstdint>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "game/combat/fps_item_equipment.h"

namespace vantor {
class Animator;
class SceneObject;
}  // namespace vantor

namespace vantor::game {

class CharacterSystem;
class FPSController;
class ItemData;

// A held ray weapon: semi-automatic, automatic, multi-pellet and short-reach kinds, with a
// magazine filled from the holder's inventory, spread that grows under sustained fire, and recoil.
class FPSWeaponEquipment : public FPSItemEquipment {
    VANTOR_COMPONENT(FPSWeaponEquipment, FPSItemEquipment)
public:
    Ref<CharacterSystem> character;
    Ref<FPSController> fpsController;
    double timeTemp = 0;
    Ref<AudioSource> audioSource;
    Ref<Animator> animator;
    bool HoldFire = true;
    float FireRate = 0.09f;
    float Spread = 20.0f;
    int32_t BulletNum = 1;
    int32_t Damage = 10;
    float Force = 10.0f;
    Vec2 KickPower{0, 0};
    Vec3 AimPosition{-0.082f, 0.06f, 0};
    int32_t MaxPenetrate = 1;
    float Distance = 100.0f;
    int32_t Ammo = 30;
    int32_t AmmoMax = 30;
    int32_t ClipSize = 30;
    int32_t AmmoHave = 0;
    AssetRef SoundFire;
    AssetRef SoundReload;
    AssetRef SoundReloadComplete;
    std::vector<AssetRef> DamageSound;
    TemplateRef MuzzleFX;
    Ref<SceneObject> MuzzlePoint;  // none: the weapon itself
    TemplateRef ItemUsed;  // the ammunition's catalogue template
    int32_t UsingType = 0;
    bool InfinityAmmo = false;
    bool OnAnimationEvent = false;
    float AnimationSpeed = 1.0f;
    float animationSpeedTemp = 1.0f;
    float panicfire = 0;
    float PanicFireMult = 0.1f;
    float FOVZoom = 65.0f;
    float SpreadZoomMult = 1.0f;
    bool HideWhenZoom = false;
    TemplateRef ProjectileFX;
    TemplateRef HitFX;  // a local puff where a ray of this peer's shot meets anything but a hit zone
    bool reloading = false;
    float spreadmult = 1.0f;

    void Start() override;
    void Update() override;
    void OnGUI() override;

    void Trigger() override;
    void OnTriggerRelease() override;
    void Trigger2() override;
    void OnTrigger2Release() override;
    void Reload() override;
    void ReloadComplete() override;
    void OnAction() override;
    void Shoot();
    void SetCollectorSlot(const std::shared_ptr<ItemCollector>& collector) override;

    // The ammunition's catalogue entry, or none for an unlimited reserve.
    ItemData* ammoItem();
    // Sounds started so far (start of a reload, end of a reload step).
    int reloadStartPlays = 0;
    int reloadEndPlays = 0;

    static void Reflect(Reflector<FPSWeaponEquipment>& r);

private:
    void Play(const AssetRef& clip, int& count);
    // Starts one reload step when one may start; false otherwise.
    bool StartReloadStep();
    void SpawnEffects(const Vec3& origin, const std::vector<Vec3>& dirs);
};

}  // namespace vantor::game
