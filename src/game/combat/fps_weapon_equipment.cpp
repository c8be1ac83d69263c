/*
 * Runs a held gun from the press of the trigger to the reload. Trigger limits the rate, Shoot
 * checks the magazine and starts the animations, and OnAction spends a cartridge, spreads the
 * directions and hands them to the character for damage. Update reloads an empty magazine, lets
 * the panic spread decay and copies the count to the inventory slot. Reloading runs in steps:
 * StartReloadStep begins one and ReloadComplete loads it, and both share Ammo, AmmoHave and the
 * reloading flag.
 */
#include "game/core/prototypes.h"
#include "game/combat/fps_weapon_equipment.h"

#include <exception>

#include "engine/animation/animator.h"
#include "engine/gui/gui.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/text.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/characters/fps_controller.h"
#include "game/combat/weapon_rules.h"
#include "game/core/type_lookup.h"
#include "game/items/character_inventory.h"
#include "game/items/item_collector.h"
#include "game/items/item_data.h"
#include "physics/physics_world.h"

namespace vantor::game {

namespace {

// Gives null for an empty template or a failed creation, so a missing effect never stops a shot;
// callers must check before using the result.
SceneObject* Spawn(World& w, const TemplateRef& t, const Vec3& at, const Quat& rot, SceneObject* parent) {
    if (t.empty()) return nullptr;
    try {
        return &w.Instantiate(t, at, rot, parent);
    } catch (const std::exception& e) {
        Debug::LogError(e.what());
        return nullptr;
    }
}

Quat Facing(const Vec3& dir) {
    // A direction too short to normalize falls back to the forward axis, as dividing by its length
    // would give invalid numbers.
    const Vec3 n = glm::length(dir) > 1e-6f ? glm::normalize(dir) : Vec3(0, 0, 1);
    // A look rotation needs an up vector that is not parallel to the direction. For a shot
    // straight up, n.y is 1, above 0.99, so the X axis is used instead.
    const Vec3 up = std::abs(n.y) > 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    return glm::quatLookAtLH(n, up);
}

}  // namespace

void FPSWeaponEquipment::Reflect(Reflector<FPSWeaponEquipment>& r) {
    r.field("HoldFire", &FPSWeaponEquipment::HoldFire);
    r.field("FireRate", &FPSWeaponEquipment::FireRate);
    r.field("Spread", &FPSWeaponEquipment::Spread);
    r.field("BulletNum", &FPSWeaponEquipment::BulletNum);
    r.field("Damage", &FPSWeaponEquipment::Damage);
    r.field("Force", &FPSWeaponEquipment::Force);
    r.field("KickPower", &FPSWeaponEquipment::KickPower);
    r.field("AimPosition", &FPSWeaponEquipment::AimPosition);
    r.field("MaxPenetrate", &FPSWeaponEquipment::MaxPenetrate);
    r.field("Distance", &FPSWeaponEquipment::Distance);
    r.field("Ammo", &FPSWeaponEquipment::Ammo);
    r.field("AmmoMax", &FPSWeaponEquipment::AmmoMax);
    r.field("ClipSize", &FPSWeaponEquipment::ClipSize);
    r.field("SoundFire", &FPSWeaponEquipment::SoundFire);
    r.field("SoundReload", &FPSWeaponEquipment::SoundReload);
    r.field("SoundReloadComplete", &FPSWeaponEquipment::SoundReloadComplete);
    r.field("DamageSound", &FPSWeaponEquipment::DamageSound);
    r.field("MuzzleFX", &FPSWeaponEquipment::MuzzleFX);
    r.field("MuzzlePoint", &FPSWeaponEquipment::MuzzlePoint);
    r.field("ItemUsed", &FPSWeaponEquipment::ItemUsed);
    r.field("UsingType", &FPSWeaponEquipment::UsingType);
    r.field("InfinityAmmo", &FPSWeaponEquipment::InfinityAmmo);
    r.field("OnAnimationEvent", &FPSWeaponEquipment::OnAnimationEvent);
    r.field("AnimationSpeed", &FPSWeaponEquipment::AnimationSpeed);
    r.field("PanicFireMult", &FPSWeaponEquipment::PanicFireMult);
    r.field("FOVZoom", &FPSWeaponEquipment::FOVZoom);
    r.field("SpreadZoomMult", &FPSWeaponEquipment::SpreadZoomMult);
    r.field("HideWhenZoom", &FPSWeaponEquipment::HideWhenZoom);
    r.field("ProjectileFX", &FPSWeaponEquipment::ProjectileFX);
    r.field("HitFX", &FPSWeaponEquipment::HitFX);
    r.message("Shoot", &FPSWeaponEquipment::Shoot);
}

void FPSWeaponEquipment::Start() {
    reloading = false;
    SceneObject& self = object();
    if (!animator) animator.Reset(self.GetComponent<Animator>());
    if (!audioSource) audioSource.Reset(self.GetComponent<AudioSource>());
    if (!character) character.Reset(FindOnHolder<CharacterSystem>(self));
    if (!fpsController) fpsController.Reset(FindOnHolder<FPSController>(self));
    // The character carries the damage sound of the weapon that started last.
    if (CharacterSystem* ch = character.get()) ch->DamageSound = DamageSound;
    // Stops a zoom left on by the weapon held before.
    if (FPSController* fps = fpsController.get()) fps->zooming = false;
    Hide(true);
    timeTemp = world().clock().time();
    // Taken before any shot, because Shoot replaces the speed and OnAction restores this one.
    if (Animator* a = animator.get()) animationSpeedTemp = a->speed;
}

ItemData* FPSWeaponEquipment::ammoItem() {
    if (ItemUsed.empty()) return nullptr;
    SceneObject* proto = PrototypeOf(world(), ItemUsed);
    if (!proto) ItemUsed = {};  // not loadable: said once, not again every frame
    return proto ? proto->GetComponent<ItemData>() : nullptr;
}

// The caller passes the counter, so the sounds that start and end a reload are counted apart.
void FPSWeaponEquipment::Play(const AssetRef& clip, int& count) {
    AudioSource* src = audioSource.get();
    if (!src || !src->isActiveAndEnabled() || clip.empty()) return;
    ++count;
    src->PlayOneShot(clip, 1.0f);
}

void FPSWeaponEquipment::Trigger() {
    const double now = world().clock().time();
    if (weapon::MayFire(HoldFire, OnFire1, now, timeTemp, FireRate) && character && fpsController) {
        Shoot();
        // Also moves on when the magazine was dry, so dry presses keep to the same rate.
        timeTemp = now;
    }
    OnFire1 = true;  // a press that came too early is spent all the same
}

void FPSWeaponEquipment::OnTriggerRelease() { OnFire1 = false; }

void FPSWeaponEquipment::Trigger2() {
    if (FPSController* fps = fpsController.get()) fps->Zoom(FOVZoom, AimPosition);
    OnFire2 = true;
}

void FPSWeaponEquipment::OnTrigger2Release() { OnFire2 = false; }

void FPSWeaponEquipment::Shoot() {
    if (Animator* a = animator.get()) a->speed = AnimationSpeed;
    if (Ammo < 1 && !InfinityAmmo) return;
    // With OnAnimationEvent set, the cartridge is spent only when the OnAction message arrives,
    // and until then the animator runs at AnimationSpeed.
    if (!OnAnimationEvent) OnAction();
    if (CharacterSystem* ch = character.get()) ch->AttackAnimation(UsingType);
    if (Animator* a = animator.get()) a->SetTrigger("shoot");
}

void FPSWeaponEquipment::OnAction() {
    if (Animator* a = animator.get()) a->speed = animationSpeedTemp;
    // The last cartridge fires too; only a dry magazine stops the shot.
    if (!InfinityAmmo) {
        // Checked again because OnAction can arrive as a message, some time after Shoot looked at
        // the magazine.
        if (Ammo < 1) return;
        --Ammo;
    }
    int fired = 0;
    Play(SoundFire, fired);
    // Keeps at least one direction; a negative number would become a huge size in the conversion
    // below.
    if (BulletNum < 1) BulletNum = 1;
    if (!MuzzlePoint) MuzzlePoint.Reset(&object());
    FPSController* fps = fpsController.get();
    Camera* cam = fps ? fps->FPSCamera.get() : nullptr;
    // Shots start from the camera, not the muzzle, so they follow the view. The muzzle only places
    // the flash.
    const Vec3 origin = cam ? cam->transform().position() : transform().position();
    const Vec3 forward = cam ? cam->transform().forward() : transform().forward();
    std::vector<Vec3> dirs(size_t(BulletNum), forward);
    Random& rnd = world().random();
    for (Vec3& d : dirs) {
        // A weapon with one bullet spreads with a panic of 1 on each shot; the build-up from
        // earlier shots counts only with two or more pellets.
        if (dirs.size() == 1) panicfire = 1;
        if (fps) {
            const Vec3 u(rnd.Value(), rnd.Value(), rnd.Value());
            d = weapon::SpreadDirection(forward, panicfire, Spread, spreadmult, u);
            if (!ProjectileFX.empty()) Spawn(world(), ProjectileFX, origin + d * 5.0f, Facing(d), nullptr);
        }
        // Scaled last, so the projectile effect above sits 5 units along the unscaled direction.
        // From here on the vector's length carries Force.
        d *= Force;
    }
    if (fps) fps->kickPower = KickPower;
    if (CharacterSystem* ch = character.get()) ch->DoDamage(origin, dirs, Damage, Distance, MaxPenetrate, ch->ID.get(), ch->Team.get());
    if (SceneObject* point = MuzzlePoint.get()) {
        // Made a child of the weapon so the flash moves with it, and removed after 2 seconds.
        if (SceneObject* fx = Spawn(world(), MuzzleFX, point->transform().position(), point->transform().rotation(), &object()))
            world().Destroy(*fx, 2.0f);
    }
    SpawnEffects(origin, dirs);
    // Added after the spread was worked out, so a shot widens later ones and not itself.
    panicfire += PanicFireMult;
}

// Casts rays of its own purely for show. Each direction gets at most one effect, at its nearest
// hit outside the holder's hierarchy, whatever MaxPenetrate lets the damage do.
void FPSWeaponEquipment::SpawnEffects(const Vec3& origin, const std::vector<Vec3>& dirs) {
    if (HitFX.empty()) return;
    World& w = world();
    SceneObject& selfRoot = object().root();
    auto& physics = physics::PhysicsWorld::Get(w);
    std::vector<physics::RaycastHit> hits;
    for (const Vec3& d : dirs) {
        physics.RaycastAll(origin, d, hits, Distance);
        const physics::RaycastHit* nearest = nullptr;
        // Hits come in no set order, so all are compared: distances 6, 2 and 4 leave the one at 2.
        for (const auto& h : hits)
            if (h.object && &h.object->root() != &selfRoot && (!nearest || h.distance < nearest->distance)) nearest = &h;
        // Hit zones show their own effect on every peer.
        if (!nearest || GetComponentByTypeName(*nearest->object, "HitMark")) continue;
        if (SceneObject* fx = Spawn(w, HitFX, nearest->point, Facing(nearest->normal), nullptr)) w.Destroy(*fx, 2.0f);
    }
}

void FPSWeaponEquipment::Update() {
    // The flag keeps a reload in progress from being started again on each frame.
    if (!reloading && Ammo < 1) Reload();
    Hide(true);
    // Worked out anew each frame, so leaving the zoom restores both the full spread and the
    // visible model. OnAction uses the value the last Update left.
    spreadmult = 1;
    if (HideWhenZoom && fpsController && fpsController->zooming) {
        Hide(false);
        spreadmult = SpreadZoomMult;
    }
    panicfire = weapon::DecayPanic(panicfire, world().clock().deltaTime());
    if (Animator* a = animator.get()) a->SetInteger("shoot_type", UsingType);
    CharacterSystem* ch = character.get();
    CharacterInventory* inv = ch ? ch->inventory.get() : nullptr;
    // Without an inventory or an ammunition item, AmmoHave keeps its last value.
    if (ItemData* ammo = inv ? ammoItem() : nullptr) AmmoHave = inv->GetItemNum(ammo);
    // Lets the slot remember the magazine: SetCollectorSlot reads the number back when the item is
    // equipped from it.
    if (ItemCollector* slot = collectorSlot()) slot->NumTag = Ammo;
}

void FPSWeaponEquipment::Reload() { StartReloadStep(); }

// Returns true only when a step has begun, which ReloadComplete uses to decide whether the cycle
// goes on.
bool FPSWeaponEquipment::StartReloadStep() {
    if (!weapon::MayReload(Ammo, AmmoMax, AmmoHave)) return false;
    // In a cycle of several steps the flag is still set from the step before, so this sound plays
    // once at the start.
    if (!reloading) Play(SoundReload, reloadStartPlays);
    if (ItemData* ammo = InfinityAmmo ? nullptr : ammoItem()) {
        CharacterSystem* ch = character.get();
        CharacterInventory* inv = ch ? ch->inventory.get() : nullptr;
        // Asks the inventory itself, as AmmoHave may be out of date. With InfinityAmmo, no
        // ammunition item or no inventory, the step needs no reserve.
        if (inv && inv->GetItemNum(ammo) < 1) return false;
    }
    if (Animator* a = animator.get()) a->SetTrigger("reloading");
    reloading = true;
    return true;
}

void FPSWeaponEquipment::ReloadComplete() {
    const int32_t need = weapon::ReloadNeed(Ammo, AmmoMax, ClipSize);
    CharacterSystem* ch = character.get();
    CharacterInventory* inv = ch ? ch->inventory.get() : nullptr;
    ItemData* ammo = inv ? ammoItem() : nullptr;
    const int32_t take = weapon::ReloadTake(need, ammo != nullptr, AmmoHave);
    if (ammo) {
        // The reserve ran out during the animation: the cycle ends with the magazine unchanged and
        // no closing sound.
        if (AmmoHave < 1) {
            reloading = false;
            return;
        }
        inv->RemoveItem(ammo, take);
        AmmoHave -= take;  // the next step of this frame sees what is left
    }
    // If each step loads 1 and AmmoMax is 6, a magazine at 4 goes to 5 and starts another step;
    // the next reaches 6 and ends the cycle.
    Ammo += take;
    // A magazine left short takes the next step; when none can start (the reserve ran out) the
    // cycle ends, so an empty magazine reloads again on its own once there is ammunition.
    reloading = Ammo < AmmoMax && StartReloadStep();
    Play(SoundReloadComplete, reloadEndPlays);
}

void FPSWeaponEquipment::SetCollectorSlot(const std::shared_ptr<ItemCollector>& collector) {
    FPSItemEquipment::SetCollectorSlot(collector);
    // A tag of -1 means no count is stored, so the weapon keeps its own Ammo. Zero is a real
    // count: a weapon put away empty comes back empty.
    if (collector && collector->NumTag != -1) Ammo = collector->NumTag;
}

void FPSWeaponEquipment::OnGUI() {
    // Another player's copy never draws over this device's view.
    if (InfinityAmmo || (character && !character->IsMine)) return;
    // A reference to the skin's shared label style, so alignment and size are set on each draw.
    GuiStyle& style = Gui::skin().label;
    style.alignment = TextAnchor::LowerRight;
    style.fontSize = 35;
    const float w = float(Screen::width()), h = float(Screen::height());
    // On a 1920 by 1080 screen the box starts at 1690, 990 and ends at 1890, 1050, which leaves 30
    // pixels to the right and below.
    Gui::Label(Rect{w - 230, h - 90, 200, 60}, FormatInt(Ammo) + "/" + FormatInt(AmmoHave));
}

}  // namespace vantor::game
