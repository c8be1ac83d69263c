#pragma once
// First-person players over a test session: stand-ins for the parts that other folders build
// (the held item, the look requests, the seat link), scripted input per peer, and a player
// template wired like the presets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "character_fixtures.h"
#include "engine/input/input.h"
#include "game/characters/fps_controller.h"
#include "game/characters/fps_camera.h"
#include "game/characters/character_services.h"
#include "game/characters/fps_services.h"
#include "game/characters/player_view.h"
#include "game/core/mouse_lock.h"
#include "game/items/character_inventory.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {

// Records what the triggers asked of the item in the hands.
class TestHeldItem : public Component, public HeldItemControls {
    VANTOR_COMPONENT(TestHeldItem, Component)
public:
    int triggers = 0, releases = 0, triggers2 = 0, releases2 = 0, reloads = 0;
    void Trigger() override { ++triggers; }
    void OnTriggerRelease() override { ++releases; }
    void Trigger2() override { ++triggers2; }
    void OnTrigger2Release() override { ++releases2; }
    void Reload() override { ++reloads; }
};

// Stands in for the character's ray actions: records the view's requests that reach them
// through the character (the owner's interaction ray and the look-at ray).
class TestLookRequests : public Component, public CharacterRayActions {
    VANTOR_COMPONENT(TestLookRequests, Component)
public:
    int interactions = 0, checks = 0;
    Vec3 origin{0, 0, 0}, direction{0, 0, 0};
    void ActiveLocalRay(const Vec3& o, const Vec3& d) override {
        ++interactions;
        origin = o;
        direction = d;
    }
    void CheckingRay(const Vec3&, const Vec3&) override { ++checks; }
    bool ShootRay(const Vec3&, const std::vector<Vec3>&, int32_t, float, int32_t, const std::string&,
                  const std::string&) override {
        return false;
    }
    bool OverlapTest(const Vec3&, const Vec3&, int32_t, float, float, const std::string&, const std::string&) override {
        return false;
    }
    bool Overlap(const Vec3&, const Vec3&, int32_t, float, float, const std::string&, const std::string&) override {
        return false;
    }
};

// A seat link that says whether it is seated and records what it was told.
class TestSeat : public Component, public SeatDriver {
    VANTOR_COMPONENT(TestSeat, Component)
public:
    bool seated = false;
    int outs = 0;
    std::vector<std::string> calls;  // "drive" and "out", in order
    Vec2 axis{0, 0};
    bool IsSeated() const override { return seated; }
    void Drive(const Vec2& a, bool) override {
        axis = a;
        calls.push_back("drive");
    }
    void OutVehicle() override {
        ++outs;
        calls.push_back("out");
    }
};

inline void RegisterFpsTestTypes() {
    RegisterTestTypes();
    TypeOf<TestHeldItem>();
    TypeOf<TestLookRequests>();
    TypeOf<TestSeat>();
}

// A player laid out like the presets: a body hidden from its owner, an eye camera that pitches,
// holding the item view.
inline void DefineFpsTemplates(World& w) {
    w.templates().Define("t/body", R"({"name": "Body", "tag": "DeadBody"})");
    w.templates().Define("t/fps", R"({"name": "Player", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0]}, {"type": "CharacterSystem", "DeadReplacement": "t/body"},
        {"type": "CharacterMotor"},
        {"type": "CharacterInventory"}, {"type": "TestLookRequests"}, {"type": "TestHeldItem"},
        {"type": "FPSInputController"}, {"type": "FPSController"},
        {"type": "PlayerView", "PlayerObjects": ["Body"]}],
      "children": [
        {"name": "Body", "position": [0, 1, 0], "components": [{"type": "MeshRenderer", "primitive": "capsule"},
          {"type": "CapsuleCollider", "isTrigger": true}]},
        {"name": "Eye", "tag": "MainCamera", "position": [0, 1.6, 0],
         "components": [{"type": "Camera", "fieldOfView": 60, "depth": 1}, {"type": "FPSCamera", "FPSItemView": "Eye/ItemView"}],
         "children": [{"name": "ItemView", "position": [0.25, -0.25, 0.45]}]}]})");
    AddFlatGround(w);
}

// Host and one client, each with its own first-person player whose ID is its connection id,
// scripted input on every peer and the shipped bindings.
class FpsSession : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterFpsTestTypes();
        s.Start();
        ASSERT_NO_FATAL_FAILURE(GiveEachPlayerItsConnectionId(s));
        for (net::testing::TestPeer* p : s.peers()) {
            auto input = std::make_shared<ScriptedInputSource>();
            inputs.push_back(input);
            InputState& state = Input::Of(p->world());
            state.SetSource(input);
            state.SetBindings(InputBindings::Load(std::string(VANTOR_ASSETS_DIR) + "/input/bindings.json"));
        }
        s.TickAll(30);
        // Every player holds the stand-in item.
        for (net::testing::TestPeer* p : s.peers())
            for (net::testing::TestPeer* q : s.peers()) {
                net::testing::TestObject copy = p->Find(q->Player());
                copy.Get<CharacterInventory>()->FPSEquipment = copy.Get<TestHeldItem>();
            }
    }

    template <class F>
    void On(net::testing::TestPeer& p, F&& fn) {
        World::Scope scope(p.world());
        fn();
    }
    ScriptedInputSource& InputOf(size_t peer) { return *inputs[peer]; }
    // The owner's player seen by peer `viewer` (0 = host, 1 = the client).
    net::testing::TestObject PlayerOf(size_t owner, size_t viewer) {
        auto peers = s.peers();
        return peers[viewer]->Find(peers[owner]->Player());
    }

    net::testing::TestSession s{.clients = 1, .playerTemplate = "t/fps", .spawnable = {"t/fps"},
                                .setup = DefineFpsTemplates};
    std::vector<std::shared_ptr<ScriptedInputSource>> inputs;
};

}  // namespace vantor::game::testing
