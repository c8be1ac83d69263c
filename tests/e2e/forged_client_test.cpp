// The in-process client of the authority tests against a real server: it joins over ENet, has
// its own character, and what it sends (forged or not) reaches the server.
#include "e2e/e2e_apps.h"
#include "e2e/forged_client.h"

namespace {

using namespace e2e;

struct ForgedClientEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("yard"); }
};

TEST_F(ForgedClientEndToEnd, JoinsARealServerAndItsCommandsReachIt) {
    ForgedClient eve;
    ASSERT_TRUE(eve.Join(port, "Eve")) << eve.error() << "\n" << server.Output();
    ASSERT_TRUE(eve.connected());
    // A chat line without the sender's own name is refused by the server, and audited there.
    eve.In([&] { return eve.Me()->Command(&vantor::game::CharacterSystem::CmdSendMessage, std::string("hi from nobody")); });
    EXPECT_TRUE(eve.TickUntil([&] { return server.Output().find("CmdSendMessage") != std::string::npos; }, 20))
        << server.Output();
    eve.Leave();
}

}  // namespace
