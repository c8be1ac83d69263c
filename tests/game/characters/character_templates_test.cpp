// The character templates of the game's content load and carry the values of their design.
#include <gtest/gtest.h>

#include "character_fixtures.h"
#include "engine/audio/audio.h"
#include "engine/ui/render/render.h"
#include "game/items/item_sticker.h"
#include "game/items/character_inventory.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {
namespace {

// Points the world at the game's asset folder, so that templates are loaded from the real content
// and not defined in the test.
WorldOptions AssetWorld(const char* name) {
    WorldOptions o;
    o.name = name;
    o.assetsDir = VANTOR_ASSETS_DIR;
    return o;
}

// Holds the values in which the presets differ; what they share is written out in the test itself.
// The path also supplies the test's name.
struct PresetCase {
    const char* path;
    int32_t hpMax;
    float speedMax;
    size_t starters;
};

class PlayerPresets : public ::testing::TestWithParam<PresetCase> {};

// No tick runs here, so health, motor and inventory must already be in place when Instantiate
// returns. Pointers are asserted before they are used, because a missing component would otherwise
// crash the run and hide the reason.
TEST_P(PlayerPresets, CarryTheControllerMotorInventoryViewPointAndHitZones) {
    RegisterTestTypes();
    World w(AssetWorld("presets"));
    World::Scope scope(w);
    const PresetCase& c = GetParam();
    SceneObject& hero = w.Instantiate(TemplateRef{c.path}, {0, 0, 0}, QuatIdentity());
    EXPECT_EQ(hero.tag(), "Player");
    ASSERT_NE(hero.GetComponent<NetworkIdentity>(), nullptr);
    ASSERT_NE(hero.GetComponent<physics::CharacterController>(), nullptr);
    auto* sys = hero.GetComponent<CharacterSystem>();
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->HPmax.get(), c.hpMax);
    // A new character starts at full health: the medic, for example, has 120 of 120.
    EXPECT_EQ(sys->HP.get(), c.hpMax);
    EXPECT_FLOAT_EQ(sys->MoveSpeedMax, c.speedMax);
    EXPECT_FLOAT_EQ(sys->SendRate, 15.0f);
    EXPECT_EQ(sys->DeadReplacement.path, "characters/player_dead");
    EXPECT_EQ(sys->Motor.get(), hero.GetComponent<CharacterMotor>());
    auto* inv = hero.GetComponent<CharacterInventory>();
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(sys->inventory.get(), inv);
    EXPECT_EQ(inv->StarterItems.size(), c.starters);
    ASSERT_TRUE(inv->FPSItemView);
    EXPECT_EQ(inv->FPSItemView->equipType, EquipType::FPSItemView);
    std::vector<EquipType> kinds;
    for (auto* s : hero.GetComponentsInChildren<ItemSticker>(true)) kinds.push_back(s->equipType);
    EXPECT_EQ(kinds.size(), 4u);
    // The zones are found by their path below the character, so renaming or moving a node in the
    // template breaks this lookup. Each one needs its own collider to be hit separately.
    for (const char* zone : {"Model/Head", "Model/Body", "Model/Legs"}) {
        Transform* z = hero.transform().Find(zone);
        ASSERT_NE(z, nullptr) << zone;
        EXPECT_NE(z->object().GetComponent<physics::Collider>(), nullptr) << zone;
    }
    // The body that replaces the dead character is a template of its own. Loading it here catches
    // a path that leads nowhere.
    SceneObject& body = w.Instantiate(sys->DeadReplacement, {0, 0, 0}, QuatIdentity());
    EXPECT_NE(body.transform().Find("Model/Head"), nullptr);
}

// The name function keeps what follows the slash, so "characters/scout" becomes "scout"; a slash
// is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Characters, PlayerPresets,
                         ::testing::Values(PresetCase{"characters/scout", 100, 5.5f, 3},
                                           PresetCase{"characters/medic", 120, 5.0f, 3},
                                           PresetCase{"characters/builder", 100, 5.0f, 3}),
                         [](const auto& info) {
                             std::string p = info.param.path;
                             return p.substr(p.find('/') + 1);
                         });

// Both enemies die in turn within one session. The bodies are counted only after the loop, so the
// 2 also shows that the first body is still there when the second appears.
TEST(EnemyBodies, WalkerAndWolfDieIntoTheirBodiesOnEveryPeer) {
    RegisterTestTypes();
    net::testing::TestSession s{.clients = 1, .spawnable = {"characters/walker", "characters/wolf"}};
    s.Start();
    for (const char* path : {"characters/walker", "characters/wolf"}) {
        auto& enemy = s.host().Spawn(path, {0, 0, 0});
        s.TickAll(5);
        auto* sys = enemy.Get<CharacterSystem>();
        ASSERT_NE(sys, nullptr) << path;
        ASSERT_NE(enemy.Get<CharacterMotor>(), nullptr) << path;
        EXPECT_EQ(enemy->tag(), "Enemy");
        {
            World::Scope scope(s.host().world());
            // Damage equal to the maximum health kills in one hit, whatever value the template
            // holds.
            sys->ApplyDamage(sys->HPmax.get(), {0, 0, 2}, "", "");
        }
        s.TickAll(5);
        for (auto* p : s.peers()) {
            auto copy = p->Find(enemy);
            // The character's own object outlives its death on each peer; only then can IsAlive be
            // read from the copy.
            ASSERT_TRUE(copy) << path;
            EXPECT_FALSE(copy.Get<CharacterSystem>()->IsAlive) << path;
        }
    }
    for (auto* p : s.peers()) EXPECT_EQ(p->world().FindObjectsWithTag("DeadBody").size(), 2u) << p->world().name();
}

TEST(EnemyBodies, AHitPlaysAPainSoundOnTheWalkersAudioSourceAndDeathHidesItsModel) {
    RegisterTestTypes();
    World w(AssetWorld("walker"));
    World::Scope scope(w);
    SceneObject& walker = w.Instantiate(TemplateRef{"characters/walker"}, {0, 0, 0}, QuatIdentity());
    auto* sys = walker.GetComponent<CharacterSystem>();
    ASSERT_NE(dynamic_cast<AudioSource*>(sys->Audiosource.get()), nullptr);
    // With a single sound in the list the choice is fixed, so exactly one play of this file can be
    // expected after one hit.
    sys->SoundPain = {AssetRef{"sounds/groan.wav"}};
    w.Tick(0.02f);
    sys->ApplyDamage(10, {0, 0, 1}, "", "");
    ASSERT_NE(Audio::Recording(w), nullptr);
    EXPECT_EQ(Audio::Recording(w)->Count("sounds/groan.wav"), 1u);
    // The number of visible parts is taken from the template and not written down, so the model
    // may gain parts. Hiding must bring it to 0, and showing must restore the same number.
    const size_t shown = walker.GetComponentsInChildren<MeshRenderer>().size();
    EXPECT_GE(shown, 3u);  // at least a head, a body and legs
    sys->SetEnable(false);
    EXPECT_TRUE(walker.GetComponentsInChildren<MeshRenderer>().empty());  // nothing of the model is shown
    sys->SetEnable(true);
    EXPECT_EQ(walker.GetComponentsInChildren<MeshRenderer>().size(), shown);
}

}  // namespace
}  // namespace vantor::game::testing
