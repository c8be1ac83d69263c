// A hostile client against a real server over ENet: it forges where its character acts from
// (interaction from afar, placing 300 m away, grenades 200 m away or too strong, damage of -1000,
// a runaway character). An honest second client watches: nothing moves, nothing spawns, its hit
// points stay, and the server writes audit lines, a summary of a stream of them, and counts them.
#include <cstdio>

#include "e2e/e2e_apps.h"
#include "e2e/forged_client.h"
#include "e2e/metrics_check.h"
#include "game/building/placed_objects.h"
#include "game/combat/projectile.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_crafter.h"
#include "game/items/item_crafter_manager.h"
#include "game/items/item_data.h"
#include "net/network_identity.h"

namespace {

using namespace e2e;
using vantor::Quat;
using vantor::Vec3;
using vantor::game::CharacterSystem;

// The catalogue of the levels: grenade, storage box.
constexpr const char* kGrenade = "KD12";
constexpr const char* kStorageBox = "KD14";
// Where the hostile client stands, well away from the spawn point and the level's world items.
const Vec3 kEveAt{12, 0.1f, -12};

// Owns one server process per test. Port 0 lets the system pick free ports, so SetUp reads the
// real ones back from the server's output, the same output that Lines later searches for audit
// lines.
struct AuthorityEndToEnd : ::testing::Test {
    TempDir dir;
    App server;
    std::string port, metricsPort;
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");

    void SetUp() override {
        ASSERT_TRUE(Exists(serverExe)) << serverExe;
        // The limit of one placed object per player is what the second storage box runs into near
        // the end of the test.
        ASSERT_TRUE(server.Start(serverExe,
                                 {"--level", "buildyard", "--mode", "lan", "--address", "127.0.0.1", "--port", "0",
                                  "--prefs", dir.path + "/server.db", "--metrics-port", "0", "--no-console",
                                  "--max-placed-per-player", "1",
                                  "--frames", "15000", "--log-level", "debug"},
                                 dir.path + "/server.log"));
        port = server.WaitFor(std::regex(R"(hosting buildyard \(lan\) on port (\d+))"), 30);
        ASSERT_FALSE(port.empty()) << server.Output();
        metricsPort = server.WaitFor(std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"), 10);
        ASSERT_FALSE(metricsPort.empty()) << server.Output();
    }
    // Runs after a failed assertion too, so the server process does not outlive its test.
    void TearDown() override { server.Stop(); }

    // Both clients keep playing (each frame paced at real time) for a while.
    static void Both(ForgedClient& a, ForgedClient& b, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            a.Tick();
            b.Tick();
        }
    }
    static bool BothUntil(ForgedClient& a, ForgedClient& b, const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            a.Tick();
            b.Tick();
        }
        // Asked once more after the deadline, so a result brought by the last pair of ticks still
        // counts.
        return done();
    }
    // Covers everything the server has printed since it started. To detect a new line, take a
    // count before the action and wait for a larger one.
    size_t Lines(const std::string& what) const { return Count(server.Output(), what); }
};

// What the honest client sees of the world.
struct View {
    bool wallKitThere = false;
    size_t placed = 0, projectiles = 0;
    int hp = 0;
    // Stays at the origin when Bob's world has no object with Eve's id. That is about 17 m from
    // kEveAt, so a vanished Eve fails the distance checks instead of passing unnoticed.
    Vec3 eve{0, 0, 0};
};

// Reads Bob's world, not Eve's, so the result shows what reached another player rather than what
// Eve claims. The values are copied out, so they can be compared after bob.In returns. Bob must
// have joined, as his character is dereferenced.
View Look(ForgedClient& bob, uint32_t eveNetId) {
    return bob.In([&] {
        View v;
        vantor::World& w = bob.world();
        v.wallKitThere = w.Find("WallKit") != nullptr;
        v.placed = vantor::game::ObjectPlacing::All(w).size();
        v.projectiles = w.FindObjectsOfType<vantor::game::Projectile>().size();
        v.hp = bob.Me()->HP.get();
        if (auto* id = vantor::net::NetworkIdentity::Find(w, eveNetId)) v.eve = id->transform().position();
        return v;
    });
}

