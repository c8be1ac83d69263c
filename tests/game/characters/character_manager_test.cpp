/*
 * Checks how the character manager turns a stored or new character into the one to play, and how
 * its presets become spawnable. The fixture builds a bare world with a manager and five presets; a
 * test adds the game manager and the save only if it needs them, so their absence can be checked
 * too. Choices go into the manager's index and selection, name and key into the game manager, and
 * the list of characters into a recording store. The last test runs a real level, where a client
 * that joins late must be able to build a preset character spawned before it came.
 */
#include <gtest/gtest.h>

#include "character_fixtures.h"
#include "game/characters/character_manager.h"
#include "engine/log.h"
#include "net/network_identity.h"
#include "net/network_session.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {
namespace {

// Stands in for the player save's character list.
class TestCharacterStore : public Component, public CharacterStore {
    VANTOR_COMPONENT(TestCharacterStore, Component)
public:
    // Set to false to make the store refuse. The request is recorded before the answer is chosen,
    // so `created` also holds the refused ones.
    bool succeed = true;
    std::vector<CharacterSaveData> created, removed;
    CreateResult CreateCharacter(const CharacterSaveData& c) override {
        created.push_back(c);
        return succeed ? CreateResult{true, "A1-B2-C3"} : CreateResult{};
    }
    void RemoveCharacter(const CharacterSaveData& c) override { removed.push_back(c); }
};

// Base for the preset tests. It starts with neither a game manager nor a save; WithGameManager and
// WithStore add them, and the point at which a test calls them is part of what it checks.
class Presets : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestTypes();
        TypeOf<TestCharacterStore>();
        World::Scope scope(w);
        SceneObject& obj = w.CreateObject("CharacterManager");
        cm = &obj.AddComponent<CharacterManager>();
        // Paths run from characters/p0 to characters/p4, so 4 is the highest valid index.
        for (int i = 0; i < 5; ++i)
            cm->CharacterPresets.push_back({TemplateRef{"characters/p" + std::to_string(i)}, {}, "P", ""});
    }
    GameManager& WithGameManager() { return AddGameManager(w, ""); }
    TestCharacterStore& WithStore() {
        World::Scope scope(w);
        auto& store = w.CreateObject("PlayerSave").AddComponent<TestCharacterStore>();
        // The manager is given no store directly: the save is reached through this global
        // reference, so it has to be set for CreateCharacter and RemoveCharacter to find one.
        Vantor::playerSave.SetComponent(&store);
        return store;
    }

    World w{"presets"};
    // Points into `w`, which owns the component and is destroyed together with the fixture.
    CharacterManager* cm = nullptr;
};

// The index as it comes from the save, and the preset index that must result from it.
struct ClampCase {
    int32_t stored, chosen;
};

class PresetClamp : public Presets, public ::testing::WithParamInterface<ClampCase> {};

// A save may name a preset that doesn't exist. The index is then moved to the nearest end of the
// list, and the selected path has to follow the corrected index, not the stored one.
TEST_P(PresetClamp, ChoosesTheNearestExistingPreset) {
    World::Scope scope(w);
    GameManager& gm = WithGameManager();
    cm->SetupCharacter({"Ann", "K-1", GetParam().stored});
    EXPECT_EQ(cm->CharacterIndex, GetParam().chosen);
    EXPECT_EQ(cm->CharacterSelected.path, "characters/p" + std::to_string(GetParam().chosen));
    EXPECT_EQ(gm.UserName, "Ann");
    EXPECT_EQ(gm.CharacterKey, "K-1");
}

// With five presets 7 and 5 both become 4, the second being the first index past the end; -2
// becomes 0, and 2 stays as it is.
INSTANTIATE_TEST_SUITE_P(Characters, PresetClamp,
                         ::testing::Values(ClampCase{7, 4}, ClampCase{5, 4}, ClampCase{-2, 0}, ClampCase{2, 2}),
                         [](const auto& info) {
                             // A minus sign isn't allowed in a test name, so -2 is written as
                             // "stored_minus_2".
                             return "stored_" + std::string(info.param.stored < 0 ? "minus_" : "") +
                                    std::to_string(std::abs(info.param.stored));
                         });

// Without a game manager nothing is selected, though index 3 would fit the five presets. With the
// list empty too, 9 is kept as it is, because there is no range to move it into.
TEST_F(Presets, WithoutPresetsOrGameManagerOnlyTheIndexIsCopied) {
    World::Scope scope(w);
    cm->SetupCharacter({"Ann", "K-1", 3});
    EXPECT_EQ(cm->CharacterIndex, 3);
    EXPECT_TRUE(cm->CharacterSelected.empty());
    cm->CharacterPresets.clear();
    cm->SetupCharacter({"Bob", "K-2", 9});
    EXPECT_EQ(cm->CharacterIndex, 9);
}

