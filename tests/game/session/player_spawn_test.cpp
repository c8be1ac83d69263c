// Connections becoming playing characters: the connector's requests, the server's spawn at a
// spawn point, the owner binding and saving its character, and the way back after death.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/log.h"
#include "game/core/panels.h"
#include "game/core/type_lookup.h"
#include "game/items/item_manager.h"
#include "game/persistence/save_text.h"
#include "game/session/player_connector.h"
#include "game/session/player_fixture.h"
#include "game/session/player_spawner.h"

namespace vantor::game {
namespace {

using testing::PlayerSession;
using Spawning = PlayerSession;

// Counts every peer's connectors in this world, not just its own. A count of zero after joining
// shows that the characters have replaced them.
size_t Connectors(World& w) { return w.FindObjectsOfType<PlayerConnector>().size(); }

// The peer's own connector once it has announced itself.
PlayerConnector* OwnConnector(World& w) {
    // ConnectID is empty at first, so null here means not yet. The tests poll this through
    // TickUntil rather than asking once.
    for (PlayerConnector* c : w.FindObjectsOfType<PlayerConnector>())
        if (c->isLocalPlayer() && !c->ConnectID.get().empty()) return c;
    return nullptr;
}

// Both peers are checked with the same loop, so a value that is right on the server but never
// reached the client fails as well. Being spawned and being bound are separate steps: two
// characters can exist in a world before PlayingCharacter points at one.
TEST_F(Spawning, AJoiningClientsCharacterIsSpawnedOnEveryPeerAndBoundByItsOwner) {
    World& host = Player("host");
    World& client = Player("client");
    Host(host, "Hana");
    TickAll(3);
    // Capturing starts before the join, because the connect message checked near the end is logged
    // while Cleo is coming in.
    LogCapture hostLog(host);
    Join(client, "Cleo");
    ASSERT_TRUE(TickUntil([&] { return Characters(host).size() == 2 && Characters(client).size() == 2; }));
    ASSERT_TRUE(UntilPlaying(client));
    ASSERT_TRUE(UntilPlaying(host));
    TickAll(5);
    for (World* w : {&host, &client}) {
        World::Scope s(*w);
        // A connector lasts only until its character is spawned, so none may remain on either peer
        // once both are playing.
        EXPECT_EQ(Connectors(*w), 0u) << w->name();
        CharacterSystem* cleo = Named(*w, "Cleo");
        ASSERT_NE(cleo, nullptr) << w->name();
        EXPECT_EQ(cleo->CharacterKey.get(), Manager(client).CharacterKey) << w->name();
        EXPECT_EQ(cleo->UserID.get(), Manager(client).UserID) << w->name();
        EXPECT_EQ(cleo->ID.get(), Manager(client).PlayerID) << w->name();
        const Vec3 at = cleo->transform().position();
        // At a spawn point, or stepped aside on a ring round it when somebody stands there.
        const float nearest = std::min(glm::distance(at, Vec3(0, 0, 5)), glm::distance(at, Vec3(0, 0, 10)));
        // The distance is taken to the nearer of the two points, since the choice between them is
        // not fixed. A character at (0,0,8), for example, is 3 from the first and 2 from the
        // second, so 2 is compared with the limit.
        EXPECT_LE(nearest, 3.7f) << w->name();
        // Even if both players drew the same point, they must not be put inside each other.
        EXPECT_GE(glm::distance(at, Named(*w, "Hana")->transform().position()), 1.0f) << w->name();
    }
    EXPECT_EQ(Playing(client), Named(client, "Cleo"));
    EXPECT_EQ(Playing(host), Named(host, "Hana"));
    EXPECT_NE(Manager(client).PlayerID, Manager(host).PlayerID);
    EXPECT_TRUE(hostLog.Contains(Manager(client).PlayerID + " has connect to the server"));
    // The server knows the character as the connection's player object.
    World::Scope s(host);
    // The local connection is Hana's own and is skipped. Cleo's is the only other one, so plain
    // assignment in the loop is enough; with more clients the last would decide the result.
    bool found = false;
    for (NetworkConnection* c : Net(host).connections())
        if (!c->isLocal()) found = c->playerObject() == &Named(host, "Cleo")->object();
    EXPECT_TRUE(found);
}

// The first session must create and store a character from preset 0, and the second must find that
// one instead of adding another. Both sessions run in the same world, so its in-memory store
// carries the character over.
TEST_F(Spawning, WithoutAChosenCharacterTheDevicesFirstOrANewOneOfPresetZeroPlays) {
    World& host = Player("host");
    {
        World::Scope s(host);
        Manager(host).UserName = "";
    }
    Host(host, "");
    ASSERT_TRUE(UntilPlaying(host));
    World::Scope s(host);
    std::vector<CharacterSaveData> all = host.FindObjectOfType<PlayerSave>()->LoadAllCharacters();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].PlayerName, "Player");
    EXPECT_EQ(all[0].CharacterIndex, 0);
    EXPECT_EQ(Playing(host)->CharacterKey.get(), all[0].CharacterKey);
    EXPECT_EQ(Playing(host)->UserName.get(), "Player");
    // The next session takes the same character again, whatever name was typed.
    Manager(host).QuitGame();
    // Lets the stopped session wind down before the same world hosts again.
    TickAll(3);
    Host(host, "Someone else");
    ASSERT_TRUE(UntilPlaying(host));
    EXPECT_EQ(host.FindObjectOfType<PlayerSave>()->LoadAllCharacters().size(), 1u);
    EXPECT_EQ(Playing(host)->CharacterKey.get(), all[0].CharacterKey);
    // Host wrote "Someone else" into UserName just before starting; the stored character's name
    // has replaced it.
    EXPECT_EQ(Manager(host).UserName, "Player");
}

