// The shipped characters: a player's shot passes an enemy's or animal's outer collider and lands
// on the zone it was aimed at, each zone with its factor.
#include <gtest/gtest.h>

#include "combat_fixtures.h"
#include "game/characters/damage_manager.h"
#include "game/combat/fps_ray_active.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestSession;

struct ZoneShot {
    const char* target;
    const char* zone;
    int32_t taken;  // of a 10-point shot
};

class ShippedZones : public ::testing::TestWithParam<ZoneShot> {
protected:
    void SetUp() override { RegisterCombatTestTypes(); }
};

TEST_P(ShippedZones, APlayersShotLandsOnTheZoneItWasAimedAt) {
    const ZoneShot& c = GetParam();
    const std::string tmpl = std::string("characters/") + c.target;
    TestSession s{.clients = 1, .spawnable = {tmpl}};
    TestObject& target = s.host().Spawn(tmpl, {0, 0, 6});
    s.TickAll(3);
    World& w = s.host().world();
    World::Scope scope(w);
    // The shooter aims as a scout does.
    auto& gun = w.CreateObject("Shooter").AddComponent<FPSRayActive>();
    gun.IgnoreTag = w.templates().Prototype("characters/scout").GetComponent<FPSRayActive>()->IgnoreTag;
    Transform* zone = target->transform().Find(std::string("Model/") + c.zone);
    ASSERT_NE(zone, nullptr);
    const Vec3 aim = zone->position();
    const Vec3 origin(aim.x, aim.y, 0);
    ASSERT_TRUE(gun.ShootRay(origin, {{0, 0, 1}}, 10, 40.0f, 1, "1", ""));
    auto* dm = target.Get<DamageManager>();
    EXPECT_EQ(dm->HPmax.get() - dm->HP.get(), c.taken) << c.target << " " << c.zone;
}

INSTANTIATE_TEST_SUITE_P(Characters, ShippedZones,
                         ::testing::Values(ZoneShot{"walker", "Head", 20}, ZoneShot{"walker", "Body", 10},
                                           ZoneShot{"walker", "Legs", 7}, ZoneShot{"runner", "Head", 20},
                                           ZoneShot{"wolf", "Body", 10}, ZoneShot{"deer", "Legs", 7},
                                           ZoneShot{"scout", "Head", 20}, ZoneShot{"medic", "Legs", 7}),
                         [](const auto& info) { return std::string(info.param.target) + "_" + info.param.zone; });

}  // namespace
}  // namespace vantor::game::testing
