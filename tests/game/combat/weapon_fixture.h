#pragma once
// A host and one client, each with a first-person player that holds a weapon from a small
// catalogue (rounds, shells, a pistol-like gun); the ray actions are recorders, so every peer's
// replay of a shot can be counted.
#include <gtest/gtest.h>

#include <string>

#include "../characters/character_fixtures.h"
#include "game/characters/fps_controller.h"
#include "game/combat/fps_weapon_equipment.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {

inline void DefineWeaponLevel(World& w) {
    auto& t = w.templates();
    t.Define("w/rounds", R"({"name": "Rounds", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Rounds", "Stack": true}]})");
    t.Define("w/shells", R"({"name": "Shells", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Shells", "Stack": true}]})");
    t.Define("w/gun", R"({"name": "Gun", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Gun", "ItemFPS": "w/gun_fps"}]})");
    // The catalogue's weapons bound what the server lets a player fire.
    t.Define("w/gun_fps", R"({"name": "GunHeld", "components": [{"type": "AudioSource"},
        {"type": "FPSWeaponEquipment", "HoldFire": false, "FireRate": 0.2, "Damage": 15, "Distance": 100,
         "BulletNum": 8, "MaxPenetrate": 2, "Ammo": 12, "AmmoMax": 12, "ClipSize": 12, "ItemUsed": "w/rounds",
         "SoundReload": "sounds/reload.wav", "SoundReloadComplete": "sounds/reload.wav"}],
        "children": [{"name": "Mesh", "components": [{"type": "MeshRenderer"}]}]})");
    // A weak automatic one that the tests' own guns stay within.
    t.Define("w/auto", R"({"name": "Auto", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Auto", "ItemFPS": "w/auto_fps"}]})");
    t.Define("w/auto_fps", R"({"name": "AutoHeld", "components": [{"type": "FPSWeaponEquipment", "FireRate": 0,
        "Damage": 10, "Distance": 100}]})");
    t.Define("w/items", R"({"name": "Items", "components": [{"type": "ItemManager",
        "ItemsList": ["w/rounds", "w/shells", "w/gun", "w/auto"]}]})");
    t.Define("w/body", R"({"name": "Body", "tag": "DeadBody"})");
    t.Define("w/player", R"({"name": "Player", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0]}, {"type": "CharacterSystem", "DeadReplacement": "w/body"},
        {"type": "CharacterMotor"}, {"type": "CharacterInventory", "FPSItemView": "Eye/ItemView"},
        {"type": "TestRayActions"}, {"type": "FPSController"}, {"type": "PlayerView"}],
      "children": [
        {"name": "Eye", "position": [0, 1.6, 0],
         "components": [{"type": "Camera", "fieldOfView": 60}, {"type": "FPSCamera", "FPSItemView": "Eye/ItemView"}],
         "children": [{"name": "ItemView", "position": [0.25, -0.25, 0.45], "components": [{"type": "ItemSticker", "equipType": 6}]}]}]})");
    SceneObject& items = w.Instantiate(TemplateRef{"w/items"});
    Vantor::itemManager = items.GetComponent<ItemManager>();
    AddFlatGround(w);
}

class WeaponSession : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestTypes();
        s.Start();
        ASSERT_NO_FATAL_FAILURE(GiveEachPlayerItsConnectionId(s));
        s.TickAll(30);
    }

    net::testing::TestPeer& client() { return s.client(0); }
    net::testing::TestObject Me() { return client().Player(); }
    // The client's player as the host sees it.
    net::testing::TestObject MeOnHost() { return s.host().Find(Me()); }

    // The client's player takes a held weapon of `tmpl` (with `overrides` applied to a copy of
    // the catalogue's gun when given) and runs its first frame.
    FPSWeaponEquipment& Hold(const std::string& fields = "") {
        World::Scope scope(client().world());
        std::string tmpl = "w/gun_fps";
        if (!fields.empty()) {
            tmpl = "w/custom" + std::to_string(++customs_);
            client().world().templates().Define(tmpl, R"({"name": "Custom", "components": [{"type": "AudioSource"},
                {"type": "FPSWeaponEquipment", )" + fields + R"(}], "children": [{"name": "Mesh",
                "components": [{"type": "MeshRenderer"}]}]})");
        }
        SceneObject* held = Me().Get<CharacterInventory>()->AttachFPSItemView(TemplateRef{tmpl});
        EXPECT_NE(held, nullptr);
        s.TickAll(1);
        return *held->GetComponent<FPSWeaponEquipment>();
    }
    // Seconds of play on every peer.
    void Play(float seconds) { s.TickAll(int(seconds / s.dt + 0.5f)); }
    ItemData* Catalogue(const std::string& tmpl) {
        World::Scope scope(client().world());
        return client().world().templates().Prototype(tmpl).GetComponent<ItemData>();
    }
    CharacterInventory& Inventory() { return *Me().Get<CharacterInventory>(); }
    // Shots the host replayed for the client's player.
    size_t HostShots() { return MeOnHost().Get<TestRayActions>()->shots.size(); }
    template <class F>
    void OnClient(F&& fn) {
        World::Scope scope(client().world());
        fn();
    }

    net::testing::TestSession s{.clients = 1, .playerTemplate = "w/player", .spawnable = {"w/player"},
                                .setup = DefineWeaponLevel};
    int customs_ = 0;
};

}  // namespace vantor::game::testing