// The template sets the delay to 1.0 s. The loop stops just after 0.9 s, leaving about 0.1 s in
// which the connector must still exist and AutoSpawn can be switched off before the request is
// due. If timetmp is 2.0, the loop ends just past 2.9 and the request would come at about 3.0.
TEST_F(Spawning, TheConnectorWaitsItsDelayAndNeverAsksWithoutAutoSpawn) {
    World& host = Player("host");
    World& client = Player("client");
    HostAndJoin(host, client);
    PlayerConnector* mine = nullptr;
    ASSERT_TRUE(TickUntil([&] { return (mine = OwnConnector(client)) != nullptr; }));
    const double started = mine->timetmp;
    // The connector is destroyed once its request is handled. The Ref then turns empty, which ends
    // the loop and fails the assertion, where the raw pointer would dangle.
    Ref<PlayerConnector> ref(mine);
    while (ref && client.clock().time() <= started + 0.9) TickAll();
    ASSERT_TRUE(ref) << "asked before its delay";
    EXPECT_EQ(Named(host, "Cleo"), nullptr);
    ref->AutoSpawn = false;
    // Far longer than the rest of the delay, so a connector that ignored AutoSpawn would have
    // asked by now.
    TickAll(150);
    ASSERT_TRUE(ref);
    EXPECT_EQ(Named(host, "Cleo"), nullptr);
    // The team chooser asks itself; a second request in the same frame gets no second character.
    ref->RequestSpawnWithTeam("Red", 0);
    // No tick runs between the two calls, so both are made while the connector still exists.
    ref->RequestSpawnWithTeam("Blue", 1);
    ASSERT_TRUE(TickUntil([&] { return Named(client, "Cleo") != nullptr; }));
    TickAll(5);
    // Hana and one Cleo; a third character would mean the second request was honoured too.
    EXPECT_EQ(Characters(host).size(), 2u);
    EXPECT_EQ(Named(host, "Cleo")->Team.get(), "Red");
    // The first request wins with its point as well as its team. Index 0 is S0 by name, although
    // S1 comes first in the scene; Blue's index 1 would have given (0,0,10).
    EXPECT_EQ(Named(host, "Cleo")->transform().position(), Vec3(0, 0, 5));
}

