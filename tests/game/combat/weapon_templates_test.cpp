// The shipped weapons: each catalogue weapon's held model is a ray weapon that first-person
// control can drive, drawn over the world, with a reload animation that ends in a reload step,
// ammunition that is a catalogue item and effects that exist.
#include <gtest/gtest.h>

#include "engine/animation/animator.h"
#include "engine/templates.h"
#include "engine/ui/client_types.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/combat/crosshair.h"
#include "game/combat/fps_weapon_equipment.h"
#include "game/items/item_data.h"
#include "game/register.h"

namespace vantor::game {
namespace {

TEST(ShippedWeapons, EveryHeldWeaponIsComplete) {
    RegisterGameTypes();
    RegisterClientTypes();
    WorldOptions o;
    o.assetsDir = VANTOR_ASSETS_DIR;
    World w(std::move(o));
    World::Scope s(w);
    // Blades are ray weapons as well: one ray per blow and InfinityAmmo set in place of an
    // ammunition item. The shotgun's 8 is its BulletNum, the pellets of one cartridge.
    struct Case {
        const char* item;
        bool counted;  // uses ammunition
        int32_t rays;
    } cases[] = {{"items/assault_rifle", true, 1}, {"items/pump_shotgun", true, 8}, {"items/pistol", true, 1},
                 {"items/machete", false, 1}, {"items/axe", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const ItemData* item = w.templates().Prototype(c.item).GetComponent<ItemData>();
        ASSERT_NE(item, nullptr);
        ASSERT_FALSE(item->ItemFPS.empty());
        // The path goes from the catalogue item through ItemFPS to the held model. Prototypes are
        // read directly, so nothing is spawned and no frame has to run.
        SceneObject& held = w.templates().Prototype(item->ItemFPS.path);
        const FPSWeaponEquipment* gun = held.GetComponent<FPSWeaponEquipment>();
        ASSERT_NE(gun, nullptr);
        EXPECT_NE(held.GetComponent<OverlayView>(), nullptr);
        EXPECT_NE(held.GetComponent<Crosshair>(), nullptr);
        EXPECT_EQ(gun->BulletNum, c.rays);
        EXPECT_EQ(gun->InfinityAmmo, !c.counted);
        if (c.counted) {
            ASSERT_FALSE(gun->ItemUsed.empty());
            EXPECT_NE(w.templates().Prototype(gun->ItemUsed.path).GetComponent<ItemData>(), nullptr);
            EXPECT_LE(gun->Ammo, gun->AmmoMax);
        }
        // An effect may be left out, as an empty reference; one that is named has to load.
        for (const TemplateRef* fx : {&gun->MuzzleFX, &gun->HitFX}) {
            if (fx->empty()) continue;
            EXPECT_NO_THROW(w.templates().Prototype(fx->path)) << fx->path;
        }
        const Animator* anim = held.GetComponent<Animator>();
        ASSERT_NE(anim, nullptr);
        auto ctrl = LoadAnimatorController(w, anim->controller);
        ASSERT_NE(ctrl, nullptr);
        // A negative index means the controller has no such parameter.
        for (const char* p : {"shoot", "reloading", "shoot_type"}) EXPECT_GE(ctrl->FindParameter(p), 0) << p;
        const int reload = ctrl->FindState("Reload");
        ASSERT_GE(reload, 0);
        const auto& events = ctrl->states[size_t(reload)].events;
        // One ReloadComplete call is one reload step, so the clip carries exactly one event: a
        // second would load two clips in a single pass, and with none the magazine would not fill
        // from the animation.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].function, "ReloadComplete");
    }
}

}  // namespace
}  // namespace vantor::game
