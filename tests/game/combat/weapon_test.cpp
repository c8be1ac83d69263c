/*
 * Drives a client's held weapon through presses, reloads and aiming, and checks both the weapon's
 * own fields and the shots the host replayed for that player. A typical test builds a gun with
 * Hold from just the JSON fields it cares about, lets time pass so the fire rate cannot block the
 * first press, then alternates client calls with session ticks. Fields left out keep the
 * component's defaults, among them the 30 rounds that several counts start from. Host counts are
 * read after further ticks, because a shot has to cross the session before it is recorded there.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/animation/animator.h"
#include "engine/ui/render/render.h"
#include "game/combat/crosshair.h"
#include "game/items/item_collector.h"
#include "weapon_fixture.h"

namespace vantor::game::testing {
namespace {

class WeaponTest : public WeaponSession {
protected:
    // Holds (or releases) the fire control for `frames` frames, as first-person control does.
    void Fire(FPSWeaponEquipment& gun, bool held, int frames) {
        // One call and then one tick, so the weapon's clock moves 0.02 s between calls. Holding is
        // a repeated Trigger with no release in between; that is how the gun tells a held press
        // from a fresh one.
        for (int i = 0; i < frames; ++i) {
            OnClient([&] { held ? gun.Trigger() : gun.OnTriggerRelease(); });
            s.TickAll(1);
        }
    }
    void Give(const std::string& tmpl, int32_t num) {
        OnClient([&] { ASSERT_TRUE(Inventory().AddItemByItemData(Catalogue(tmpl), num, -1, -1)); });
    }
};

TEST_F(WeaponTest, SemiAutomaticFiresOncePerPress) {
    FPSWeaponEquipment& gun = Hold(R"("HoldFire": false, "FireRate": 0.2, "Spread": 0)");
    Play(0.5f);
    Fire(gun, true, 60);  // 1.2 s held: still one shot
    Fire(gun, false, 1);
    EXPECT_EQ(HostShots(), 1u);
    EXPECT_EQ(gun.Ammo, 29);
    Fire(gun, true, 1);
    Fire(gun, false, 1);
    EXPECT_EQ(HostShots(), 2u);
    // This press comes two frames, 0.04 s, after the second shot, so the 0.2 s rate refuses it.
    // The 30 frames last 0.6 s, so later on the rate alone would allow a shot and only the missing
    // release prevents it.
    Fire(gun, true, 30);  // pressed within the rate: spent, and holding on does not fire later
    Fire(gun, false, 3);
    EXPECT_EQ(HostShots(), 2u);
    Fire(gun, true, 1);
    Fire(gun, false, 3);
    EXPECT_EQ(HostShots(), 3u);
}

TEST_F(WeaponTest, AutomaticFiresAtMostOncePerFrameAndNotWithinTheRate) {
    FPSWeaponEquipment& gun = Hold(R"("HoldFire": true, "FireRate": 0.09, "Ammo": 100, "AmmoMax": 100)");
    Play(0.2f);
    Fire(gun, true, 50);  // 1 s at 0.02 s a frame: a shot every fifth frame (strictly past 0.09 s)
    s.TickAll(3);
    EXPECT_EQ(HostShots(), 10u);
    // With a rate of zero only the strict comparison is left: a second call in the same frame sees
    // 0 s since the last shot, which is not more than 0.
    FPSWeaponEquipment& fast = Hold(R"("HoldFire": true, "FireRate": 0.0, "Ammo": 100, "AmmoMax": 100)");
    Play(0.2f);
    // The recorder still holds the first gun's ten shots, so the second gun is counted by the
    // difference.
    const size_t before = HostShots();
    for (int i = 0; i < 10; ++i) {
        OnClient([&] {
            fast.Trigger();
            fast.Trigger();  // called twice in one frame: the clock has not moved
        });
        s.TickAll(1);
    }
    s.TickAll(3);
    EXPECT_EQ(HostShots() - before, 10u);
}

TEST_F(WeaponTest, EightPelletsAreOneAttackWithEightDirectionsAndOneCartridge) {
    FPSWeaponEquipment& gun = Hold(R"("HoldFire": false, "BulletNum": 8, "Spread": 60, "Force": 10, "Damage": 7,
                                     "Ammo": 6, "AmmoMax": 6, "ClipSize": 1)");
    Play(0.5f);
    Fire(gun, true, 2);
    ASSERT_EQ(HostShots(), 1u);
    const TestRayActions::Shot& shot = MeOnHost().Get<TestRayActions>()->shots[0];
    ASSERT_EQ(shot.direction.size(), 8u);
    EXPECT_EQ(shot.damage, 7);
    EXPECT_EQ(gun.Ammo, 5);
    // Each direction is the unit forward plus at most 60 + 1 thousandths per axis, times the push.
    for (const Vec3& d : shot.direction) {
        // An offset of 0.061 on all three axes is 0.061 * sqrt(3), about 0.106 long, so the length
        // strays from 10 by less than 11 percent. Along z the least possible value is about 10 *
        // (1 - 0.061) = 9.39.
        EXPECT_NEAR(glm::length(d), 10.0f, 10.0f * 0.11f);
        EXPECT_GT(d.z, 9.0f);
    }
    EXPECT_NE(shot.direction[0], shot.direction[1]);
}

TEST_F(WeaponTest, SingleRayOffsetLiesAroundOneThousandth) {
    // A Force of 1 leaves the directions unscaled, so the offsets can be read straight from x and
    // y.
    FPSWeaponEquipment& gun = Hold(R"("HoldFire": true, "FireRate": 0.0, "Spread": 3, "Force": 1, "PanicFireMult": 5,
                                     "Ammo": 100, "AmmoMax": 100)");
    Play(0.2f);
    Fire(gun, true, 20);  // panicfire climbs, but a lone ray always uses 1
    s.TickAll(3);
    auto& shots = MeOnHost().Get<TestRayActions>()->shots;
    ASSERT_EQ(shots.size(), 20u);
    // With spread 3 around 1 the offset runs from -2 to 4 thousandths. The extra 1e-5 absorbs
    // float rounding.
    for (const auto& shot : shots) {
        // The eye looks along +z; x and y carry the offset alone.
        EXPECT_GE(shot.direction[0].x, (1 - 3) * 0.001f - 1e-5f);
        EXPECT_LE(shot.direction[0].x, (1 + 3) * 0.001f + 1e-5f);
        EXPECT_GE(shot.direction[0].y, (1 - 3) * 0.001f - 1e-5f);
        EXPECT_LE(shot.direction[0].y, (1 + 3) * 0.001f + 1e-5f);
    }
}

TEST_F(WeaponTest, ShellByShellReloadTakesFourStepsFromTheInventory) {
    FPSWeaponEquipment& gun = Hold(R"("Ammo": 2, "AmmoMax": 6, "ClipSize": 1, "ItemUsed": "w/shells",
                                     "SoundReload": "sounds/reload.wav", "SoundReloadComplete": "sounds/reload.wav")");
    Give("w/shells", 10);
    // AmmoHave follows the inventory as the gun's frames run, so it is read only after some time
    // has passed.
    Play(0.1f);
    EXPECT_EQ(gun.AmmoHave, 10);
    OnClient([&] {
        gun.Reload();
        EXPECT_TRUE(gun.reloading);
        // This gun has no Animator, so the test plays the clip's part. ClipSize 1 moves one shell
        // a step: the magazine goes 2, 3, 4, 5, 6 while the inventory falls from 10 to 6, and the
        // step that fills the magazine ends the reload.
        for (int step = 0; step < 4; ++step) {
            EXPECT_TRUE(gun.reloading) << step;
            gun.ReloadComplete();  // the reload animation's end
            EXPECT_EQ(Inventory().GetItemNum(Catalogue("w/shells")), 9 - step);
        }
    });
    EXPECT_EQ(gun.Ammo, 6);
    EXPECT_FALSE(gun.reloading);
    EXPECT_EQ(gun.reloadStartPlays, 1);
    EXPECT_EQ(gun.reloadEndPlays, 4);
}

TEST_F(WeaponTest, ReloadWithoutReserve) {
    FPSWeaponEquipment& gun = Hold(R"("Ammo": 3, "AmmoMax": 12, "ClipSize": 12, "ItemUsed": "w/rounds",
                                     "SoundReload": "sounds/reload.wav")");
    Play(0.1f);
    OnClient([&] { gun.Reload(); });
    EXPECT_FALSE(gun.reloading);  // no rounds: the start sound and nothing else
    EXPECT_EQ(gun.reloadStartPlays, 1);
    Give("w/rounds", 5);
    Play(0.1f);
    // The gap is 12 - 3 = 9, but only five rounds are in reserve, so the magazine stops at 3 + 5 =
    // 8. The empty reserve ends the reload although the magazine is not full.
    OnClient([&] {
        gun.Reload();
        gun.ReloadComplete();
    });
    EXPECT_EQ(gun.Ammo, 8);  // what the reserve held
    EXPECT_FALSE(gun.reloading);
    EXPECT_EQ(gun.AmmoHave, 0);
}

TEST_F(WeaponTest, EmptyMagazineReloadsThroughTheShippedAnimation) {
    FPSWeaponEquipment& gun = Hold(R"("Ammo": 0, "AmmoMax": 12, "ClipSize": 12, "ItemUsed": "w/rounds")");
    // The custom template has no Animator, so one is added and handed to the gun. Nothing here
    // calls ReloadComplete; the controller's reload clip has to do it.
    OnClient([&] {
        auto& anim = gun.object().AddComponent<Animator>();
        anim.controller = AssetRef{"animation/weapon_pistol.json"};
        gun.animator.Reset(&anim);
    });
    Give("w/rounds", 20);
    Play(2.0f);  // the first frame starts the reload; the clip's end loads the magazine
    EXPECT_EQ(gun.Ammo, 12);
    EXPECT_FALSE(gun.reloading);
    OnClient([&] { EXPECT_EQ(Inventory().GetItemNum(Catalogue("w/rounds")), 8); });
}

TEST_F(WeaponTest, TheLastCartridgeFiresAndADryPressDoesNot) {
    FPSWeaponEquipment& gun = Hold(R"("HoldFire": false, "Ammo": 1, "AmmoMax": 12, "ClipSize": 12)");
    Play(0.5f);
    Fire(gun, true, 1);
    Fire(gun, false, 3);
    EXPECT_EQ(HostShots(), 1u);
    EXPECT_EQ(gun.Ammo, 0);
    // The same wait that let the first shot through, so the empty magazine, not the rate, is what
    // stops this press. The inventory holds no rounds to refill it.
    Play(0.5f);
    Fire(gun, true, 1);
    Fire(gun, false, 3);
    EXPECT_EQ(HostShots(), 1u);
}

TEST_F(WeaponTest, InfinityAmmoNeverSpendsTheMagazine) {
    // Zero for both Ammo and AmmoMax would stop a gun that looked at its magazine. At 0.05 s a
    // shot falls on every third frame, about ten in the 30, so the bound of five is loose.
    FPSWeaponEquipment& gun = Hold(R"("InfinityAmmo": true, "HoldFire": true, "FireRate": 0.05, "Ammo": 0, "AmmoMax": 0)");
    Play(0.2f);
    Fire(gun, true, 30);
    EXPECT_GE(HostShots(), 5u);
    EXPECT_EQ(gun.Ammo, 0);
    EXPECT_FALSE(gun.reloading);
}

TEST_F(WeaponTest, TheSlotKeepsTheMagazine) {
    // -1 marks a slot that has stored no magazine yet, so the gun keeps its own. 0 is a real,
    // empty magazine and must be restored as such.
    struct Case {
        int32_t numTag, ammo;
    } cases[] = {{-1, 30}, {0, 0}, {7, 7}};
    for (const Case& c : cases) {
        FPSWeaponEquipment& gun = Hold();
        auto slot = std::make_shared<ItemCollector>();
        slot->NumTag = c.numTag;
        OnClient([&] {
            // Set to a value that differs from the stored 0 and 7, so a restore shows.
            gun.Ammo = 30;
            gun.SetCollectorSlot(slot);
        });
        EXPECT_EQ(gun.Ammo, c.ammo) << c.numTag;
        Play(0.05f);
        // The link works both ways: once frames have run, the slot holds the gun's current count,
        // including the 30 that replaces the -1.
        EXPECT_EQ(slot->NumTag, gun.Ammo);
        if (c.numTag == 0) {
            EXPECT_FALSE(gun.reloading);  // no reserve: nothing to start
        }
    }
}

TEST_F(WeaponTest, AimingWithAScopeHidesTheModelAndNarrowsTheSpread) {
    // SpreadZoomMult is 0.25 in both cases, yet it applies only together with HideWhenZoom. Aiming
    // without a scope leaves the factor at 1.
    struct Case {
        bool hideWhenZoom;
        bool shown;
        float spreadmult;
    } cases[] = {{true, false, 0.25f}, {false, true, 1.0f}};
    for (const Case& c : cases) {
        FPSWeaponEquipment& gun = Hold(std::string(R"("SpreadZoomMult": 0.25, "HideWhenZoom": )") +
                                       (c.hideWhenZoom ? "true" : "false"));
        OnClient([&] { gun.Trigger2(); });
        s.TickAll(2);
        OnClient([&] {
            EXPECT_TRUE(Me().Get<FPSController>()->zooming);
            EXPECT_EQ(gun.spreadmult, c.spreadmult);
            MeshRenderer* mesh = gun.object().GetComponentInChildren<MeshRenderer>(true);
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(mesh->enabled(), c.shown);
            // Trigger2 toggles, so this second call has to undo both the hidden model and the
            // factor.
            gun.Trigger2();  // aim off again
        });
        s.TickAll(2);
        OnClient([&] {
            EXPECT_EQ(gun.spreadmult, 1.0f);
            EXPECT_TRUE(gun.object().GetComponentInChildren<MeshRenderer>(true)->enabled());
        });
    }
}

TEST_F(WeaponTest, FirstPersonControlDrivesTheHeldWeaponAndItsRecoil) {
    FPSWeaponEquipment& gun = Hold(R"("HoldFire": false, "KickPower": [0.4, 0.8])");
    Play(0.2f);
    OnClient([&] {
        // The press goes to the controller, not to the gun, so the spent round shows that the
        // controller found the held weapon. No tick runs in between: shot and recoil both take
        // effect within the call.
        FPSController& fps = *Me().Get<FPSController>();
        fps.Trigger1(true);
        EXPECT_EQ(gun.Ammo, 29);
        EXPECT_GT(fps.kickPower.y, 0.0f);
        fps.Trigger1(false);
        EXPECT_FALSE(gun.OnFire1);
    });
}

TEST_F(WeaponTest, CrosshairHitMarkerLastsItsDuration) {
    Play(0.5f);
    OnClient([&] {
        SceneObject& obj = client().world().CreateObject("Cross");
        auto& cross = obj.AddComponent<Crosshair>();
        EXPECT_FALSE(cross.HitShown());
        cross.Hit();
        EXPECT_TRUE(cross.HitShown());
    });
    // The two waits bracket the duration: still shown after 0.1 s, gone by 0.25 s.
    Play(0.1f);
    OnClient([&] { EXPECT_TRUE(client().world().FindObjectOfType<Crosshair>()->HitShown()); });
    Play(0.15f);
    OnClient([&] { EXPECT_FALSE(client().world().FindObjectOfType<Crosshair>()->HitShown()); });
}

}  // namespace
}  // namespace vantor::game::testing