// The two bad requests end differently. One naming another connection is refused and leaves the
// connector in place, so it can still ask. One with its own id but an unknown preset uses the
// connector up without producing a character.
TEST_F(Spawning, ARequestForAnotherConnectionOrAMissingPresetSpawnsNothing) {
    World& host = Player("host");
    World& client = Player("client");
    HostAndJoin(host, client);
    PlayerConnector* mine = nullptr;
    ASSERT_TRUE(TickUntil([&] { return (mine = OwnConnector(client)) != nullptr; }));
    // Without this the connector's automatic request would spawn Cleo and hide the outcome of the
    // hand-made ones.
    mine->AutoSpawn = false;
    LogCapture audit(host);
    // Copied because the connector is destroyed later in the test, while its id is still needed
    // for the comparisons.
    const std::string own = mine->ConnectID.get();
    {
        World::Scope s(client);
        mine->Command(&PlayerConnector::CmdRequestSpawnPlayer, Vec3(0, 0, 0), std::string("1"), std::string("u"),
                      std::string("Cleo"), int32_t{0}, std::string("K"), int32_t{0});
    }
    TickAll(10);
    EXPECT_TRUE(audit.Contains("is not its own"));
    EXPECT_EQ(Named(host, "Cleo"), nullptr);
    // Looks the connector up afresh by id in the host's world, as mine points to the client's
    // copy.
    auto connectorOnHost = [&] {
        for (PlayerConnector* c : host.FindObjectsOfType<PlayerConnector>())
            if (c->ConnectID.get() == own) return true;
        return false;
    };
    ASSERT_TRUE(connectorOnHost());
    {
        World::Scope s(client);
        // The id is now correct and only the preset is wrong: the level defines a single preset,
        // index 0, so 7 does not exist.
        mine->Command(&PlayerConnector::CmdRequestSpawnPlayer, Vec3(0, 0, 0), own, std::string("u"),
                      std::string("Cleo"), int32_t{7}, std::string("K"), int32_t{0});
    }
    TickAll(10);
    EXPECT_EQ(Named(host, "Cleo"), nullptr);
    EXPECT_EQ(Named(client, "Cleo"), nullptr);
    // The connector is gone all the same: this player has no object until it leaves.
    EXPECT_FALSE(connectorOnHost());
    for (PlayerConnector* c : client.FindObjectsOfType<PlayerConnector>()) EXPECT_NE(c->ConnectID.get(), own);
}

// The allowed list is exact: each draw must be in it, and each entry must be drawn at least once.
struct SpawnCase {
    const char* name;
    int32_t spawner;
    int markers;  // 0, 1 or 2
    std::vector<Vec3> allowed;
};

class SpawnPoints : public PlayerSession, public ::testing::WithParamInterface<SpawnCase> {};

TEST_P(SpawnPoints, AreTakenByNameAndOutOfRangeIndexesPickOneAtRandom) {
    const SpawnCase& c = GetParam();
    World& w = Player("w");
    World::Scope s(w);
    // This level has no spawn points of its own, so the markers made below are the only ones.
    w.LoadScene("lvl_b");
    const Vec3 s0(1, 0, 1), s1(2, 0, 2);
    // Made in the reverse of their name order.
    if (c.markers >= 2) {
        SceneObject& b = w.CreateObject("Spawn1");
        b.transform().SetPosition(s1);
        b.AddComponent<PlayerSpawner>();
    }
    if (c.markers >= 1) {
        SceneObject& a = w.CreateObject("Spawn0");
        a.transform().SetPosition(s0);
        a.AddComponent<PlayerSpawner>();
    }
    std::vector<Vec3> seen;
    // One draw could not tell a random choice from a fixed one. If two points are equally likely,
    // 40 draws miss one of them with a chance of 2 in 2^40, so the count check below is
    // practically stable.
    for (int i = 0; i < 40; ++i) {
        const Vec3 p = Players(w).FindASpawnPoint(c.spawner);
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), p), c.allowed.end()) << c.name;
        if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
    EXPECT_EQ(seen.size(), c.allowed.size()) << c.name;
}

