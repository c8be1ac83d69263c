// Whole worlds playing an internet match through the real vantor-matchmaker: a host creates a
// private match, two clients list it, one is refused and one plays through the relay.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/world.h"
#include "matchmaking/matchmaking_client.h"
#include "matchmaking/matchmaking_setup.h"
#include "matchmaking/relay_transport.h"
#include "net/network_identity.h"
#include "net/network_session.h"
#include "net/testing/net_probe.h"
#include "service_process.h"

namespace vantor::matchmaking {
namespace {

// A session that keeps what the service answered.
class MatchSession : public net::NetworkSession {
    VANTOR_COMPONENT(MatchSession, net::NetworkSession)
public:
    // The tests wait for a counter to rise, not for lastOk: the three callbacks share lastOk and
    // lastInfo, so those two tell nothing about which answer came, or whether one came at all.
    int creates = 0, lists = 0, joins = 0;
    bool lastOk = false;
    std::string lastInfo;
    std::vector<net::MatchSummary> listed;

    // A successful answer starts hosting inside the callback, so a test that has seen creates rise
    // can check isHost() without ticking again. A refusal is counted as well, but nothing starts.
    void OnMatchCreate(bool ok, const std::string& info, const net::MatchInfo& m) override {
        ++creates;
        lastOk = ok;
        lastInfo = info;
        if (ok) StartHost(m);
    }
    void OnMatchList(bool ok, const std::string& info, const std::vector<net::MatchSummary>& l) override {
        ++lists;
        lastOk = ok;
        lastInfo = info;
        listed = l;
    }
    // A refused join raises joins and stops there. StartClient is not called, which is why
    // isClientActive() can be expected to stay false after a wrong password.
    void OnMatchJoined(bool ok, const std::string& info, const net::MatchInfo& m) override {
        ++joins;
        lastOk = ok;
        lastInfo = info;
        if (ok) StartClient(m);
    }
    static void Reflect(Reflector<MatchSession>&) {}
};

// One player's machine, as a World of its own inside the test process. Work on a world is done
// under a World::Scope for it, so several peers can take turns on one thread.
struct Peer {
    std::unique_ptr<World> world;
    MatchSession* session = nullptr;

    explicit Peer(const std::string& name) {
        WorldOptions opts;
        opts.name = name;
        world = std::make_unique<World>(std::move(opts));
        World::Scope scope(*world);
        net::testing::RegisterProbeTypes();
        TypeOf<MatchSession>();
        net::testing::DefineProbeTemplates(*world);
        SceneObject& obj = world->CreateObject("NetworkSession");
        // The world owns the component. This pointer is borrowed and dangles once the world is
        // reset.
        session = &obj.AddComponent<MatchSession>();
        session->maxConnections = 4;
        session->playerTemplate = TemplateRef{"probe/player"};
        // The list has to be filled before RegisterAllSpawnables, which takes no arguments and
        // works from what the session already holds.
        session->spawnableTemplates = {TemplateRef{"probe/player"}, TemplateRef{"probe/thing"}};
        session->RegisterAllSpawnables();
    }
    ~Peer() {
        // The scope is declared first, so it is still held while the world quits and is destroyed.
        World::Scope scope(*world);
        world->Quit();
        world.reset();
    }
    void Tick() {
        World::Scope scope(*world);
        // Simulated time moves 0.02 s per tick however long the tick really takes, so 2500 frames
        // cover 50 simulated seconds.
        world->Tick(0.02f);
    }
    template <class F>
    void Do(F&& f) {
        World::Scope scope(*world);
        f(*session);
    }
};

class MatchSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.running());
        UseMatchmakingService("127.0.0.1", service_.port());
    }
    void TearDown() override {
        // Both factories are static on NetworkSession and would outlive this test. They are
        // cleared here, before the service_ member is destroyed.
        net::NetworkSession::SetMatchTransportFactory({});
        net::NetworkSession::SetMatchmakingClientFactory({});
    }

    // Ticks every peer until `done` holds; bounded in frames and in wall time.
    bool TickUntil(const std::function<bool()>& done, std::initializer_list<Peer*> peers, int maxFrames = 2500) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < maxFrames && std::chrono::steady_clock::now() < until; ++i) {
            // Peers missing from the list stand still, so a wait has to name both ends of an
            // exchange it depends on.
            for (Peer* p : peers) p->Tick();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Asks once more after the bounds run out. The predicate can therefore run after the last
        // tick and should have no side effects.
        return done();
    }

    std::vector<std::string> ListNames(Peer& p, const std::string& filter, int page, int pageSize) {
        // The count is taken before the request, so an answer to an earlier listing cannot end the
        // wait below.
        int before = p.session->lists;
        p.Do([&](MatchSession& s) {
            net::ListMatchesRequest req;
            req.nameFilter = filter;
            req.page = page;
            req.pageSize = pageSize;
            s.ListMatches(req);
        });
        EXPECT_TRUE(TickUntil([&] { return p.session->lists > before; }, {&p}));
        EXPECT_TRUE(p.session->lastOk) << p.session->lastInfo;
        std::vector<std::string> names;
        for (auto& m : p.session->listed) names.push_back(m.name);
        return names;
    }

    // Searches the peer's latest listing without asking the service, so call ListNames on the same
    // peer first. The result is a copy and survives the next listing.
    std::optional<net::MatchSummary> FindListed(Peer& p, const std::string& name) {
        for (auto& m : p.session->listed)
            if (m.name == name) return m;
        return std::nullopt;
    }

    testing::ServiceProcess service_;
};

