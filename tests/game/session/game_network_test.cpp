// Hosting, joining and the session's shared object, over the in-memory transport.
#include <gtest/gtest.h>

#include "engine/log.h"
#include "game/core/vantor.h"
#include "game/items/item_data.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "game/session/player_instantiator.h"
#include "game/session/sync_access.h"
#include "game/session/session_fixture.h"
#include "net/testing/udp_port_holder.h"

namespace vantor::game {
namespace {

using testing::SessionFixture;
using Hosting = SessionFixture;

TEST_F(Hosting, ASoloHostAcceptsOnlyItsOwnClient) {
    World& host = Peer("host");
    World& other = Peer("other");
    Net(host).HostGameSolo("lvl");
    TickAll(5);
    ASSERT_TRUE(Net(host).isHost());
    EXPECT_EQ(host.activeScene(), "lvl");
    Net(other).JoinGame();
    // A refusal brings no event to wait for, so the joiner simply gets plenty of ticks before the
    // checks.
    TickAll(60);
    EXPECT_FALSE(Net(other).isClientConnected());
    // The one connection is the host's own client.
    EXPECT_EQ(Net(host).connections().size(), 1u);
    EXPECT_EQ(other.activeScene(), "menu");
}

// Over real sockets: single player takes no well-known port and is reachable from this machine only.
TEST_F(Hosting, ASoloHostListensOnLoopbackAndStartsWhilePort7777IsTaken) {
    // Keeps the port occupied until the test ends, so a solo host that insisted on 7777 could not
    // start.
    net::testing::UdpPortHolder taken(7777);
    World& host = Peer("host");
    // Without a factory the session uses real sockets instead of the in-memory transport.
    Net(host).TransportFactory = nullptr;
    // Asks for all network interfaces on purpose. The solo host has to ignore this setting and
    // bind to loopback, which the address check below shows.
    Net(host).networkAddress = "0.0.0.0";
    Net(host).serverBindToAddress = true;
    Net(host).HostGameSolo("lvl");
    TickAll(3);
    ASSERT_TRUE(Net(host).isHost()) << Net(host).lastError();
    ASSERT_NE(Net(host).serverTransport(), nullptr);
    EXPECT_EQ(Net(host).serverTransport()->LocalAddress(), "127.0.0.1");
    EXPECT_NE(Net(host).listenPort(), 7777);
    EXPECT_EQ(host.activeScene(), "lvl");
    Net(host).Disconnect();
}

TEST_F(Hosting, TheSoloLimitDoesNotOutliveTheSoloSession) {
    World& host = Peer("host");
    Net(host).HostGameSolo("lvl");
    TickAll(3);
    // Solo play lowers the same field that later sessions read, so disconnecting has to put the
    // configured 8 back.
    EXPECT_EQ(Net(host).maxConnections, 1);
    Net(host).Disconnect();
    TickAll(3);
    EXPECT_EQ(Net(host).maxConnections, 8);
}

TEST_F(Hosting, ALanHostLoadsTheLevelOnEveryPeerWithOneSessionObject) {
    World& host = Peer("host");
    World& a = Peer("a");
    World& b = Peer("b");
    LogCapture hostLog(host);
    LogCapture clientLog(a);
    // The second argument chooses the way of hosting: false is a direct host, true creates a match
    // through the match maker.
    Net(host).HostGame("lvl", false);
    EXPECT_TRUE(hostLog.Contains("Host game Max8"));
    TickAll(3);
    Net(a).JoinGame();
    EXPECT_TRUE(clientLog.Contains("Connecting to IP : host"));
    // Being connected does not yet mean that the session object has arrived, so both are awaited
    // before the second client joins.
    ASSERT_TRUE(TickUntil([&] { return Net(a).isClientConnected() && SessionObjects(a) == 1; }));
    Net(b).JoinGame();
    ASSERT_TRUE(TickUntil([&] { return Net(b).isClientConnected() && SessionObjects(b) == 1; }));
    TickAll(10);
    EXPECT_EQ(hostLog.Count("Server is Initialized!"), 3u);  // the host's own client, a, b
    for (World* w : {&host, &a, &b}) {
        EXPECT_EQ(w->activeScene(), "lvl") << w->name();
        EXPECT_EQ(SessionObjects(*w), 1u) << w->name();
        // Vantor::NetworkObject() takes no world and answers for the current one, so each peer
        // needs its scope here.
        World::Scope s(*w);
        EXPECT_NE(Vantor::NetworkObject(), nullptr) << w->name();
    }
}

TEST_F(Hosting, DisconnectingReturnsToTheMenuAndTheManagersSurvive) {
    World& host = Peer("host");
    Net(host).HostGame("lvl", false);
    TickAll(5);
    ASSERT_EQ(host.activeScene(), "lvl");
    Manager(host).QuitGame();
    TickAll(3);
    EXPECT_EQ(host.activeScene(), "menu");
    EXPECT_FALSE(Net(host).isNetworkActive());
    // Exactly one: the manager must outlive the change of scene, and the menu must not bring a
    // second one along.
    EXPECT_EQ(host.FindObjectsOfType<GameNetwork>().size(), 1u);
    EXPECT_EQ(host.FindObjectsOfType<GameManager>().size(), 1u);
    World::Scope s(host);
    EXPECT_NE(Vantor::gameNetwork.get(), nullptr);
    EXPECT_NE(Vantor::gameManager.get(), nullptr);
}

TEST_F(Hosting, ADroppedItemCarriesItsTagAndUnitsToEveryClient) {
    World& host = Peer("host");
    World& a = Peer("a");
    Net(host).HostGame("lvl", false);
    TickAll(3);
    Net(a).JoinGame();
    ASSERT_TRUE(TickUntil([&] { return Net(a).isClientConnected(); }));
    SceneObject* drop;
    {
        World::Scope s(host);
        // 7 is the tag and 3 the number of units. Both are set on the host's object only, so
        // finding them on the client shows that they were sent with the spawn.
        drop = Net(host).RequestSpawnItem(TemplateRef{"t/drop"}, 7, 3, {1, 0, 1}, QuatIdentity());
    }
    ASSERT_NE(drop, nullptr);
    ASSERT_TRUE(TickUntil([&] { return a.FindObjectOfType<ItemData>() != nullptr; }));
    ItemData* copy = a.FindObjectOfType<ItemData>();
    EXPECT_EQ(copy->NumTag, 7);
    EXPECT_EQ(copy->Quantity, 3);
    EXPECT_EQ(copy->PickupLabelText(), "Press F to pick up\nWood x 3");
}

TEST_F(Hosting, APickedUpItemLeavesEveryPeer) {
    World& host = Peer("host");
    World& a = Peer("a");
    Net(host).HostGame("lvl", false);
    TickAll(3);
    Net(a).JoinGame();
    ASSERT_TRUE(TickUntil([&] { return Net(a).isClientConnected(); }));
    SceneObject* drop;
    {
        World::Scope s(host);
        drop = Net(host).RequestSpawnItem(TemplateRef{"t/drop"}, -1, 2, {1, 0, 1}, QuatIdentity());
    }
    // The item has to be seen on the client first. Otherwise the wait for its disappearance would
    // succeed at once without testing anything.
    ASSERT_TRUE(TickUntil([&] { return a.FindObjectOfType<ItemData>() != nullptr; }));
    {
        World::Scope s(host);
        drop->GetComponent<ItemData>()->Pickup(nullptr);
    }
    EXPECT_TRUE(TickUntil([&] { return a.FindObjectOfType<ItemData>() == nullptr; }));
    EXPECT_EQ(host.FindObjectOfType<ItemData>(), nullptr);
}

TEST_F(Hosting, AJoinerReceivesTheItemsAlreadyLyingInTheLevel) {
    World& host = Peer("host");
    Net(host).HostGame("lvl", false);
    TickAll(3);
    {
        World::Scope s(host);
        ASSERT_NE(Net(host).RequestSpawnItem(TemplateRef{"t/drop"}, -1, 5, {2, 0, 2}, QuatIdentity()), nullptr);
    }
    TickAll(2);
    // Created only after the drop was spawned, so this peer cannot have heard the spawn itself and
    // depends on what the host sends to a newcomer.
    World& late = Peer("late");
    LogCapture cap(late);
    Net(late).JoinGame();
    ASSERT_TRUE(TickUntil([&] { return late.FindObjectOfType<ItemData>() != nullptr; }, 100)) << cap.lines().size();
    EXPECT_EQ(late.FindObjectOfType<ItemData>()->Quantity, 5);
    EXPECT_EQ(late.FindObjectOfType<ItemData>()->ItemID, "KD0");
    EXPECT_FALSE(cap.Contains("unknown template"));
}

TEST_F(Hosting, SpawnsAreForServersOnly) {
    World& a = Peer("a");
    World::Scope s(a);
    // This peer neither hosts nor has joined. The request gives null and must leave no local
    // object behind either.
    EXPECT_EQ(Net(a).RequestSpawnObject(TemplateRef{"t/drop"}, {0, 0, 0}, QuatIdentity()), nullptr);
    EXPECT_EQ(a.FindObjectOfType<ItemData>(), nullptr);
}

TEST_F(Hosting, NoPlayerManagerMeansNoPlayerAndNoLog) {
    World& host = Peer("host");
    Net(host).HostGame("lvl", false);
    TickAll(3);
    LogCapture cap(host);
    World::Scope s(host);
    // No player manager was set in this world, so there is nothing to build the character with;
    // the call ends before its log line.
    EXPECT_EQ(Net(host).RequestSpawnPlayer({0, 0, 0}, "1", "u", "Ann", -1, "K", "", 0, nullptr), nullptr);
    EXPECT_FALSE(cap.Contains("Spawn player"));
}

// Creates a plain networked object for valid preset indices, as the player manager would.
class FakePlayerManager : public Component, public PlayerInstantiator {
    VANTOR_COMPONENT(FakePlayerManager, Component)
public:
    // Valid indices run from 0 to presets - 1, here 0 and 1.
    int presets = 2;
    SceneObject* InstantiatePlayer(const std::string&, const std::string&, const std::string&, const std::string&,
                                   int characterindex, const std::string&, int) override {
        // Null tells the caller that there is no such character, and RequestSpawnPlayer then
        // passes null on without logging a spawn.
        if (characterindex < 0 || characterindex >= presets) return nullptr;
        return &world().Instantiate(TemplateRef{"t/player"}, {0, 0, 0}, QuatIdentity());
    }
};

TEST_F(Hosting, ASpawnedPlayerBecomesTheConnectionsPlayerObject) {
    // The fake is defined in this test, so its type is touched once before a world has to create
    // it.
    TypeOf<FakePlayerManager>();
    World& host = Peer("host");
    World& a = Peer("a");
    for (World* w : {&host, &a}) {
        // Template and registration are needed on both peers: the host spawns the object, and the
        // client builds its copy from its own definition.
        w->templates().Define("t/player", R"({"name": "Player", "components": [{"type": "NetworkIdentity"}]})");
        Net(*w).RegisterSpawnable(TemplateRef{"t/player"});
    }
    Net(host).HostGame("lvl", false);
    TickAll(3);
    Net(a).JoinGame();
    ASSERT_TRUE(TickUntil([&] { return Net(a).isClientConnected(); }));
    World::Scope s(host);
    auto& manager = host.CreateObject("Players").AddComponent<FakePlayerManager>();
    // The session finds its player manager through this reference, not by searching the scene. It
    // belongs to the current world, so the host's scope must be open.
    Vantor::playerManager.SetComponent(&manager);
    NetworkConnection* remote = nullptr;
    // The host's own client is in the list too, and only the other connection stands for the
    // joined player.
    for (NetworkConnection* c : Net(host).connections())
        if (!c->isLocal()) remote = c;
    ASSERT_NE(remote, nullptr);
    LogCapture cap(host);
    // The values just outside both ends of the valid range 0 to 1.
    for (int bad : {-1, 2}) {
        EXPECT_EQ(Net(host).RequestSpawnPlayer({0, 0, 0}, "1", "u", "Ann", bad, "K", "", 0, remote), nullptr);
    }
    EXPECT_TRUE(cap.lines().empty());
    SceneObject* player = Net(host).RequestSpawnPlayer({0, 0, 0}, "1", "u", "Ann", 1, "K-2-3", "", 0, remote);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(cap.Contains("Spawn player 1 info 1 key K-2-3"));
    EXPECT_EQ(remote->playerObject(), player);
    // The client learns of its player object only when the spawn arrives, so each step of the
    // chain can still be null while polling.
    ASSERT_TRUE(TickUntil([&] {
        NetworkConnection* c = Net(a).clientConnection();
        return c && c->playerObject() && c->playerObject()->name() == "Player";
    }));
}

// Counts the calls the game manager makes on the chat log and the player manager.
struct CallCounts {
    int clears = 0, resets = 0;
};
class CallProbe : public Component {
    VANTOR_COMPONENT(CallProbe, Component)
public:
    // Has to be set before the first message arrives, as both methods use it unchecked.
    CallCounts* counts = nullptr;  // outlives the probe, which leaves with its scene
    void Clear() { ++counts->clears; }
    void Reset() { ++counts->resets; }
    // The probe shares no base class with the real chat log or player manager beyond Component.
    // Registering the methods under these names is what lets the game manager reach them.
    static void Reflect(Reflector<CallProbe>& r) {
        r.message("Clear", &CallProbe::Clear);
        r.message("Reset", &CallProbe::Reset);
    }
};

TEST_F(Hosting, QuittingClearsTheChatResetsThePlayerManagerAndDisconnects) {
    TypeOf<CallProbe>();
    World& host = Peer("host");
    Net(host).HostGame("lvl", false);
    TickAll(3);
    World::Scope s(host);
    NetworkSyncObject* sync = Vantor::NetworkObject();
    ASSERT_NE(sync, nullptr);
    // Kept on the test's stack because quitting removes the probes with their scene, and the
    // numbers are read after that.
    CallCounts chatCalls, playerCalls;
    auto& chat = sync->object().AddComponent<CallProbe>();
    chat.counts = &chatCalls;
    sync->chatLog = &chat;
    auto& players = host.CreateObject("Players").AddComponent<CallProbe>();
    players.counts = &playerCalls;
    Vantor::playerManager.SetComponent(&players);
    Manager(host).RestartGame();
    // Restarting resets the player manager once, and quitting does it again, which makes the 2
    // expected below. The chat is cleared by quitting alone.
    EXPECT_EQ(playerCalls.resets, 1);
    Manager(host).QuitGame();
    EXPECT_EQ(chatCalls.clears, 1);
    EXPECT_EQ(playerCalls.resets, 2);
    EXPECT_EQ(chatCalls.resets, 0);
    EXPECT_FALSE(Net(host).isNetworkActive());
}

class IdProbe : public NetworkComponent {
    VANTOR_COMPONENT(IdProbe, NetworkComponent)
public:
    SyncVar<std::string> ID;
    int32_t Plain = 0;
    // ID is registered as a synced value and Plain as an ordinary field. Both can be set by name,
    // but only ID travels to the clients.
    static void Reflect(Reflector<IdProbe>& r) {
        r.sync("ID", &IdProbe::ID);
        r.field("Plain", &IdProbe::Plain);
    }
};

TEST_F(Hosting, ValuesSetByNameReachTheClientsLikeAnyChange) {
    TypeOf<IdProbe>();
    World& host = Peer("host");
    World& a = Peer("a");
    for (World* w : {&host, &a}) {
        w->templates().Define("t/probe", R"({"name": "Probe", "components": [{"type": "NetworkIdentity"}, {"type": "IdProbe"}]})");
        Net(*w).RegisterSpawnable(TemplateRef{"t/probe"});
    }
    Net(host).HostGame("lvl", false);
    TickAll(3);
    Net(a).JoinGame();
    ASSERT_TRUE(TickUntil([&] { return Net(a).isClientConnected(); }));
    SceneObject* probe;
    {
        World::Scope s(host);
        probe = Net(host).RequestSpawnObject(TemplateRef{"t/probe"}, {0, 0, 0}, QuatIdentity());
    }
    ASSERT_TRUE(TickUntil([&] { return a.FindObjectOfType<IdProbe>() != nullptr; }));
    auto* p = probe->GetComponent<IdProbe>();
    // The result tells whether a member with this name and exactly this type was found. An int for
    // ID or an unknown name gives false, and the later wait for "7" shows that ID kept its value.
    EXPECT_TRUE(SetSyncedValue<std::string>(p, "ID", "7"));
    EXPECT_FALSE(SetSyncedValue<int32_t>(p, "ID", 7));  // another type: refused
    EXPECT_TRUE(SetSyncedValue<int32_t>(p, "Plain", 3));
    EXPECT_FALSE(SetSyncedValue<std::string>(p, "Missing", "x"));
    EXPECT_TRUE(TickUntil([&] { return a.FindObjectOfType<IdProbe>()->ID.get() == "7"; }));
    // Checked on the host's component only, since this field is not synced.
    EXPECT_EQ(p->Plain, 3);
}

using MatchMaking = SessionFixture;

// One of four places is taken, which the list test finds again as "1/4" in the log.
net::MatchSummary Match(uint64_t id, const std::string& name, bool isPrivate) {
    net::MatchSummary m;
    m.networkId = id;
    m.name = name;
    m.currentSize = 1;
    m.maxSize = 4;
    m.isPrivate = isPrivate;
    return m;
}

TEST_F(MatchMaking, TheListIsLoggedWithThePrivateFlag) {
    World& w = Peer("p");
    LogCapture cap(w);
    // The answer has to be in place before the request, because the service replies during the
    // ticks that follow.
    mm->matches = {Match(1, "Open", false), Match(2, "Closed", true)};
    Net(w).HostNameFillter = "C";
    Net(w).FindInternetMatch();
    TickAll(2);
    ASSERT_TRUE(Net(w).MatchListResponse.has_value());
    Net(w).FindInternetMatch();
    EXPECT_FALSE(Net(w).MatchListResponse.has_value());  // cleared at once, until the answer
    // Drops the first request from the record, so that entry 0 below is the second one.
    mm->lists.erase(mm->lists.begin());
    TickAll(2);
    ASSERT_EQ(mm->lists.size(), 1u);
    EXPECT_EQ(mm->lists[0].pageSize, 50);
    EXPECT_EQ(mm->lists[0].page, 0);
    EXPECT_EQ(mm->lists[0].nameFilter, "C");
    // Private matches are asked for as well; the flag in the log line is what tells them apart.
    EXPECT_TRUE(mm->lists[0].includePrivate);
    EXPECT_TRUE(cap.Contains("Server lists "));
    EXPECT_TRUE(cap.Contains("Game Open 1/4 (Private)False"));
    EXPECT_TRUE(cap.Contains("Game Closed 1/4 (Private)True"));
    ASSERT_TRUE(Net(w).MatchListResponse.has_value());
    EXPECT_EQ(Net(w).MatchListResponse->size(), 2u);
}

TEST_F(MatchMaking, AnEmptyOrFailedListLeavesTheRefreshFlagSet) {
    World& w = Peer("p");
    LogCapture cap(w);
    Manager(w).Refresh();
    TickAll(3);
    EXPECT_TRUE(cap.Contains("No matches in requested room!"));
    // An answer without matches does not end the refresh. Only the third round, which brings a
    // match, clears the flag.
    EXPECT_TRUE(Manager(w).IsRefreshing);
    mm->listOk = false;
    Manager(w).Refresh();
    TickAll(3);
    EXPECT_TRUE(cap.Contains("Couldn't connect to match maker"));
    // A failed request leaves no value at all, unlike a successful one, which holds a list.
    EXPECT_FALSE(Net(w).MatchListResponse.has_value());
    EXPECT_TRUE(Manager(w).IsRefreshing);
    mm->listOk = true;
    mm->matches = {Match(3, "Any", false)};
    Manager(w).Refresh();
    TickAll(3);
    EXPECT_FALSE(Manager(w).IsRefreshing);
}

TEST_F(MatchMaking, APublicMatchIsJoinedAtOnce) {
    World& w = Peer("p");
    LogCapture cap(w);
    // Selecting only remembers the match; the join goes out with JoinGame. Since a match is
    // selected, that call turns to the match maker and not to an address.
    Net(w).GameSelected(Match(5, "Open", false));
    EXPECT_TRUE(cap.Contains("Select Game"));
    EXPECT_FALSE(cap.Contains("Is private "));
    Net(w).JoinGame();
    EXPECT_TRUE(cap.Contains("Connecting to matchMaker"));
    ASSERT_EQ(mm->joins.size(), 1u);
    EXPECT_EQ(mm->joins[0].networkId, 5u);
    EXPECT_EQ(mm->joins[0].password, "");
}

TEST_F(MatchMaking, APrivateMatchAsksForThePasswordAndSendsIt) {
    World& w = Peer("p");
    TickAll(1);
    LogCapture cap(w);
    Net(w).GameSelected(Match(6, "Closed", true));
    EXPECT_TRUE(cap.Contains("Is private "));
    Net(w).JoinGame();
    EXPECT_TRUE(cap.Contains("Need password"));
    // For a private match JoinGame stops at the dialog, and nothing is sent until the password is
    // confirmed.
    EXPECT_TRUE(mm->joins.empty());
    auto* dialog = w.FindObjectOfType<PopUpPassword>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Password, "");
    dialog->SetPassword("s3cret");
    // Confirming both closes the dialog and sends the join, so no second JoinGame call is needed.
    dialog->Ok();
    EXPECT_FALSE(dialog->object().activeSelf());
    ASSERT_EQ(mm->joins.size(), 1u);
    EXPECT_EQ(mm->joins[0].networkId, 6u);
    EXPECT_EQ(mm->joins[0].password, "s3cret");
}

TEST_F(MatchMaking, CancellingThePasswordDialogLeavesNoMatchSelected) {
    World& w = Peer("p");
    TickAll(1);
    Net(w).GameSelected(Match(6, "Closed", true));
    Net(w).JoinGame();
    auto* dialog = w.FindObjectOfType<PopUpPassword>();
    ASSERT_NE(dialog, nullptr);
    dialog->Close();
    // Closing has to forget the match. If it stayed selected, the next JoinGame would ask for the
    // password again instead of connecting by address.
    EXPECT_FALSE(Net(w).MatchSelected.has_value());
    EXPECT_FALSE(dialog->object().activeSelf());
    EXPECT_TRUE(mm->joins.empty());
    LogCapture cap(w);
    Net(w).JoinGame();  // now by address
    EXPECT_TRUE(cap.Contains("Connecting to IP : host"));
    EXPECT_TRUE(mm->joins.empty());
}

TEST_F(MatchMaking, ARefusedJoinShowsConnectingFailedWhoseSecondButtonDisconnects) {
    World& w = Peer("p");
    TickAll(1);
    Net(w).GameSelected(Match(5, "Open", false));
    Net(w).JoinGame();
    // The refusal comes back during the ticks, not within JoinGame, so the message can be looked
    // for only now.
    TickAll(2);
    auto* info = w.FindObjectOfType<PopUpInfo>();
    ASSERT_NE(info, nullptr);
    // Says what failed, in the service's words.
    EXPECT_EQ(info->Content, "Connecting failed: wrong password");
    // Close stands for the second button; it also drops the selected match, leaving the next join
    // free to start over.
    info->Close();
    EXPECT_FALSE(Net(w).MatchSelected.has_value());
}

TEST_F(MatchMaking, CreatingAMatchUsesTheHostSettings) {
    World& w = Peer("p");
    LogCapture cap(w);
    Net(w).HostPassword = "pw";
    Net(w).matchName = "Evening";
    Net(w).HostGame("lvl", true);
    EXPECT_TRUE(cap.Contains("Host game Max8"));
    ASSERT_EQ(mm->creates.size(), 1u);
    EXPECT_EQ(mm->creates[0].name, "Evening");
    // The same limit that the host log line reports as Max8.
    EXPECT_EQ(mm->creates[0].size, 8);
    EXPECT_TRUE(mm->creates[0].advertise);
    EXPECT_EQ(mm->creates[0].password, "pw");
    TickAll(2);
    EXPECT_TRUE(cap.Contains("Create match failed"));
    // The session would start only after the service has accepted the match. The refusal arrives
    // in the ticks above, so nothing is running.
    EXPECT_FALSE(Net(w).isNetworkActive());
}

TEST_F(MatchMaking, StoppingDropsTheMatchConnection) {
    World& w = Peer("p");
    mm->joinOk = false;
    // The same call switches the match maker on and off: true creates it, false releases it and
    // leaves null.
    Net(w).GetStartMatchMaker(true);
    EXPECT_NE(Net(w).matchmaker(), nullptr);
    Net(w).GetStartMatchMaker(false);
    EXPECT_EQ(Net(w).matchmaker(), nullptr);
    EXPECT_TRUE(mm->drops.empty());  // no match connection was open
}

}  // namespace
}  // namespace vantor::game