// With two markers, -1 and 2 are both out of range and must reach either point. With one marker,
// index 1 is out of range too, but only one point can be picked. With no markers the result is the
// origin.
INSTANTIATE_TEST_SUITE_P(
    Spawning, SpawnPoints,
    ::testing::Values(SpawnCase{"first", 0, 2, {{1, 0, 1}}}, SpawnCase{"second", 1, 2, {{2, 0, 2}}},
                      SpawnCase{"negative", -1, 2, {{1, 0, 1}, {2, 0, 2}}},
                      SpawnCase{"past_the_last", 2, 2, {{1, 0, 1}, {2, 0, 2}}},
                      SpawnCase{"one_of_one", 1, 1, {{1, 0, 1}}}, SpawnCase{"none", 0, 0, {{0, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

using Saving = PlayerSession;

TEST_F(Saving, TheLivingCharacterIsSavedEveryIntervalAndResetSwitchesSavingBackOn) {
    World& host = Player("host");
    Host(host, "Hana");
    ASSERT_TRUE(UntilPlaying(host));
    World::Scope s(host);
    CharacterSystem& hana = *Playing(host);
    PlayerSave& save = *host.FindObjectOfType<PlayerSave>();
    const std::string key = SaveKey(hana.UserID.get(), "lvl_a", hana.CharacterKey.get(), "Hana");
    auto stored = [&] { return save.ReadData(key).Position; };
    hana.transform().SetPosition({3, 0, 4});
    const double moved = host.clock().time();
    // The result is not checked here: on a timeout the next line fails and prints the position
    // that was actually stored.
    TickUntil([&] { return !stored().empty() && stored() == PositionText({3, 0, 4}); }, 100);
    EXPECT_EQ(stored(), "3,0,4");
    EXPECT_GE(host.clock().time() - moved, 0.0);
    // The level saves every 1 s, so a move waits at most one full interval; the extra 0.05 s
    // allows for whole frames.
    EXPECT_LE(host.clock().time() - moved, 1.05);

    // A game mode switches saving off: nothing more is written until Reset.
    Players(host).SavePlayer = false;
    hana.transform().SetPosition({6, 0, 8});
    // Twice as many frames as are enough for a save further down, so an unchanged record means
    // saving is really off.
    TickAll(120);
    EXPECT_EQ(stored(), "3,0,4");
    Players(host).Reset();
    EXPECT_TRUE(Players(host).SavePlayer);
    TickAll(60);
    EXPECT_EQ(stored(), "6,0,8");
}

TEST_F(Saving, AClientComesBackAtItsSavedPositionWithItsItems) {
    // The process id keeps parallel test runs apart, and the removal below clears a file left by
    // an earlier process with the same id. The store is on disk because it must outlive the first
    // client's world.
    const std::string path = ::testing::TempDir() + "vantor_rejoin_" + std::to_string(::getpid()) + ".db";
    std::remove(path.c_str());
    World& host = Player("host");
    Net(host).KeepDroppedFor = 0;  // the character goes with its player: it comes back from the save alone
    Host(host, "Hana");
    TickAll(3);
    std::string items;
    {
        World& client = Player("client", std::make_unique<SqlitePreferences>(path));
        Join(client, "Cleo");
        ASSERT_TRUE(UntilPlaying(client));
        World::Scope s(client);
        CharacterSystem& cleo = *Playing(client);
        EXPECT_EQ(cleo.inventory->GetItemDataText(), "KD0,|2,|-1,|0,");  // the starter items
        cleo.inventory->AddItemByItemData(client.FindObjectOfType<ItemManager>()->GetItem(1), 7, -1, -1);
        cleo.transform().SetPosition({12.5f, 0, -40.25f});
        items = cleo.inventory->GetItemDataText();
        // Long enough for an interval save to write the new position and items, since no save on
        // leaving will follow.
        TickAll(80);
        // The process dies: no goodbye, no last save.
        worlds.pop_back();
    }
    // The host has to notice by itself that the client is gone, hence the long limit. The rejoin
    // waits for this so that the old character is not still in play.
    ASSERT_TRUE(TickUntil([&] { return Named(host, "Cleo") == nullptr; }, 2000));
    World& back = Player("client again", std::make_unique<SqlitePreferences>(path));
    Join(back, "Someone");
    ASSERT_TRUE(UntilPlaying(back));
    TickAll(2);
    World::Scope s(back);
    CharacterSystem& cleo = *Playing(back);
    EXPECT_EQ(cleo.UserName.get(), "Cleo");
    // Exact comparison works because 12.5 and -40.25 have exact binary forms and survive being
    // written as text and read back.
    EXPECT_EQ(cleo.transform().position(), Vec3(12.5f, 0, -40.25f));
    EXPECT_EQ(cleo.inventory->GetItemDataText(), items);
    // The host follows the owner there.
    EXPECT_TRUE(TickUntil([&] {
        CharacterSystem* onHost = Named(host, "Cleo");
        return onHost && glm::length(onHost->transform().position() - Vec3(12.5f, 0, -40.25f)) < 0.01f;
    }));
    worlds.pop_back();
    std::remove(path.c_str());
}

using Dying = PlayerSession;

// Stands in for the spectator camera: what the player manager told it last.
class TestSpectre : public Component {
    VANTOR_COMPONENT(TestSpectre, Component)
public:
    // Tells a camera that was told to stay off from one that was never called, as active is false
    // in both cases.
    int calls = 0;
    bool active = false;
    Vec3 lookAt{0, 0, 0};
    void Active(bool on) {
        ++calls;
        active = on;
    }
    void LookingAt(const Vec3& p) { lookAt = p; }
    // The manager cannot know this test's type, so it reaches both methods through the names
    // registered here.
    static void Reflect(Reflector<TestSpectre>& r) {
        r.message("Active", &TestSpectre::Active);
        r.message("LookingAt", &TestSpectre::LookingAt);
    }
};

TEST_F(Dying, TheSpectatorCameraFollowsTheLivingCharacterAndTakesOverAtDeath) {
    TypeOf<TestSpectre>();
    World& host = Player("host");
    Host(host, "Hana");
    ASSERT_TRUE(UntilPlaying(host));
    World::Scope s(host);
    auto& spectre = host.CreateObject("Spectre").AddComponent<TestSpectre>();
    Players(host).Spectre = &spectre;
    CharacterSystem& hana = *Playing(host);
    hana.transform().SetPosition({2, 0, 3});
    TickAll(2);
    EXPECT_GT(spectre.calls, 0);
    EXPECT_FALSE(spectre.active);
    EXPECT_EQ(spectre.lookAt, Vec3(2, 0, 3));
    EXPECT_TRUE(hana.spectreThis);
    Kill(host, hana);
    TickAll(2);
    EXPECT_TRUE(spectre.active);
}

TEST_F(Dying, AutomaticRespawnComesOnTheFirstFrameAfterTheDelay) {
    // Must be set before Player, which builds the level text from it. It starts with a comma
    // because it is appended after the manager's SaveInterval.
    managerExtra = R"(, "AutoRespawn": true, "AskForRespawn": false, "AutoRespawnDelay": 3)";
    World& host = Player("host");
    World& client = Player("client");
    HostAndJoin(host, client);
    ASSERT_TRUE(UntilPlaying(client));
    ASSERT_TRUE(TickUntil([&] { return Named(host, "Cleo") != nullptr; }));
    TickAll(5);
    LogCapture log(client);
    Kill(host, *Named(host, "Cleo"));
    CharacterSystem& cleo = *Playing(client);
    ASSERT_TRUE(TickUntil([&] { return !cleo.IsAlive; }));
    // Read once the client has seen the death, this is the last moment alive, from which the delay
    // counts.
    const double lastAlive = Players(client).timeAlivetmp;
    // The checks run before each tick, so the last tick is the first to pass the delay. With a
    // last moment alive of 10.0, nothing may be logged up to 13.0, and the first frame beyond it
    // must log the respawn.
    while (client.clock().time() <= lastAlive + 3.0) {
        EXPECT_FALSE(log.Contains("Chaacter respawned (")) << client.clock().time() - lastAlive;
        EXPECT_GT(Players(client).respawnTimer, -0.05f);
        TickAll();
    }
    EXPECT_TRUE(log.Contains("Chaacter respawned ("));
    EXPECT_EQ(log.Count("Chaacter respawned ("), 1u);
    ASSERT_TRUE(TickUntil([&] { return cleo.IsAlive; }));
    EXPECT_EQ(cleo.HP.get(), 100);
    const Vec3 at = cleo.transform().position();
    EXPECT_TRUE(at == Vec3(0, 0, 5) || at == Vec3(0, 0, 10));
    EXPECT_EQ(Playing(client), &cleo);  // the same object
    // Checked again after the revival, so a request repeated while the character was still dead
    // would show up.
    EXPECT_EQ(log.Count("Chaacter respawned ("), 1u);
}

TEST_F(Dying, TheRespawnPanelOpensWhileDeadAndItsRespawnClosesIt) {
    World& host = Player("host");
    Host(host, "Hana");
    ASSERT_TRUE(UntilPlaying(host));
    TickAll(3);
    World::Scope s(host);
    // A Ref, so that a dead character being destroyed during the long wait fails an assertion
    // instead of leaving a dangling pointer.
    Ref<CharacterSystem> hana(Playing(host));
    PanelsManager& hud = *host.FindObjectOfType<PanelsManager>(true);
    Kill(host, *hana);
    TickAll(3);
    EXPECT_FALSE(hana->IsAlive);
    EXPECT_TRUE(hud.IsPanelOpened("Afterdead"));
    TickAll(300);
    ASSERT_TRUE(hana) << "the dead character must wait for its respawn";
    EXPECT_FALSE(hana->IsAlive);  // no automatic respawn
    // Goes through the registered message name with an int32_t argument, so losing that
    // registration fails the test as well.
    CallMessage(&Players(host), "Respawn", int32_t{-1});
    TickAll(3);
    EXPECT_TRUE(hana->IsAlive);
    EXPECT_FALSE(hud.IsPanelOpened("Afterdead"));
}

TEST_F(Dying, WithBothSwitchesOffNothingHappensUntilThePlayerActs) {
    managerExtra = R"(, "AutoRespawn": false, "AskForRespawn": false)";
    World& host = Player("host");
    Host(host, "Hana");
    ASSERT_TRUE(UntilPlaying(host));
    World::Scope s(host);
    CharacterSystem& hana = *Playing(host);
    LogCapture log(host);
    Kill(host, hana);
    TickAll(400);
    EXPECT_FALSE(hana.IsAlive);
    EXPECT_FALSE(host.FindObjectOfType<PanelsManager>(true)->IsPanelOpened("Afterdead"));
    EXPECT_FALSE(log.Contains("Chaacter respawned"));
    // The switches govern only what happens by itself; a direct call must still revive the
    // character.
    Players(host).Respawn(-1);
    TickAll(2);
    EXPECT_TRUE(hana.IsAlive);
}

}  // namespace
}  // namespace vantor::game