TEST_F(MatchSessionTest, PrivateMatchThroughTheRelay) {
    // Other hosts' matches around ours, so filtering and paging have something to sort out.
    EnetMatchmakingClient others("127.0.0.1", service_.port());
    int made = 0;
    for (const char* name : {"Raid at Dawn", "Quiet Farm", "raid night", "Raid Camp"})
        others.CreateMatch({name, 4, true, "", "", "", 0, 0}, [&](bool ok, const std::string&, const net::MatchInfo&) { made += ok; });
    // This client belongs to no world, so no Tick drives it and its answers arrive through these
    // polls.
    auto pollOthers = [&](int n) {
        for (int i = 0; i < n; ++i) {
            others.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Polls singly so that the loop ends soon after the fourth success. A refused create adds 0 to
    // made and would show up in the assertion below.
    for (int i = 0; i < 2000 && made < 4; ++i) pollOthers(1);
    ASSERT_EQ(made, 4);

    Peer host("host"), alice("alice"), bob("bob");
    host.Do([](MatchSession& s) {
        net::CreateMatchRequest req;
        req.name = "Private Raid";
        req.size = 4;
        req.password = "letmein";
        s.CreateMatch(req);
    });
    ASSERT_TRUE(TickUntil([&] { return host.session->creates > 0; }, {&host}));
    ASSERT_TRUE(host.session->lastOk) << host.session->lastInfo;
    ASSERT_TRUE(host.session->isHost());

    // Alice pages through the raids two at a time; Bob narrows by name.
    std::vector<std::string> raids;
    // Four of the five names contain "raid" in some letter case, and "Quiet Farm" drops out. At
    // two per page, pages 0 and 1 are full and page 2 is empty, and joined together they must keep
    // the order of creation.
    for (int page = 0; page < 3; ++page) {
        auto names = ListNames(alice, "RAID", page, 2);
        EXPECT_LE(names.size(), 2u);
        raids.insert(raids.end(), names.begin(), names.end());
    }
    EXPECT_EQ(raids, (std::vector<std::string>{"Raid at Dawn", "raid night", "Raid Camp", "Private Raid"}));
    EXPECT_EQ(ListNames(bob, "private", 0, 50), std::vector<std::string>{"Private Raid"});
    auto summary = FindListed(bob, "Private Raid");
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->isPrivate);
    // The host itself fills the one place taken.
    EXPECT_EQ(summary->currentSize, 1);
    EXPECT_EQ(summary->maxSize, 4);

    // Bob guesses wrong and is refused by the service.
    bob.Do([&](MatchSession& s) { s.JoinMatch({summary->networkId, "letmeout", "", "", 0, 0}); });
    ASSERT_TRUE(TickUntil([&] { return bob.session->joins > 0; }, {&host, &bob}));
    EXPECT_FALSE(bob.session->lastOk);
    EXPECT_EQ(bob.session->lastInfo, "wrong password");
    EXPECT_FALSE(bob.session->isClientActive());

    // Alice knows it and plays through the relay.
    alice.Do([&](MatchSession& s) { s.JoinMatch({summary->networkId, "letmein", "", "", 0, 0}); });
    // Waits for the player object too, since it may come later than the connection. The order of
    // the two tests matters, as clientConnection() is used only once the client is connected.
    ASSERT_TRUE(TickUntil([&] { return alice.session->isClientConnected() && alice.session->clientConnection()->playerObject(); },
                          {&host, &alice}))
        << alice.session->lastInfo << " / " << alice.session->lastError();
    // The match would look the same to the game over another transport, so the concrete types are
    // checked at both ends.
    EXPECT_NE(dynamic_cast<RelayClientTransport*>(alice.session->clientTransport()), nullptr);
    EXPECT_NE(dynamic_cast<RelayHostTransport*>(host.session->serverTransport()), nullptr);

    SceneObject* thing = nullptr;
    host.Do([&](MatchSession& s) { thing = s.SpawnTemplate(TemplateRef{"probe/thing"}, Vec3(1, 2, 3), Quat(1, 0, 0, 0)); });
    ASSERT_NE(thing, nullptr);
    // The thing pointer belongs to the host's world. The network id is what both worlds share, and
    // Alice's own copy is found by it.
    uint32_t netId = thing->GetComponent<net::NetworkIdentity>()->netId();
    // Looks the copy up afresh on each call and gives null until the spawn has reached Alice, so
    // it can serve as the wait condition.
    auto aliceThing = [&]() -> net::testing::NetProbe* {
        SceneObject* o = alice.session->FindLocalObject(netId);
        return o ? o->GetComponent<net::testing::NetProbe>() : nullptr;
    };
    ASSERT_TRUE(TickUntil([&] { return aliceThing() != nullptr; }, {&host, &alice}));
    EXPECT_EQ(aliceThing()->Counter.get(), 5);

    // Both fields change within one Do, with no tick in between. The wait can then watch Label
    // alone and still check Counter.
    host.Do([&](MatchSession&) {
        auto* probe = thing->GetComponent<net::testing::NetProbe>();
        probe->Counter = 42;
        probe->Label = "through the relay";
    });
    ASSERT_TRUE(TickUntil([&] { return aliceThing()->Label.get() == "through the relay"; }, {&host, &alice}));
    // Exactly one entry is expected, so the starting value 5 must not have run the hook and 42
    // must have run it once.
    EXPECT_EQ(aliceThing()->hookValues, std::vector<int32_t>{42});
    // This also refreshes Bob's listing, which the next line reads. The size has gone from 1 to 2
    // with Alice in the match.
    EXPECT_EQ(ListNames(bob, "private", 0, 50).size(), 1u);
    EXPECT_EQ(FindListed(bob, "Private Raid")->currentSize, 2);

    // The host leaves: the match closes, Alice is dropped and nobody lists it any more.
    host.Do([](MatchSession& s) { s.StopHost(); });
    ASSERT_TRUE(TickUntil([&] { return !alice.session->isClientActive(); }, {&host, &alice}));
    EXPECT_TRUE(ListNames(bob, "private", 0, 50).empty());
    // Of the four raids listed earlier, the three made by the other client remain.
    EXPECT_EQ(ListNames(bob, "raid", 0, 50).size(), 3u);

    // Neither the right password nor the wrong guess may turn up in what the service logged.
    std::string log = service_.log();
    EXPECT_EQ(log.find("letmein"), std::string::npos);
    EXPECT_EQ(log.find("letmeout"), std::string::npos);
}

}  // namespace
}  // namespace vantor::matchmaking
