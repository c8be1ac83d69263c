#pragma once
// Shared pieces of the character tests: recorders that stand in for the parts other folders
// build (ray actions, audio, players list), and small worlds to put characters in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_services.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_manager.h"
#include "game/core/game_manager.h"
#include "game/core/vantor.h"
#include "game/register.h"
#include "net/testing/test_session.h"
#include "physics/character_controller.h"
#include "physics/collider.h"
#include "physics/physics_world.h"

namespace vantor::game::testing {

// Counts the motor's and the thing's named messages.
class TestMessageLog : public Component {
    VANTOR_COMPONENT(TestMessageLog, Component)
public:
    int fall = 0, land = 0, jump = 0, external = 0, respawn = 0;
    void OnFall() { ++fall; }
    void OnLand() { ++land; }
    void OnJump() { ++jump; }
    void OnExternalVelocity() { ++external; }
    void Respawn() { ++respawn; }
    static void Reflect(Reflector<TestMessageLog>& r) {
        r.message("OnFall", &TestMessageLog::OnFall);
        r.message("OnLand", &TestMessageLog::OnLand);
        r.message("OnJump", &TestMessageLog::OnJump);
        r.message("OnExternalVelocity", &TestMessageLog::OnExternalVelocity);
        r.message("Respawn", &TestMessageLog::Respawn);
    }
};

// Stands in for an audio source: records what it was asked to play.
class TestAudioRecorder : public Component {
    VANTOR_COMPONENT(TestAudioRecorder, Component)
public:
    std::vector<std::string> played;
    void PlayOneShot(const AssetRef& clip) { played.push_back(clip.path); }
    static void Reflect(Reflector<TestAudioRecorder>& r) { r.message("PlayOneShot", &TestAudioRecorder::PlayOneShot); }
};

// Stands in for the ray actions: records every replayed attack and reports a hit.
class TestRayActions : public Component, public CharacterRayActions {
    VANTOR_COMPONENT(TestRayActions, Component)
public:
    struct Shot {
        Vec3 origin;
        std::vector<Vec3> direction;
        int32_t damage;
        float distance;
        int32_t penetrate;
        std::string id, team;
    };
    std::vector<Shot> shots;
    int overlapTests = 0, overlaps = 0;
    bool ShootRay(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float distance,
                  int32_t penetrate, const std::string& id, const std::string& team) override {
        shots.push_back({origin, direction, damage, distance, penetrate, id, team});
        return true;
    }
    bool OverlapTest(const Vec3&, const Vec3&, int32_t, float, float, const std::string&, const std::string&) override {
        ++overlapTests;
        return false;
    }
    bool Overlap(const Vec3&, const Vec3&, int32_t, float, float, const std::string&, const std::string&) override {
        ++overlaps;
        return true;
    }
};

// Stands in for the players list.
class TestRoster : public Component, public PlayerRoster {
    VANTOR_COMPONENT(TestRoster, Component)
public:
    std::vector<std::string> removed;
    void RemovePlayer(const std::string& id) override { removed.push_back(id); }
};

// A damageable kind that counts what its virtual slots were told.
class TestCountingThing : public DamageManager {
    VANTOR_COMPONENT(TestCountingThing, DamageManager)
public:
    int dead = 0, respawned = 0, destroyed = 0;
    std::vector<std::string> kills;  // "killer|me|killtype"
    void OnKilled(const std::string& killer, const std::string& me, const std::string& killtype) override {
        kills.push_back(killer + "|" + me + "|" + killtype);
    }
    void OnThisThingDead() override { ++dead; }
    void OnRespawn() override { ++respawned; }
    void OnDestroyed() override { ++destroyed; }
};

inline void RegisterTestTypes() {
    RegisterGameTypes();
    TypeOf<TestMessageLog>();
    TypeOf<TestAudioRecorder>();
    TypeOf<TestRayActions>();
    TypeOf<TestRoster>();
    TypeOf<TestCountingThing>();
}

// A flat floor, 200 units across, whose top is at height 0 (the players' motors stand on it).
inline SceneObject& AddFlatGround(World& w) {
    SceneObject& ground = w.CreateObject("Ground");
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<physics::BoxCollider>().size = {200, 1, 200};
    return ground;
}

// A game manager whose player id is `playerId`, as the player connection leaves it.
inline GameManager& AddGameManager(World& world, const std::string& playerId) {
    World::Scope scope(world);
    auto& gm = world.CreateObject("GameManager").AddComponent<GameManager>();
    gm.PlayerID = playerId;
    Vantor::gameManager = &gm;
    return gm;
}

// Every peer's own player character carries its connection id as ID, and every peer's game
// manager knows its own, as the player connection leaves them. Call under ASSERT_NO_FATAL_FAILURE.
inline void GiveEachPlayerItsConnectionId(net::testing::TestSession& s) {
    for (net::testing::TestPeer* p : s.peers()) {
        NetworkConnection* conn = p->session().clientConnection();
        ASSERT_NE(conn, nullptr);
        const std::string id = std::to_string(conn->connectionId());
        AddGameManager(p->world(), id);
        net::testing::TestObject own = p->Player();
        ASSERT_TRUE(own);
        World::Scope scope(s.host().world());
        s.host().Find(own).Get<CharacterSystem>()->ID = id;
    }
}

// A physics world with a flat ground and capsule characters on it, stepped at 50 Hz.
class MotorWorld {
public:
    MotorWorld() : world_("motor") {
        RegisterTestTypes();
        World::Scope scope(world_);
        physics::PhysicsWorld::Get(world_);
        AddBox({0, -0.5f, 0}, {400, 1, 400}, QuatIdentity());
    }
    World& world() { return world_; }

    SceneObject& AddBox(const Vec3& position, const Vec3& size, const Quat& rotation) {
        World::Scope scope(world_);
        SceneObject& box = world_.CreateObject("Box");
        box.transform().SetPositionAndRotation(position, rotation);
        box.AddComponent<physics::BoxCollider>().size = size;
        return box;
    }

    // A character with its feet at `position`; server-controlled unless told otherwise.
    CharacterMotor& AddCharacter(const Vec3& position, bool withSystem = false, bool serverControl = true) {
        World::Scope scope(world_);
        SceneObject& obj = world_.CreateObject("Character");
        obj.transform().SetPosition(position);
        auto& cc = obj.AddComponent<physics::CharacterController>();
        cc.center = {0, 1, 0};
        cc.height = 2.0f;
        cc.radius = 0.4f;
        cc.stepOffset = 0.3f;
        cc.slopeLimit = 45.0f;
        obj.AddComponent<TestMessageLog>();
        if (withSystem) obj.AddComponent<CharacterSystem>();
        auto& motor = obj.AddComponent<CharacterMotor>();
        motor.IsServerControl = serverControl;
        return motor;
    }

    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) world_.Tick(0.02f);
    }

private:
    World world_;
};

inline TestMessageLog& Messages(Component& c) { return *c.object().GetComponent<TestMessageLog>(); }

}  // namespace vantor::game::testing