TEST_F(Presets, CreatingACharacterStoresItAndMakesItTheOneToPlay) {
    World::Scope scope(w);
    GameManager& gm = WithGameManager();
    TestCharacterStore& store = WithStore();
    // The preset is picked before the creation, which takes only a name; the stored index 2 comes
    // from this call.
    cm->SelectCreateCharacter(2);
    EXPECT_TRUE(cm->CreateCharacter("Cid"));
    ASSERT_EQ(store.created.size(), 1u);
    EXPECT_EQ(store.created[0].PlayerName, "Cid");
    EXPECT_EQ(store.created[0].CharacterIndex, 2);
    EXPECT_EQ(gm.UserName, "Cid");
    // The key is the one the store handed back, so the new character can be played without loading
    // it again.
    EXPECT_EQ(gm.CharacterKey, "A1-B2-C3");
}

// Puts the missing pieces in place one by one, so that each failure has a single cause: first the
// game manager, then the save, then the name, and last a store that refuses.
TEST_F(Presets, CreationFailsWithoutANameAGameManagerOrASave) {
    World::Scope scope(w);
    EXPECT_FALSE(cm->CreateCharacter("Cid"));  // no game manager
    GameManager& gm = WithGameManager();
    EXPECT_FALSE(cm->CreateCharacter("Cid"));  // no save
    EXPECT_FALSE(cm->SaveNewCharacter("Cid").IsSuccess);
    TestCharacterStore& store = WithStore();
    EXPECT_FALSE(cm->CreateCharacter(""));
    // The empty name was turned down before the store was asked, so no nameless entry can get into
    // the save.
    EXPECT_TRUE(store.created.empty());
    store.succeed = false;
    EXPECT_FALSE(cm->CreateCharacter("Cid"));
    // Even the refused creation, which did reach the store, must leave the name of the current
    // player alone.
    EXPECT_EQ(gm.UserName, "");
}

TEST_F(Presets, RemovingGoesToTheSave) {
    World::Scope scope(w);
    cm->RemoveCharacter({"Ann", "K-1", 0});  // no save: nothing happens
    TestCharacterStore& store = WithStore();
    cm->RemoveCharacter({"Ann", "K-1", 0});
    ASSERT_EQ(store.removed.size(), 1u);
    EXPECT_EQ(store.removed[0].CharacterKey, "K-1");
}

// Registration happens in the manager's first frame and not when it is made: the session is added
// after the manager here and still learns all five paths.
TEST_F(Presets, EveryPresetBecomesSpawnableOnTheFirstFrame) {
    World::Scope scope(w);
    auto& session = w.CreateObject("Network").AddComponent<NetworkSession>();
    EXPECT_FALSE(session.IsSpawnable("characters/p3"));
    w.Tick(0.02f);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(session.IsSpawnable("characters/p" + std::to_string(i)));
}

TEST(LevelPresets, AClientJoiningARunningHostReceivesASpawnedPresetCharacter) {
    RegisterTestTypes();
    // Nothing registers the preset by hand: the level's character manager must do it on each peer.
    net::testing::TestSession s{.clients = 0, .scene = "greyfield"};
    s.Start();
    World& host = s.host().world();
    SceneObject* medic = nullptr;
    {
        // The scope is closed before the session ticks; only the lookup and the spawn need the
        // host's world as the current one.
        World::Scope scope(host);
        auto* cm = host.FindObjectOfType<CharacterManager>();
        ASSERT_NE(cm, nullptr);
        // The level's own presets are checked by number and order, because saved characters refer
        // to them by index.
        ASSERT_EQ(cm->CharacterPresets.size(), 3u);
        const char* paths[] = {"characters/scout", "characters/medic", "characters/builder"};
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(cm->CharacterPresets[i].CharacterPrefab.path, paths[i]);
        medic = s.host().session().SpawnTemplate(cm->CharacterPresets[1].CharacterPrefab, {3, 0, 4}, QuatIdentity());
        ASSERT_NE(medic, nullptr);
    }
    s.TickAll(5);

    net::testing::TestPeer& late = s.AddIdleClient();
    // The capture starts before the client connects, so a complaint about an unknown template
    // during the join can't be missed.
    LogCapture cap(late.world());
    {
        World::Scope scope(late.world());
        late.session().StartClient(s.hub().CreateTransport(), s.state->address, s.state->port);
    }
    // Looks the copy up anew on each call and yields an empty handle until the spawn has arrived,
    // which is what the wait below relies on.
    const auto copy = [&] { return late.Find(*medic); };
    ASSERT_TRUE(s.TickUntil([&] { return bool(copy()); }, 100));
    EXPECT_EQ(late.world().activeScene(), "greyfield");
    auto* sys = copy().Get<CharacterSystem>();
    ASSERT_NE(sys, nullptr);
    // The value shows that the client built the medic from its template, not merely some object
    // with the same identity.
    EXPECT_EQ(sys->HPmax.get(), 120);
    EXPECT_FALSE(cap.Contains("unknown template id"));
}

}  // namespace
}  // namespace vantor::game::testing
