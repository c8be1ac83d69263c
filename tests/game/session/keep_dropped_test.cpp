// A player whose link is lost: the host keeps its character a while, and the player coming back
// with the same character takes that one over instead of getting a second; one that does not
// come back has it removed.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "engine/preferences.h"
#include "game/session/player_fixture.h"

namespace vantor::game::testing {
namespace {

struct KeepDropped : PlayerSession {
    std::string path = ::testing::TempDir() + "vantor_keep_" + std::to_string(::getpid()) + ".db";
    void SetUp() override {
        PlayerSession::SetUp();
        std::remove(path.c_str());
    }
    void TearDown() override {
        PlayerSession::TearDown();
        std::remove(path.c_str());
    }
    size_t CountNamed(World& w, const std::string& name) {
        size_t n = 0;
        for (CharacterSystem* c : Characters(w)) n += c->UserName.get() == name ? 1 : 0;
        return n;
    }
    // Cleo joins from a store of its own, plays, and its process dies (no goodbye).
    Ref<CharacterSystem> JoinAndDrop(World& host) {
        {
            World& client = Player("client", std::make_unique<SqlitePreferences>(path));
            Join(client, "Cleo");
            EXPECT_TRUE(UntilPlaying(client));
            TickAll(20);
            worlds.pop_back();
        }
        EXPECT_TRUE(TickUntil([&] { return Net(host).keptCharacters() == 1; }, 2000));
        return Ref<CharacterSystem>(Named(host, "Cleo"));
    }
};

TEST_F(KeepDropped, ThePlayerComingBackTakesItsKeptCharacterOver) {
    World& host = Player("host");
    Host(host, "Hana");
    TickAll(3);
    Ref<CharacterSystem> kept = JoinAndDrop(host);
    ASSERT_TRUE(kept);
    TickAll(30);
    EXPECT_TRUE(kept) << "the character waits for its player";

    World& back = Player("client again", std::make_unique<SqlitePreferences>(path));
    Join(back, "Someone");  // the device's character is Cleo
    ASSERT_TRUE(UntilPlaying(back));
    TickAll(5);
    {
        World::Scope s(back);
        EXPECT_EQ(Playing(back)->UserName.get(), "Cleo");
        EXPECT_EQ(CountNamed(back, "Cleo"), 1u);
    }
    // The same character on the host, now the new connection's, and no second one.
    EXPECT_TRUE(kept);
    EXPECT_EQ(CountNamed(host, "Cleo"), 1u);
    EXPECT_EQ(Net(host).keptCharacters(), 0u);
    bool owned = false;
    for (NetworkConnection* c : Net(host).connections())
        if (!c->isLocal() && kept) owned = owned || c->playerObject() == &kept->object();
    EXPECT_TRUE(owned);
    worlds.pop_back();
}

TEST_F(KeepDropped, ACharacterWhosePlayerDoesNotComeBackIsRemovedAfterTheWait) {
    World& host = Player("host");
    Net(host).KeepDroppedFor = 0.5f;
    Host(host, "Hana");
    TickAll(3);
    Ref<CharacterSystem> kept = JoinAndDrop(host);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(TickUntil([&] { return !kept && Net(host).keptCharacters() == 0; }, 2000));
    EXPECT_EQ(CountNamed(host, "Cleo"), 0u);
}

}  // namespace
}  // namespace vantor::game::testing
