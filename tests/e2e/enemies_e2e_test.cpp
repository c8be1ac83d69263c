// A Greyfield server with one headless client standing at its spawn point near the village:
// the level's spawners fill up to their limits, and the enemies and animals walk on the
// server and on the client alike.
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

// Server-controlled characters (no player id) of one sighting.
std::vector<Seen> Enemies(const Sighting& s) {
    std::vector<Seen> out;
    for (const Seen& c : s)
        if (c.id == "-") out.push_back(c);
    return out;
}

TEST(EnemiesEndToEnd, SpawnersFillUpToTheirLimitsAndTheEnemiesWalkOnTheClientToo) {
    TempDir dir;
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    const std::string clientExe = Bin("apps/vantor/vantor");
    if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
    App server;
    ASSERT_TRUE(server.Start(serverExe,
                             {"--level", "greyfield", "--mode", "lan", "--address", "127.0.0.1", "--port", "0",
                              "--prefs", dir.path + "/server.db", "--frames", "6000", "--log-level", "debug"},
                             dir.path + "/server.log"));
    const std::string port = server.WaitFor(std::regex(R"(hosting greyfield \(lan\) on port (\d+))"), 20);
    ASSERT_FALSE(port.empty()) << server.Output();
    const std::string script = dir.path + "/stand.input";
    std::ofstream(script) << "wait scene greyfield\nwait 30\nquit\n";
    App client;
    ASSERT_TRUE(client.Start(clientExe,
                             {"--headless", "--connect", "127.0.0.1:" + port, "--character", "Ann", "--prefs",
                              dir.path + "/Ann.db", "--input-script", script, "--log-level", "debug", "--frames",
                              "6000"},
                             dir.path + "/ann.log"));
    ASSERT_TRUE(client.Exited(90)) << client.Output();
    EXPECT_EQ(client.status, 0) << client.Output();
    server.Stop();
    const std::string c = client.Output(), s = server.Output();

    // Village 8 and forest 3 (only with a player near), deer herd 4. Ann stands at her spawn
    // point, out of every wake radius: the herd alone comes.
    size_t most = 0, seenOnClient = 0;
    for (const Sighting& seen : Sightings(s)) most = std::max(most, Enemies(seen).size());
    EXPECT_GE(most, 4u) << "the deer herd spawned:\n" << s;
    EXPECT_LE(most, 15u) << s;
    bool walked = false;
    const std::vector<Sighting> onClient = Sightings(c);
    for (const Sighting& seen : onClient) seenOnClient = std::max(seenOnClient, Enemies(seen).size());
    EXPECT_GE(seenOnClient, 4u) << c;
    // Followed from one line to the next by nearest position, one of them moved on the client.
    for (size_t i = 1; i < onClient.size() && !walked; ++i) {
        const std::vector<Seen> before = Enemies(onClient[i - 1]);
        for (const Seen& now : Enemies(onClient[i])) {
            double nearest = 1e9;
            for (const Seen& b : before) nearest = std::min(nearest, Apart(now, b));
            if (nearest > 0.5 && nearest < 8.0) walked = true;
        }
    }
    EXPECT_TRUE(walked) << "no enemy walked as the client saw it:\n" << c;
    EXPECT_EQ(Count(s, "[error]"), 0u) << s;
}

struct WalkersEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("greyfield"); }
};

// A player who walks from the spawn point into the village and stands there: its walkers come,
// bite until the player dies, and the player is back on its feet after the respawn.
TEST_F(WalkersEndToEnd, WalkersChaseAndKillAStandingPlayerWhoRespawns) {
    App ann;
    // Every spawn point is 55 m from the village square, where the trader stands: she walks all the
    // way in (whichever spawn point she got), into the middle of the village's walkers.
    Play(ann, "Ann",
         Script("stand", "wait scene greyfield\nwait 2\nsend tag:Player FaceTowards Trader\nwait 0.5\naxis Vertical 1\n"
                         "wait 22\naxis Vertical off\nwait 180\nquit\n"),
         "ann", {"--frames", "13000"});
    // The walkers take their time (an attack only in some of their moods): stop once she is back.
    ASSERT_FALSE(ann.WaitFor(std::regex("(Chaacter respawned)"), 200).empty()) << ann.Output();
    // Until the server has logged her back on her feet (its characters line comes once a second of
    // its own, later on a loaded machine).
    auto backOnServer = [&] {
        bool died = false;
        for (const Sighting& seen : Sightings(server.Output()))
            if (const Seen* me = Find(seen, "Ann")) {
                if (me->dead) died = true;
                else if (died && me->hp == 100) return true;
            }
        return false;
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !backOnServer() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ann.Stop();
    const std::string a = ann.Output(), s = server.Output();
    // On the server: an enemy close by while Ann was alive, her health going down, one death
    // (at least) and her back at full health after it.
    bool near = false, hurt = false, dead = false, back = false;
    for (const Sighting& seen : Sightings(s)) {
        const Seen* me = Find(seen, "Ann");
        if (!me) continue;
        if (!me->dead)
            for (const Seen& e : Enemies(seen))
                if (Apart(*me, e) < 2.5) near = true;
        if (!me->dead && me->hp < 100) hurt = true;
        if (me->dead) dead = true;
        if (dead && !me->dead && me->hp == 100) back = true;
    }
    EXPECT_TRUE(near) << "no walker reached her:\n" << s;
    EXPECT_TRUE(hurt) << s;
    EXPECT_TRUE(dead) << s;
    EXPECT_TRUE(back) << s;
    EXPECT_GE(Count(a, "Ann died"), 1u) << a;
    EXPECT_NE(a.find("Chaacter respawned"), std::string::npos) << a;
}

}  // namespace