// The stages build on each other: Eve settles at her spot, forges one call after another, walks
// honestly, crafts and places boxes, then floods moves. Later checks use counts and positions
// taken in earlier stages, so reordering them changes what is proved.
TEST_F(AuthorityEndToEnd, AForgedClientMovesNothingSpawnsNothingAndHurtsNoOneAndTheServerSaysSo) {
    ForgedClient bob, eve;
    ASSERT_TRUE(bob.Join(port, "Bob")) << bob.error() << "\n" << server.Output();
    ASSERT_TRUE(eve.Join(port, "Eve", 2)) << eve.error() << "\n" << server.Output();
    // Just spawned, a character may be placed anywhere for a moment: Eve takes her spot.
    eve.In([&] { eve.Me()->transform().SetPosition(kEveAt); });
    // The network id is what identifies Eve's character in Bob's separate world.
    const uint32_t eveId = eve.In([&] { return eve.Me()->netId(); });
    // Waiting for Bob to see her there shows that the move went through the server and not just
    // through her own client.
    ASSERT_TRUE(BothUntil(bob, eve, [&] { return glm::distance(Look(bob, eveId).eve, kEveAt) < 0.5f; }, 30))
        << server.Output();
    Both(bob, eve, 4.0);  // the free placement after the spawn is over
    const View before = Look(bob, eveId);
    // These two are preconditions: if the kit were already gone or Bob had no hit points, the
    // later comparisons with this state would prove little.
    ASSERT_TRUE(before.wallKitThere);
    ASSERT_GT(before.hp, 0);
    const Vec3 bobAt = bob.In([&] { return bob.Me()->transform().position(); });
    std::printf("before: Bob's hit points %d, %zu placed objects, %zu projectiles, Eve %.1f m from the wall kit\n",
                before.hp, before.placed, before.projectiles, glm::distance(kEveAt, Vec3(-1.5f, 0.1f, -1.0f)));

    // The call is the command name expected in the server's audit line, and what labels the
    // failure messages. forge runs inside eve.In on Eve's own character.
    struct Case {
        const char* what;
        const char* call;
        std::function<void(CharacterSystem&)> forge;
    } cases[] = {
        {"the wall kit picked up from where Eve is not", "CmdInteractive",
         [](CharacterSystem& e) { e.Command(&CharacterSystem::CmdInteractive, Vec3(-1.5f, 0.8f, -1.0f), Vec3(0, -1, 0)); }},
        {"a storage box placed 300 m away", "CmdRequestSpawnObject",
         [](CharacterSystem& e) {
             e.Command(&CharacterSystem::CmdRequestSpawnObject, Vec3(300, 0, 0), Quat(1, 0, 0, 0), std::string(kStorageBox),
                       std::string());
         }},
        {"a grenade thrown from 200 m away", "CmdRequestThrowObject",
         [](CharacterSystem& e) {
             e.Command(&CharacterSystem::CmdRequestThrowObject, Vec3(0, 1, 200), Quat(1, 0, 0, 0), std::string(kGrenade),
                       Vec3(0, 0, 15));
         }},
        {"a grenade thrown too hard", "CmdRequestThrowObject",
         [](CharacterSystem& e) {
             // Thrown from her real eye position, so the excessive velocity of 1000 is what stands
             // out here, unlike the case before, where the velocity is 15 and the position is
             // wrong.
             e.Command(&CharacterSystem::CmdRequestThrowObject, e.EyePosition(), Quat(1, 0, 0, 0), std::string(kGrenade),
                       Vec3(0, 0, 1000));
         }},
        {"a shot of -1000 at Bob", "CmddoDamage",
         [bobAt](CharacterSystem& e) {
             // The direction is the unit vector from her eyes to a point 1.1 m above Bob's
             // position, so the shot is truly aimed at him and the forged part is the damage.
             const Vec3 from = e.EyePosition();
             e.Command(&CharacterSystem::CmddoDamage, from, std::vector<Vec3>{glm::normalize(bobAt + Vec3(0, 1.1f, 0) - from)},
                       int32_t{-1000}, 100.0f, uint8_t{1}, e.ID.get(), e.Team.get());
         }},
        {"a blow of -1000 at Bob", "CmddoOverlapDamage",
         [bobAt](CharacterSystem& e) {
             const Vec3 from = e.EyePosition();
             e.Command(&CharacterSystem::CmddoOverlapDamage, from, glm::normalize(bobAt - from), int32_t{-1000}, 1.0f,
                       0.5f, e.ID.get(), e.Team.get());
         }},
        {"a runaway character, 42 m at once", "CmdUpdateTransform",
         [](CharacterSystem& e) { e.transform().Translate(Vec3(42, 0, 0)); }},
    };
    for (const Case& c : cases) {
        // Counted before the forgery because CmdRequestThrowObject has two cases: the second
        // starts with the first one's line already in the output and must add another.
        const size_t lines = Lines(std::string(c.call) + " for '");
        eve.In([&] { c.forge(*eve.Me()); });
        EXPECT_TRUE(BothUntil(bob, eve, [&] { return Lines(std::string(c.call) + " for '") > lines; }, 20))
            << c.what << "\n" << server.Output();
        // The audit line may show up before any effect reaches Bob, so another second passes
        // before his view is compared.
        Both(bob, eve, 1.0);
        const View now = Look(bob, eveId);
        EXPECT_TRUE(now.wallKitThere) << c.what;
        EXPECT_EQ(now.placed, before.placed) << c.what;
        EXPECT_EQ(now.projectiles, 0u) << c.what;
        // Equality catches a change either way, which matters because a damage of -1000 could
        // raise hit points as well as lower them.
        EXPECT_EQ(now.hp, before.hp) << c.what;
        EXPECT_LT(glm::distance(now.eve, kEveAt), 1.0f) << c.what;
    }
    // The runaway was put back by the server, and its refusals ended.
    const Vec3 eveOwn = eve.In([&] { return eve.Me()->transform().position(); });
    // Taken from Eve's own client, unlike the checks through Look, so it shows that the correction
    // reached her and did not merely hide the jump from Bob.
    EXPECT_LT(glm::distance(eveOwn, kEveAt), 1.0f) << "Eve's own client has her at " << eveOwn.x << "," << eveOwn.z;
    // Also the starting count for two later checks: the honest walk must add nothing to it, and
    // the flood fewer than ten lines.
    const size_t moveLines = Lines("beyond its top speed");
    EXPECT_GE(moveLines, 1u);
    // Her honest moves from there are followed: 3 m at a walk.
    for (int i = 0; i < 60; ++i) {
        // Sixty steps of 0.05 m make the 3 m. Ticking after each step spreads the walk over
        // frames; one jump of the full distance would be a different test.
        eve.In([&] { eve.Me()->transform().Translate(Vec3(0, 0, 0.05f)); });
        eve.Tick();
        bob.Tick();
    }
    EXPECT_TRUE(BothUntil(bob, eve, [&] { return glm::distance(Look(bob, eveId).eve, kEveAt + Vec3(0, 0, 3)) < 0.5f; }, 20));
    EXPECT_EQ(Lines("beyond its top speed"), moveLines) << "honest moves are not refused";
    const View after = Look(bob, eveId);
    std::printf("after: Bob's hit points %d, %zu placed objects, %zu projectiles, wall kit %s, Eve put back %.2f m from her spot\n",
                after.hp, after.placed, after.projectiles, after.wallKitThere ? "there" : "gone",
                glm::distance(eveOwn, kEveAt));

    // One box placed at her feet is hers; the setting allows no second one. She crafts the two
    // boxes from her twelve wood, and declares them as her client does before it places.
    auto boxesHeld = [&] {
        return eve.In([&] {
            int n = 0;
            // Adds up stack sizes, since one slot may hold several boxes, and passes over slots
            // without an item.
            for (const auto& slot : eve.Me<vantor::game::CharacterInventory>()->Items)
                if (slot->Item && slot->Item->ItemID == kStorageBox) n += slot->Num;
            return n;
        });
    };
    for (int made = 1; made <= 2; ++made) {
        eve.In([&] {
            auto* crafts = vantor::game::Vantor::itemCraftManager.get();
            for (const auto& recipe : crafts->ItemCraftList) {
                vantor::game::ItemData* result = vantor::game::crafting::Entry(eve.world(), recipe.ItemResult);
                // Entry may give null for a recipe's result, so the pointer is tested before its
                // id is compared.
                if (result && result->ItemID == kStorageBox) crafts->CraftSelected(recipe);
            }
            return crafts->Craft(eve.Me<vantor::game::CharacterInventory>());
        });
        // The second box is not started until the first is in the inventory, so each round waits
        // for an exact total: 1, then 2.
        ASSERT_TRUE(BothUntil(bob, eve, [&] { return boxesHeld() == made; }, 30)) << "no storage box crafted";
    }
    // Read once, so both requests name the same place, 1.5 m to her side.
    const Vec3 eveNow = eve.In([&] { return eve.Me()->transform().position(); });
    for (int i = 0; i < 2; ++i) {
        eve.In([&] {
            eve.Me<vantor::game::CharacterInventory>()->DeclareItems();
            eve.Me()->Command(&CharacterSystem::CmdRequestSpawnObject, eveNow + Vec3(1.5f, 0, 0), Quat(1, 0, 0, 0),
                              std::string(kStorageBox), std::string());
        });
        Both(bob, eve, 1.0);
    }
    EXPECT_TRUE(BothUntil(bob, eve, [&] { return Look(bob, eveId).placed == before.placed + 1; }, 20));
    // The wait above ends as soon as one box is seen. A further second gives a wrongly accepted
    // second box time to appear before the count is checked again.
    Both(bob, eve, 1.0);
    EXPECT_EQ(Look(bob, eveId).placed, before.placed + 1);
    // Exactly one refusal for two requests: the first box is accepted and the second meets the
    // limit.
    EXPECT_EQ(Lines("1 of the player's are in the world already (at most 1)"), 1u) << server.Output();

    // A client that ignores the correction and floods far positions: a few lines, then a summary.
    for (int i = 0; i < 100; ++i) {
        eve.In([&] {
            // Sends the command itself instead of moving her character, so a correction of her
            // position does not alter the next message. All 100 name the same far point.
            eve.Me()->Command(&CharacterSystem::CmdUpdateTransform, Vec3(300, 0, 300), Quat(1, 0, 0, 0));
        });
        eve.Tick();
        bob.Tick();
    }
    EXPECT_TRUE(BothUntil(bob, eve,
                          [&] { return Lines("more CmdUpdateTransform moves beyond the top speed in the last") > 0; }, 30))
        << server.Output();
    // At most nine new lines are allowed for 100 refused moves. The summary says "the top speed"
    // where the single lines say "its top speed", so it is not counted here.
    EXPECT_LT(Lines("beyond its top speed"), moveLines + 10) << "not a line per refused move";
    EXPECT_LT(glm::distance(Look(bob, eveId).eve, kEveAt + Vec3(0, 0, 3)), 1.0f);

    // The metrics count every refusal by command.
    const Metrics m = ParseMetrics(HttpBody(HttpAsk(std::stoi(metricsPort), "GET /metrics HTTP/1.0\r\n\r\n")));
    EXPECT_EQ(m.error, "");
    for (const char* call : {"CmdInteractive", "CmdRequestSpawnObject", "CmdRequestThrowObject", "CmddoDamage",
                             "CmddoOverlapDamage"})
        EXPECT_GE(m.Get(std::string("vantor_refused_game_commands_total{command=\"") + call + "\"}"), 1) << call;
    const double moves = m.Get("vantor_refused_game_commands_total{command=\"CmdUpdateTransform\"}");
    // The 100 flooded moves must all be counted, including those that the log folds into a
    // summary.
    EXPECT_GE(moves, 100);
    std::printf("server: %zu audit lines on moves for %.0f refused moves; metrics say %s\n", Lines("beyond its top speed"),
                moves, m.error.empty() ? "well formed" : m.error.c_str());
    // Both clients leave while the server is still running, before TearDown stops it.
    bob.Leave();
    eve.Leave();
}

}  // namespace
