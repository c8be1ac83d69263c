// A respawn keeps the team the server gave: a client cannot pick another one for itself.
#include <gtest/gtest.h>

#include "combat_fixtures.h"
#include "engine/log.h"
#include "game/characters/damage_manager.h"
#include "net/testing/test_session.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;
using net::testing::TestSession;

TEST(RespawnTeam, AnotherTeamAskedForIsRefusedAndAuditedAndTheRespawnStillHappens) {
    RegisterCombatTestTypes();
    TestSession s{.clients = 2, .playerTemplate = "t/target", .setup = DefineTargetTemplates};
    s.Start();
    TestPeer& owner = s.client(0);
    TestObject player = owner.Player();
    ASSERT_TRUE(player);
    auto* onHost = s.host().Find(player).Get<DamageManager>();
    // Puts the host's copy back on red before each death, so a case never starts from whatever the
    // case before it left behind. 500 damage is far above the 100 HP checked after the respawn.
    auto kill = [&] {
        World::Scope scope(s.host().world());
        onHost->Team = "red";
        onHost->ApplyDamage(500, {0, 0, 1}, "", "");
    };
    // An empty team counts as another team too: only "red", equal to the server's own value, goes
    // through without an audit line.
    struct Case {
        const char* asked;
        bool audited;
    } cases[] = {{"blue", true}, {"", true}, {"red", false}};
    for (const Case& c : cases) {
        kill();
        s.TickAll(5);
        // Made anew for each case, after the death has settled, so an audit line from one case
        // cannot decide the next.
        LogCapture audit(s.host().world());
        {
            // The request starts in the owner's world, on the client's copy, and has to reach the
            // host before it can be judged.
            World::Scope scope(owner.world());
            player.Get<DamageManager>()->ReSpawn(c.asked, -1);
        }
        s.TickAll(10);
        EXPECT_EQ(audit.Contains("team the server did not give"), c.audited) << c.asked;
        for (TestPeer* p : s.peers()) {
            auto* dm = p->Find(player).Get<DamageManager>();
            EXPECT_TRUE(dm->IsAlive) << c.asked << " on " << p->world().name();
            EXPECT_EQ(dm->HP.get(), 100) << c.asked << " on " << p->world().name();
            EXPECT_EQ(dm->Team.get(), "red") << c.asked << " on " << p->world().name();
        }
    }
}

}  // namespace
}  // namespace vantor::game::testing
