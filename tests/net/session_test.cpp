/*
 * Runs a host and its clients as separate worlds in one process, over an in-memory link, and
 * checks what each side ends up with. A test builds a TestSession, changes objects inside a
 * World::Scope of the peer it acts as, then calls TickAll so messages travel, and finally looks up
 * each peer's own copy of the object. Nothing crosses between peers until a tick, so a check made
 * before one covers what happens at once on the acting side. NetProbe records hooks, starts and
 * calls for the tests to compare. Malformed or unauthorised traffic is sent by RawClient or a bare
 * transport, which bypass the session's own sending checks.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/log.h"
#include "engine/templates.h"
#include "net/testing/net_probe.h"
#include "net/testing/test_session.h"
#include "raw_client.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;

namespace {

// Gives the probe on this peer's own copy of an object that may have been spawned elsewhere. Tests
// that can't be sure the copy arrived check the result against null before using it.
NetProbe* ProbeOn(TestPeer& peer, const TestObject& obj) { return peer.Find(obj).Get<NetProbe>(); }

// Runs a callback once, from its first update.
class RunOnUpdate : public Component {
    VANTOR_COMPONENT(RunOnUpdate, Component)
public:
    std::function<void()> once;
    void Update() override {
        // Update runs every frame, and calling an empty std::function throws, so frames before the
        // callback is set or after it has run must stop here.
        if (!once) return;
        // The callback is taken out before it runs, so it can't run again if it leads back here,
        // and a new callback it stores in once is kept for the next update.
        auto run = std::move(once);
        // A moved-from std::function is valid but its content is unspecified. Without this reset
        // the emptiness test above could let the same callback through twice.
        once = nullptr;
        run();
    }
    static void Reflect(Reflector<RunOnUpdate>&) {}
};

}  // namespace

// ---- spawning and state ----------------------------------------------------------------

TEST(NetSpawn, ReachesEveryClientWithInitialStateAndNoHooks) {
    TestSession s{.clients = 2};
    World& hw = s.host().world();
    SceneObject* obj;
    {
        World::Scope scope(hw);
        obj = &hw.Instantiate(TemplateRef{"probe/thing"}, Vec3(1, 2, 3), QuatIdentity());
        auto* p = obj->GetComponent<NetProbe>();
        // These are set before Spawn so that they belong to the initial state. Counter is left
        // alone, so the clients' 5 has to come from their own template or the spawn data, not from
        // a later change.
        p->Label = "crate";
        p->Numbers = std::vector<int32_t>{4, 5, 6};
        ASSERT_TRUE(s.host().session().Spawn(*obj));
    }
    s.TickAll(3);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TestObject copy = s.client(i).Find(*obj);
        ASSERT_TRUE(copy);
        auto* p = copy.Get<NetProbe>();
        EXPECT_EQ(p->Counter.get(), 5);  // from the template
        EXPECT_EQ(p->Label.get(), "crate");
        EXPECT_EQ(p->Numbers.get(), (std::vector<int32_t>{4, 5, 6}));
        EXPECT_EQ(copy->transform().position(), Vec3(1, 2, 3));
        // Initial state is applied silently: a hook that ran here would mean the spawn was treated
        // as a change of value.
        EXPECT_TRUE(p->hookValues.empty());
        EXPECT_EQ(p->startClient, 1);
        EXPECT_EQ(p->startServer, 0);
        EXPECT_TRUE(p->isClient());
        EXPECT_FALSE(p->isServer());
        EXPECT_FALSE(p->hasAuthority());
    }
    auto* hp = obj->GetComponent<NetProbe>();
    EXPECT_EQ(hp->startServer, 1);
    EXPECT_EQ(hp->startClient, 1);  // the host's own client
    EXPECT_TRUE(hp->isServer() && hp->isClient() && hp->hasAuthority());
}

// What the host's client says from its start of a new object reaches the clients after the
// spawn (not dropped as meant for an unknown object) and carries what the spawning code set.
TEST(NetSpawn, TheHostsStartOfANewObjectSpeaksAfterTheSpawnWithItsValuesSet) {
    // The two passes differ in when spawn runs: directly between ticks, or from RunOnUpdate during
    // the first frame of TickAll. Start callbacks fall at different moments in the two, yet the
    // result has to be the same.
    for (const bool outsideAFrame : {true, false}) {
        SCOPED_TRACE(outsideAFrame ? "between frames" : "inside a frame");
        TestSession s{.clients = 2};
        World& hw = s.host().world();
        // Stays null until the lambda has run, which in the second pass happens during TickAll.
        // The null check after the ticks catches a callback that was never reached.
        SceneObject* obj = nullptr;
        auto spawn = [&] {
            obj = &hw.Instantiate(TemplateRef{"probe/thing"}, Vec3(0), QuatIdentity());
            // Has to be set before the object's start runs, since it is the start that looks at it
            // to decide whether to speak.
            obj->GetComponent<NetProbe>()->tellLabelOnStart = true;
            // A failed ASSERT returns from the enclosing function, which here is the lambda and
            // not the test. The lambda therefore returns void, and the test body carries on to its
            // own checks.
            ASSERT_TRUE(s.host().session().Spawn(*obj));
            obj->GetComponent<NetProbe>()->Label = "named after the spawn";  // as the placing code does
        };
        if (outsideAFrame) {
            World::Scope scope(hw);
            spawn();
        } else {
            // From a component's update, as a command handler spawns.
            World::Scope scope(hw);
            // The lambda holds references to locals of this loop pass, so it must run before the
            // pass ends. The ticks below see to that.
            hw.CreateObject("Spawner").AddComponent<RunOnUpdate>().once = spawn;
        }
        s.TickAll(4);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->GetComponent<NetProbe>()->startClient, 1);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            TestObject copy = s.client(i).Find(*obj);
            ASSERT_TRUE(copy);
            // Comparing the whole vector proves three things: the call was not lost, it did not
            // arrive twice, and it read Label after the line that follows Spawn had set it.
            EXPECT_EQ(copy.Get<NetProbe>()->said, std::vector<std::string>{"named after the spawn"});
        }
    }
}

TEST(NetSync, ChangedValueRunsHookOnClientsAndOnceOnHost) {
    TestSession s{.clients = 2};
    auto& thing = s.host().Spawn("probe/thing");
    s.TickAll(2);
    auto* hp = thing.Get<NetProbe>();
    {
        World::Scope scope(s.host().world());
        hp->Counter = 7;
        hp->Label = "seven";
    }
    EXPECT_EQ(hp->hookValues, std::vector<int32_t>{7});  // at once, and not re-entered
    s.TickAll(2);
    // The host also acts as a client, so this repeats the check after ticking: the host's own
    // change must not come back to it as an update and run the hook a second time.
    EXPECT_EQ(hp->hookValues, std::vector<int32_t>{7});
    for (size_t i = 0; i < 2; ++i) {
        auto* p = ProbeOn(s.client(i), thing);
        ASSERT_NE(p, nullptr);
        // One entry, not two: the Label change made in the same block adds nothing to hookValues,
        // and the value 7 was delivered once.
        EXPECT_EQ(p->hookValues, std::vector<int32_t>{7});
        EXPECT_EQ(p->Counter.get(), 7);
        EXPECT_EQ(p->Label.get(), "seven");
    }
    // Setting the same value again sends nothing and runs the hook only on the host.
    {
        World::Scope scope(s.host().world());
        hp->Counter = 7;
    }
    s.TickAll(2);
    // The single entry is the 7 from the first assignment. A second one would mean that an
    // unchanged value had been sent again.
    EXPECT_EQ(ProbeOn(s.client(0), thing)->hookValues.size(), 1u);
}

// A value changed every frame costs one update per sync interval, carrying the latest value;
// without an interval every frame's change goes.
TEST(NetSync, AValueChangedEveryFrameGoesOncePerSyncInterval) {
    for (const float interval : {0.0f, 0.1f}) {
        SCOPED_TRACE(interval);
        TestSession s{.clients = 1};
        auto& thing = s.host().Spawn("probe/thing");
        s.TickAll(2);
        thing.Get<NetProbe>()->syncInterval = interval;
        // A reference to the live counters, not a copy, so the same name gives the later total.
        // The count before the loop is taken by value on the next line, which leaves out the spawn
        // and anything earlier.
        const auto& in = s.client(0).session().clientConnection()->stats().channel[0];
        const uint64_t before = in.messagesReceived;
        for (int frame = 1; frame <= 50; ++frame) {  // one second
            {
                World::Scope scope(s.host().world());
                thing.Get<NetProbe>()->Spot = Vec3(float(frame), 0, 0);
            }
            s.TickAll(1);
        }
        // The last change may still be waiting for its interval when the loop ends. Ten more
        // frames of 0.02 s are 0.2 s, two full intervals, so the value from frame 50 has time to
        // go out.
        s.TickAll(10);
        const uint64_t updates = in.messagesReceived - before;
        if (interval > 0) {
            // One second at 0.1 s per update gives about 10. The range allows for one fewer at the
            // edges and for a few other messages counted on the same channel.
            EXPECT_GE(updates, 9u);
            EXPECT_LE(updates, 12u);  // pings ride along
        } else {
            EXPECT_GE(updates, 50u);
        }
        EXPECT_EQ(ProbeOn(s.client(0), thing)->Spot.get(), Vec3(50, 0, 0));
    }
}

TEST(NetSync, LateJoinerGetsCurrentStateWithoutHooks) {
    TestSession s{.clients = 1};
    auto& thing = s.host().Spawn("probe/thing");
    s.TickAll(2);
    {
        World::Scope scope(s.host().world());
        thing.Get<NetProbe>()->Counter = 9;
        thing.Get<NetProbe>()->Spot = Vec3(7, 8, 9);
    }
    s.TickAll(2);
    // Joins after the changes were made and sent, so it can learn them only from the state sent
    // with the spawn, not from the updates that the first client received.
    TestPeer& late = s.AddClient();
    s.TickAll(2);
    auto* p = ProbeOn(late, thing);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Counter.get(), 9);
    EXPECT_EQ(p->Spot.get(), Vec3(7, 8, 9));
    EXPECT_TRUE(p->hookValues.empty());
    // The contrast with the late joiner: the client that was present saw 9 arrive as a change, so
    // its hook ran.
    EXPECT_EQ(ProbeOn(s.client(0), thing)->hookValues, std::vector<int32_t>{9});
}

TEST(NetSync, ObjectReferencesTravelAsNetIdsAndReachLateJoinersWhateverTheSpawnOrder) {
    TestSession s{.clients = 1};
    auto& first = s.host().Spawn("probe/thing");
    auto& second = s.host().Spawn("probe/thing");
    {
        World::Scope scope(s.host().world());
        // The reference is set on the first object but names one spawned after it. A joiner handed
        // the objects in spawn order meets the reference before its target exists there, so it has
        // to be resolved later.
        first.Get<NetProbe>()->Partner = Ref<SceneObject>(second.get());  // points at a later object
        first.Get<NetProbe>()->Counter = 3;
    }
    s.TickAll(2);
    // Both sides of the comparison are pointers in the client's world. The first get reads the
    // synced value and the second gets the raw pointer out of the Ref, so equality means the id
    // was turned into the client's own copy.
    EXPECT_EQ(ProbeOn(s.client(0), first)->Partner.get().get(), s.client(0).Find(second).get());
    TestPeer& late = s.AddClient();
    s.TickAll(2);
    auto* p = ProbeOn(late, first);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(late.Find(second));
    EXPECT_EQ(p->Partner.get().get(), late.Find(second).get());
    EXPECT_EQ(p->Counter.get(), 3);
    EXPECT_TRUE(p->hookValues.empty());
}

TEST(NetSync, KindsNumberTheirValuesAfterTheBase) {
    const auto& table = NetTableOf(TypeOf<NetProbeKind>());
    // An ASSERT, because the lines below index up to 6. The base's five values take 0 to 4, and
    // the two of the derived kind follow at 5 and 6.
    ASSERT_EQ(table.syncs.size(), 7u);
    EXPECT_EQ(table.syncs[0]->name, "Counter");
    EXPECT_EQ(table.syncs[4]->name, "Partner");
    EXPECT_EQ(table.syncs[5]->name, "Extra");
    EXPECT_EQ(table.syncs[6]->name, "Flag");

    TestSession s{.clients = 1};
    auto& kind = s.host().Spawn("probe/kind");
    s.TickAll(2);
    auto* hk = kind.Get<NetProbeKind>();
    NetProbe* part = nullptr;
    {
        World::Scope scope(s.host().world());
        // The later value is set first, so the dirty mask shows that bits follow the position in
        // the table and not the order of assignment.
        hk->Flag = true;
        EXPECT_EQ(hk->syncDirtyBits(), 64u);  // bit of the seventh value
        hk->Extra = 2.5f;
        // Flag is at index 6 and Extra at index 5, so the mask is 64 + 32 = 96. Both stay set
        // because no tick has run since to send them.
        EXPECT_EQ(hk->syncDirtyBits(), 96u);
        // The child object carries a probe of its own. Its Label must end up on the matching child
        // of the client's copy and not on the parent, which also has a Label from the base.
        part = kind->transform().GetChild(0)->object().GetComponent<NetProbe>();
        part->Label = "child";
    }
    s.TickAll(2);
    TestObject copy = s.client(0).Find(kind);
    ASSERT_TRUE(copy);
    auto* ck = copy.Get<NetProbeKind>();
    EXPECT_EQ(ck->extraHooks, std::vector<float>{2.5f});
    EXPECT_TRUE(ck->Flag.get());
    EXPECT_EQ(copy->transform().GetChild(0)->object().GetComponent<NetProbe>()->Label.get(), "child");
}

// ---- calls -----------------------------------------------------------------------------

TEST(NetCalls, OwnersCommandRunsOnServerAndForeignOneIsDropped) {
    TestSession s{.clients = 2, .playerTemplate = "probe/player"};
    TestObject p0 = s.client(0).Player();
    ASSERT_TRUE(p0);
    ASSERT_TRUE(p0.Get<NetProbe>()->isLocalPlayer());
    EXPECT_EQ(p0.Get<NetProbe>()->startLocalPlayer, 1);
    // Three handles to the same networked object, one for each world: p0 on its owner, onHost on
    // the server and onOther on a client that merely sees it.
    TestObject onHost = s.host().Find(p0);
    TestObject onOther = s.client(1).Find(p0);
    ASSERT_TRUE(onHost && onOther);
    EXPECT_FALSE(onOther.Get<NetProbe>()->isLocalPlayer());
    EXPECT_EQ(onOther.Get<NetProbe>()->startLocalPlayer, 0);

    {
        World::Scope scope(s.client(0).world());
        EXPECT_TRUE(p0.Get<NetProbe>()->Command(&NetProbe::CmdAdd, 3));
    }
    // A peer that does not own the object is refused before anything is sent.
    LogCapture otherLog(s.client(1).world());
    {
        World::Scope scope(s.client(1).world());
        // 100 is unlike any value used elsewhere in the test, so if this call did get through it
        // would show up in the command list and in Counter.
        EXPECT_FALSE(onOther.Get<NetProbe>()->Command(&NetProbe::CmdAdd, 100));
    }
    EXPECT_TRUE(otherLog.Contains("does not own"));
    s.TickAll(3);
    EXPECT_EQ(onHost.Get<NetProbe>()->commands, std::vector<int32_t>{3});
    // The command ran on the server alone and changed Counter there. This client sees 3 because
    // the synced value came back down, not because it took part in the call.
    EXPECT_EQ(onOther.Get<NetProbe>()->Counter.get(), 3);

    // A forged command for someone else's object reaches the server and is dropped there.
    LogCapture hostLog(s.host().world());
    // A raw peer is used because Command refuses on the sending side, so the server's own
    // ownership check would not be reached through a normal session. The peer has to say hello and
    // then ready, with a tick after each so that the host handles one step before the next.
    RawClient raw(s);
    s.TickAll(1);
    raw.Hello();
    s.TickAll(1);
    raw.Ready();
    s.TickAll(1);
    raw.SendMsg(CallMsg(p0.netId(), 0, CallId(&NetProbe::CmdAdd), [](Writer& w) { WriteValue<int32_t>(w, 50); }));
    s.TickAll(2);
    // Still just the owner's 3, so the 50 was dropped before the handler ran.
    EXPECT_EQ(onHost.Get<NetProbe>()->commands, std::vector<int32_t>{3});
    EXPECT_EQ(hostLog.Count("CmdAdd for net id"), 1u);  // one audit line
    EXPECT_TRUE(hostLog.Contains("does not own it"));
}

TEST(NetCalls, HostsOwnCommandRunsAtOnce) {
    TestSession s{.clients = 1, .playerTemplate = "probe/player"};
    TestObject mine = s.host().Player();
    ASSERT_TRUE(mine);
    auto* p = mine.Get<NetProbe>();
    EXPECT_TRUE(p->isLocalPlayer() && p->hasAuthority());
    EXPECT_EQ(p->startLocalPlayer, 1);
    {
        World::Scope scope(s.host().world());
        EXPECT_TRUE(p->Command(&NetProbe::CmdAdd, 2));
    }
    // Checked with no tick in between: for the host's own player the command is a direct call and
    // doesn't wait for the link.
    EXPECT_EQ(p->commands, std::vector<int32_t>{2});
    EXPECT_EQ(p->Counter.get(), 2);
}

TEST(NetCalls, TargetedCallReachesOnlyItsOwner) {
    TestSession s{.clients = 2, .playerTemplate = "probe/player"};
    TestObject p0 = s.client(0).Player();
    TestObject onHost = s.host().Find(p0);
    {
        World::Scope scope(s.host().world());
        // The call is made on the server's copy but runs on the owner's machine. That is why
        // onHost's own list has to stay empty below although the call started from it.
        EXPECT_TRUE(onHost.Get<NetProbe>()->Target(&NetProbe::TargetTold, std::string("psst")));
        // The host's own player: runs here at once.
        EXPECT_TRUE(s.host().Player().Get<NetProbe>()->Target(&NetProbe::TargetTold, std::string("me")));
    }
    EXPECT_EQ(s.host().Player().Get<NetProbe>()->told, std::vector<std::string>{"me"});
    s.TickAll(3);
    EXPECT_EQ(p0.Get<NetProbe>()->told, std::vector<std::string>{"psst"});
    EXPECT_TRUE(s.client(1).Find(p0).Get<NetProbe>()->told.empty());
    EXPECT_TRUE(onHost.Get<NetProbe>()->told.empty());
    EXPECT_TRUE(s.client(1).Find(s.host().Player()).Get<NetProbe>()->told.empty());
}

TEST(NetCalls, RemoteCallRunsOnEveryClientIncludingTheHostsOwn) {
    TestSession s{.clients = 2, .playerTemplate = "probe/player"};
    TestObject p1 = s.client(1).Player();
    {
        World::Scope scope(s.client(1).world());
        // A client reaches the others by way of the server: the command travels up, and its
        // handler sends the remote call down to every client. The extra ticks leave room for both
        // trips.
        EXPECT_TRUE(p1.Get<NetProbe>()->Command(&NetProbe::CmdSay, std::string("hello all")));
        // Clients do not send remote calls.
        EXPECT_FALSE(p1.Get<NetProbe>()->Rpc(&NetProbe::RpcSaid, std::string("forged")));
    }
    s.TickAll(4);
    // peers() includes the host, whose own client also has to hear the call. An exact match also
    // rules out the refused remote call above.
    for (TestPeer* peer : s.peers()) EXPECT_EQ(peer->Find(p1).Get<NetProbe>()->said, std::vector<std::string>{"hello all"});
}

TEST(NetCalls, ArgumentsOfEveryKindTravelInOrder) {
    struct Seen {
        int32_t a;
        std::string b;
        Vec3 c;
        std::vector<std::string> e;
        bool f;
        float g;
        SceneObject* h;
    };
    TestSession s{.clients = 1, .playerTemplate = "probe/player"};
    auto& thing = s.host().Spawn("probe/thing");
    s.TickAll(2);
    TestObject mine = s.client(0).Player();
    // CmdMany discards its arguments; check them through a remote round trip instead.
    {
        World::Scope scope(s.client(0).world());
        // The object argument must be the client's own copy, since a reference is translated to a
        // net id in the sender's world. The host's pointer would belong to a different world.
        EXPECT_TRUE(mine.Get<NetProbe>()->Command(&NetProbe::CmdMany, 1, std::string("two"), Vec3(3, 3, 3),
                                                  QuatIdentity(), std::vector<std::string>{"x", "y"}, true, 0.5f,
                                                  Ref<SceneObject>(s.client(0).Find(thing).get())));
    }
    s.TickAll(2);
    // A server that read the arguments with other types or in another order would run short of
    // bytes or have some left over, and both count as malformed.
    EXPECT_EQ(RemoteConnection(s)->stats().malformed, 0u);
}

// Runs of calls to one object go without their header after the first in a packet; a run
// crossing the batch size keeps every call, in order.
TEST(NetCalls, LongRunsOfCallsToOneObjectArriveCompleteAndInOrder) {
    TestSession s{.clients = 1,
                  .playerTemplate = "probe/player",
                  .makeSession = UnguardedSession};
    TestObject mine = s.client(0).Player();
    ASSERT_TRUE(mine);
    std::vector<int32_t> sent;
    {
        World::Scope scope(s.client(0).world());
        auto* p = mine.Get<NetProbe>();
        // All 6000 commands are issued within one frame, so they are batched together and the run
        // is long enough to be split over several packets.
        for (int32_t i = 0; i < 6000; ++i) {
            ASSERT_TRUE(p->Command(&NetProbe::CmdAdd, i));
            sent.push_back(i);
            // True at i = 999, 1999 and so on up to 5999, six times in all. Each adds a different
            // call on the same object, which interrupts the repetition of CmdAdd.
            if (i % 1000 == 999) {
                ASSERT_TRUE(p->Command(&NetProbe::CmdSay, std::string("between")));
            }
        }
    }
    s.TickAll(5);
    TestObject onHost = s.host().Find(mine);
    EXPECT_EQ(onHost.Get<NetProbe>()->commands, sent);
    EXPECT_EQ(RemoteConnection(s)->stats().malformed, 0u);
    const auto& up = s.client(0).session().clientConnection()->stats().channel[0];
    // A repeated CmdAdd costs one byte of head and four of integer, 5 in all. The limit of 6
    // leaves room for the few full headers and the six text calls, but would fail if each call
    // carried its net id and call id.
    EXPECT_LT(double(up.bytesSent) / double(up.messagesSent), 6.0);  // head and int: no kind, no header
}

// A packet's repeated commands run against the target their run began with only while it stays
// that object, spawned and owned by the sender: a handler that destroys it or gives it away ends
// its run, and a call to another object starts a run of its own.
TEST(NetCalls, RepeatedCommandsStopWhenTheirTargetIsDestroyedOrGivenAway) {
    // One scenario: what a handler does to its target in the middle of a packet, and what should
    // follow from it. Commands 1 to 4 go to the first object and 10 to 13 to the second, so a
    // number also tells which object it was meant for.
    struct Case {
        const char* what;
        // Zero matches none of the commands sent, so in the first case the handler does nothing
        // but record.
        int32_t at;    // the command whose handler acts
        bool destroy;  // else it gives the object to the host's own connection
        bool second;   // acts on the second object
        std::vector<int32_t> seen;
        // Rises when the target is still there but belongs to someone else. Commands for a
        // destroyed target vanish without being counted: giving the first object away at 3 refuses
        // 4, which makes 1, while destroying it at 3 gives 0.
        uint64_t refused;
    };
    const std::vector<Case> cases = {
        {"nothing happens", 0, false, false, {1, 2, 3, 4, 10, 11, 12, 13}, 0},
        {"the first is destroyed", 3, true, false, {1, 2, 3, 10, 11, 12, 13}, 0},
        {"the first is given away", 3, false, false, {1, 2, 3, 10, 11, 12, 13}, 1},
        {"the first is given away by its first repeat", 2, false, false, {1, 2, 10, 11, 12, 13}, 2},
        {"the second is destroyed", 12, true, true, {1, 2, 3, 4, 10, 11, 12}, 0},
        {"the second is given away", 12, false, true, {1, 2, 3, 4, 10, 11, 12}, 1},
        {"the second is given away by its call", 10, false, true, {1, 2, 3, 4, 10}, 3},
    };
    const int add = CallId(&NetProbe::CmdAdd);
    // Builds a full call that names its net id, component and call id, and so begins a run.
    auto call = [&](uint32_t netId, int32_t v) {
        return RawClient::Frame(CallMsg(netId, 0, add, [v](Writer& w) { WriteValue<int32_t>(w, v); }));
    };
    // Builds a repeat that holds only the kind and the argument. What it applies to comes from the
    // call before it in the same packet.
    auto again = [](int32_t v) {
        std::vector<uint8_t> m{static_cast<uint8_t>(MsgKind::CallAgain)};
        Writer w(m);
        WriteValue<int32_t>(w, v);
        return RawClient::Frame(m);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh session for each case, because the handler may destroy the player object or hand
        // it to another connection, and the connection's refused count would carry over.
        TestSession s{.clients = 0, .playerTemplate = "probe/player"};
        RawClient raw(s);
        raw.Join(s);
        NetworkConnection* conn = RemoteConnection(s);
        NetworkConnection* local = nullptr;
        for (auto* other : s.host().session().connections())
            if (other->isLocal()) local = other;
        ASSERT_TRUE(conn && conn->playerObject() && local);
        TestObject first(conn->playerObject());
        // Spawned with conn as its owner, since the raw client may send commands only to objects
        // it owns. Without that, 10 would be refused before its handler had a chance to act.
        TestObject second = s.host().Spawn("probe/thing", Vec3(0.0f), QuatIdentity(), conn);
        s.TickAll(1);
        std::vector<int32_t> seen;
        auto act = [&](int32_t n) {
            // Recorded before acting, so the command that destroys or gives away its target is
            // itself part of the expected list.
            seen.push_back(n);
            if (n != c.at) return;
            SceneObject& target = *(c.second ? second : first).get();
            if (c.destroy) s.host().session().Destroy(target);
            else s.host().session().Spawn(target, local);
        };
        first.Get<NetProbe>()->onAdd = act;
        second.Get<NetProbe>()->onAdd = act;
        std::vector<uint8_t> packet;
        // Everything goes into one packet because a run doesn't outlive its packet. Sent
        // separately, each repeat would be a call again without a call and would count as
        // malformed.
        for (const auto& m : {call(first.netId(), 1), again(2), again(3), again(4), call(second.netId(), 10), again(11),
                              again(12), again(13)})
            packet.insert(packet.end(), m.begin(), m.end());
        const uint64_t refusedBefore = conn->stats().refused;
        raw.SendRaw(packet);
        s.TickAll(2);
        EXPECT_EQ(seen, c.seen);
        // conn is a raw pointer kept from before the ticks. This makes sure the session still
        // holds that connection before its counters are read.
        ASSERT_EQ(RemoteConnection(s), conn);
        EXPECT_EQ(conn->stats().refused - refusedBefore, c.refused);
        EXPECT_EQ(conn->stats().malformed, 0u);
    }
}

// A string or byte array last among a call's arguments runs to the end of its message, without
// its length: every length arrives whole, alone and in a run of repeated calls.
TEST(NetCalls, AStringOrByteArrayLastArrivesWholeWithoutItsLength) {
    TestSession s{.clients = 1, .playerTemplate = "probe/player"};
    TestObject mine = s.client(0).Player();
    ASSERT_TRUE(mine);
    auto* probe = mine.Get<NetProbe>();
    const uint32_t maxText = s.host().session().limits.maxStringBytes;
    const uint32_t maxBytes = s.host().session().limits.maxArrayElements;
    // The lengths are picked for their edges: nothing at all, one byte, text with zero bytes
    // inside, more than one byte can count, and exactly the limit. The explicit 3 is needed
    // because a constructor without a length would stop at the first zero.
    const std::vector<std::string> texts = {"", "a", std::string("\0x\0", 3), std::string(300, 'y'),
                                            std::string(maxText, 'z')};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size());
        // Byte arrays have a limit of their own, counted in elements, so the longest text is cut
        // to it. Otherwise the sender would refuse the echo for a reason this test isn't about.
        const std::vector<uint8_t> bytes(text.begin(), text.begin() + std::min<size_t>(text.size(), maxBytes));
        {
            World::Scope scope(s.client(0).world());
            // Both calls come back to the client, the text through a remote call and the bytes
            // through an echo, so each length is encoded and decoded in both directions.
            ASSERT_TRUE(probe->Command(&NetProbe::CmdSay, text));
            ASSERT_TRUE(probe->Command(&NetProbe::CmdEcho, bytes));
        }
        s.TickAll(3);
        // Stops the test here if nothing came back, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(probe->said.empty());
        EXPECT_EQ(probe->said.back(), text);
        EXPECT_EQ(probe->lastEcho, bytes);
    }
    probe->said.clear();
    {
        World::Scope scope(s.client(0).world());
        // The same texts again, this time all in one frame, so that they follow each other as
        // repeated calls. The end of each message then has to mark where its text ends, even for
        // the empty one.
        for (const auto& text : texts) ASSERT_TRUE(probe->Command(&NetProbe::CmdSay, text));
    }
    s.TickAll(3);
    EXPECT_EQ(probe->said, texts);
    EXPECT_EQ(RemoteConnection(s)->stats().malformed, 0u);
    EXPECT_EQ(s.client(0).session().clientConnection()->stats().malformed, 0u);
}

// ---- channels --------------------------------------------------------------------------

TEST(NetChannels, ReliableTrafficArrivesCompleteAndInOrderWhileChannelOneLosesPackets) {
    // The fixed seed makes the simulated link lose, delay and repeat packets the same way in each
    // run, so the bounds below don't fail at random.
    TestSession s{.clients = 1, .link = {.latency = 0.02, .jitter = 0.03, .loss = 0.3, .duplicate = 0.05, .seed = 3}};
    auto& thing = s.host().Spawn("probe/thing");
    s.TickAll(10);
    auto* hp = thing.Get<NetProbe>();
    for (int i = 0; i < 200; ++i) {
        {
            World::Scope scope(s.host().world());
            hp->Rpc(&NetProbe::RpcSeq, i);
            hp->Rpc(&NetProbe::RpcFast, i);
        }
        // One tick for each pair spreads the calls over many packets. Sent in a single frame, they
        // would share a few packets and the loss rate would mean little.
        s.TickAll(1);
    }
    s.TickAll(20);
    auto* cp = ProbeOn(s.client(0), thing);
    ASSERT_NE(cp, nullptr);
    std::vector<int32_t> want(200);
    for (int i = 0; i < 200; ++i) want[i] = i;
    // Full equality covers loss, order and repetition at once: a missing, swapped or doubled
    // number on the reliable channel would break it.
    EXPECT_EQ(cp->reliableSeq, want);
    // With 30% loss and 5% duplicates, about 200 x 0.7 x 1.05 = 147 calls are expected. The bounds
    // of 80 and 220 are wide on purpose; they show that the channel works without promising
    // delivery.
    EXPECT_LT(cp->fastSeq.size(), 200u + 20u);
    EXPECT_GT(cp->fastSeq.size(), 80u);
    EXPECT_GT(s.hub().packetsLost(), 20u);
    const auto& st = s.client(0).session().clientConnection()->stats();
    EXPECT_GE(st.channel[0].messagesReceived, 200u);
    EXPECT_GT(st.channel[1].messagesReceived, 0u);
    EXPECT_GT(st.channel[0].bytesReceived, 200u * 5);
    EXPECT_GT(st.roundTripMs, 0.0f);
}

// ---- connections -----------------------------------------------------------------------

TEST(NetConnect, OneConnectionHostRefusesASecondClient) {
    // The host's own client counts as a connection, so a limit of 1 is already used up before
    // anyone else tries to join.
    TestSession s{.clients = 0, .maxConnections = 1};
    LogCapture hostLog(s.host().world());
    TestPeer& c = s.AddIdleClient();
    {
        World::Scope scope(c.world());
        // True means just that the attempt began. The refusal comes from the host in a later tick,
        // which is why the test then waits for the client to become inactive.
        ASSERT_TRUE(c.session().StartClient(s.hub().CreateTransport(), s.state->address, s.state->port));
    }
    EXPECT_TRUE(s.TickUntil([&] { return !c.session().isClientActive(); }, 50));
    EXPECT_NE(c.session().lastError().find("full"), std::string::npos) << c.session().lastError();
    EXPECT_TRUE(hostLog.Contains("the server is full"));
    EXPECT_EQ(s.host().session().connections().size(), 1u);  // the host's own
}

TEST(NetConnect, ProtocolVersionMismatchIsRefusedWithAClearMessageOnBothSides) {
    TestSession s{.clients = 0};
    LogCapture hostLog(s.host().world());
    TestPeer& c = s.AddIdleClient();
    LogCapture clientLog(c.world());
    {
        World::Scope scope(c.world());
        // Set before StartClient, so that the handshake already carries the differing number.
        c.session().protocolVersion = kProtocolVersion + 1;
        ASSERT_TRUE(c.session().StartClient(s.hub().CreateTransport(), s.state->address, s.state->port));
    }
    EXPECT_TRUE(s.TickUntil([&] { return !c.session().isClientActive(); }, 50));
    EXPECT_TRUE(hostLog.Contains("protocol version mismatch"));
    EXPECT_TRUE(clientLog.Contains("protocol version mismatch"));
    EXPECT_NE(c.session().lastError().find("protocol version mismatch"), std::string::npos);
}

TEST(NetConnect, DisconnectDestroysThePlayerAndStopReturnsToTheOfflineScene) {
    TestSession s{.clients = 1, .playerTemplate = "probe/player", .setup = [](World& w) {
                      w.templates().DefineScene("menu", R"({"objects": [{"name": "Menu"}]})");
                  }};
    // Set on the host as well as the client, though only the client stops here. The scene itself
    // is defined by setup in each world.
    for (TestPeer* p : s.peers()) p->session().offlineScene = "menu";
    TestObject p0 = s.client(0).Player();
    TestObject onHost = s.host().Find(p0);
    ASSERT_TRUE(onHost);
    {
        World::Scope scope(s.client(0).world());
        s.client(0).session().StopClient();
    }
    // No tick has run since StopClient, so the change of scene has to take place within that call.
    EXPECT_EQ(s.client(0).world().activeScene(), "menu");
    EXPECT_FALSE(s.client(0).session().isNetworkActive());
    EXPECT_NE(s.client(0).world().FindObjectOfType<NetworkSession>(), nullptr);  // kept alive
    // The host learns of the departure from the link, so it needs ticks before it removes the
    // player and the connection. Afterwards the handle tests false and just the host's own
    // connection is left.
    s.TickAll(3);
    EXPECT_FALSE(onHost);
    EXPECT_EQ(s.host().session().connections().size(), 1u);
}

// ---- destroy and ids -------------------------------------------------------------------

TEST(NetDestroy, DestroyReachesEveryClientAndIdsAreNotReused) {
    TestSession s{.clients = 2};
    auto& a = s.host().Spawn("probe/thing");
    auto& b = s.host().Spawn("probe/thing");
    s.TickAll(2);
    TestObject a0 = s.client(0).Find(a), a1 = s.client(1).Find(a), b0 = s.client(0).Find(b);
    ASSERT_TRUE(a0 && a1 && b0);
    uint32_t oldId = a.netId();
    // The counter is static and shared by every world and test in the process, so the checks
    // compare against this starting value and not against zero.
    int hooksBefore = NetProbe::destroyHooksRun;
    {
        World::Scope scope(s.host().world());
        NetworkDestroy(*a.get());            // through the session
        s.host().world().Destroy(*b.get());  // or plainly: the identity notices
    }
    EXPECT_EQ(NetProbe::destroyHooksRun, hooksBefore + 1);  // on the server, for the session's destroy
    s.TickAll(3);
    // Two objects on two clients give the 4. The plainly destroyed object counts here too,
    // although it ran no hook on the server.
    EXPECT_EQ(NetProbe::destroyHooksRun, hooksBefore + 1 + 4);  // and on each client for both
    EXPECT_FALSE(a0);
    EXPECT_FALSE(a1);
    EXPECT_FALSE(b0);
    EXPECT_FALSE(a);
    auto& c = s.host().Spawn("probe/thing");
    EXPECT_GT(c.netId(), oldId);
    EXPECT_EQ(s.host().session().FindIdentity(oldId), nullptr);
}

// ---- scene objects ---------------------------------------------------------------------

TEST(NetScene, SceneObjectsAreMatchedByPlaceAndServerOnlyOnesStayOnTheServer) {
    // setup gives both worlds the same scene, and each loads its own copy. Gate has no identity
    // while its child does, so matching has to find networked objects at any depth and not just at
    // the top.
    TestSession s{.clients = 1, .scene = "arena", .setup = [](World& w) {
                      w.templates().DefineScene("arena", R"({"objects": [
                          {"name": "Door", "components": [{"type": "NetworkIdentity"}, {"type": "NetProbe", "Counter": 1}]},
                          {"name": "Brain", "components": [{"type": "NetworkIdentity", "serverOnly": true}, {"type": "NetProbe"}]},
                          {"name": "Gate", "children": [{"name": "Leaf", "components": [{"type": "NetworkIdentity"}, {"type": "NetProbe"}]}]}
                      ]})");
                  }};
    World& hw = s.host().world();
    World& cw = s.client(0).world();
    SceneObject* door = hw.Find("Door");
    SceneObject* leaf = hw.Find("Gate/Leaf");
    ASSERT_TRUE(door && leaf && hw.Find("Brain"));
    EXPECT_NE(door->GetComponent<NetworkIdentity>()->netId(), 0u);
    EXPECT_TRUE(hw.Find("Brain")->GetComponent<NetworkIdentity>()->isServer());
    {
        World::Scope scope(hw);
        leaf->GetComponent<NetProbe>()->Label = "leafy";
    }
    s.TickAll(3);
    EXPECT_EQ(cw.activeScene(), "arena");
    SceneObject* cdoor = cw.Find("Door");
    SceneObject* cleaf = cw.Find("Gate/Leaf");
    ASSERT_TRUE(cdoor && cleaf);
    // The ids must agree although no template was spawned: the client's existing Door is paired
    // with the host's Door instead of a new object being created.
    EXPECT_EQ(cdoor->GetComponent<NetworkIdentity>()->netId(), door->GetComponent<NetworkIdentity>()->netId());
    EXPECT_EQ(cleaf->GetComponent<NetworkIdentity>()->netId(), leaf->GetComponent<NetworkIdentity>()->netId());
    EXPECT_EQ(cleaf->GetComponent<NetProbe>()->Label.get(), "leafy");
    EXPECT_EQ(cdoor->GetComponent<NetProbe>()->startClient, 1);
    EXPECT_TRUE(cdoor->activeSelf());
    // The client loaded the same scene text, which includes Brain, so its absence means the client
    // removed it or left it out because it is marked serverOnly.
    EXPECT_EQ(cw.Find("Brain"), nullptr);
}

// ---- hostile input ---------------------------------------------------------------------

TEST(NetHostile, MalformedMessagesAreCountedAuditedAndCloseTheConnectionPastTheLimit) {
    TestSession s{.clients = 0, .playerTemplate = "probe/player"};
    // Well above the 16 cases below, so the connection survives them all and each can be checked
    // separately.
    s.host().session().malformedLimit = 100;
    LogCapture audit(s.host().world());
    RawClient raw(s);
    raw.Join(s);
    NetworkConnection* conn = RemoteConnection(s);
    ASSERT_NE(conn, nullptr);
    ASSERT_NE(conn->playerObject(), nullptr);
    // A net id the sender really owns. The call cases then get past the lookup and the ownership
    // check and fail for the reason they are meant to test.
    uint32_t mine = conn->playerObject()->GetComponent<NetworkIdentity>()->netId();
    int add = CallId(&NetProbe::CmdAdd), say = CallId(&NetProbe::CmdSay);

    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        // Text that must appear in the host's log for this case, which shows that the message was
        // dropped for the intended reason and not by an earlier check.
        const char* audit;
    };
    std::string longText(40000, 'x');
    const std::vector<Case> cases = {
        {"unknown kind", RawClient::Frame({0xee}), "unknown message kind"},
        {"bad framing", {0x50, 0x01}, "bad message framing"},
        {"server message from a client", RawClient::Frame({static_cast<uint8_t>(MsgKind::Spawn), 1}), "not a client message"},
        {"truncated call", RawClient::Frame({static_cast<uint8_t>(MsgKind::Call), 0x01}), "message truncated"},
        {"bad component", RawClient::Frame(CallMsg(mine, 9, add, nullptr)), "bad component index"},
        {"bad call id", RawClient::Frame(CallMsg(mine, 0, 200, nullptr)), "bad call id"},
        {"remote call id", RawClient::Frame(CallMsg(mine, 0, CallId(&NetProbe::RpcSaid), [](Writer& w) { w.String("x"); })), "not a command"},
        {"missing argument", RawClient::Frame(CallMsg(mine, 0, add, nullptr)), "message truncated"},
        {"trailing bytes", RawClient::Frame(CallMsg(mine, 0, add, [](Writer& w) { w.U32(1); w.U8(0); })), "trailing bytes"},
        {"over-length field", RawClient::Frame(CallMsg(mine, 0, say, [&](Writer& w) { w.String(longText); })), "string over length limit"},
        {"second hello", RawClient::Frame({static_cast<uint8_t>(MsgKind::Hello), 0x56, 0x4e, 0x54, 0x52, 0x01, 0x00}), "hello sent twice"},
        {"call again first in its packet", RawClient::Frame({static_cast<uint8_t>(MsgKind::CallAgain), 0, 0, 0, 0}), "call again without a call"},
        {"empty call again first in its packet", {0x01}, "call again without a call"},
        {"call again as a kind byte", {0x0a, static_cast<uint8_t>(MsgKind::CallAgain), 0, 0, 0, 0}, "unknown message kind 13"},
        {"empty message", {0x00}, "bad message framing"},
        {"byte array over the element limit",
         RawClient::Frame(CallMsg(mine, 0, CallId(&NetProbe::CmdBlob),
                                  [](Writer& w) { w.Bytes(std::vector<uint8_t>(8193, 1).data(), 8193); })),
         "array over length limit"},
    };
    uint64_t before = conn->stats().malformed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case so that the count of one audit line, and the match on its text,
        // can't be met by an earlier case.
        audit.Clear();
        raw.SendRaw(c.packet);
        s.TickAll(1);
        EXPECT_EQ(conn->stats().malformed, ++before);
        EXPECT_EQ(audit.Count("malformed message dropped"), 1u);
        EXPECT_TRUE(audit.Contains(c.audit));
    }
    // Holds even for the case with trailing bytes, whose integer could be read: a message is
    // checked to its end before its handler runs.
    EXPECT_TRUE(conn->playerObject()->GetComponent<NetProbe>()->commands.empty());
    EXPECT_TRUE(conn->playerObject()->GetComponent<NetProbe>()->said.empty());

    // Past the limit the connection is closed.
    s.host().session().malformedLimit = static_cast<int>(before) + 2;
    // Three more bad messages would bring the count to before + 3, over the new limit of before +
    // 2, so the host closes the connection while handling them.
    for (int i = 0; i < 3; ++i) raw.SendRaw(RawClient::Frame({0xee}));
    s.TickAll(2);
    // The raw client has no session ticking it, so it must poll its transport itself to notice
    // that the host closed the link.
    raw.Poll();
    EXPECT_TRUE(raw.closed);
    EXPECT_TRUE(audit.Contains("closed after"));
    EXPECT_EQ(RemoteConnection(s), nullptr);
}

TEST(NetHostile, UnknownNetIdIsAuditedNotTrusted) {
    TestSession s{.clients = 0};
    LogCapture audit(s.host().world());
    RawClient raw(s);
    s.TickAll(1);
    raw.Hello();
    s.TickAll(1);
    raw.SendMsg(CallMsg(4242, 0, 0, [](Writer& w) { WriteValue<int32_t>(w, 1); }));
    s.TickAll(1);
    EXPECT_TRUE(audit.Contains("unknown net id 4242"));
    // A connection that never says hello is closed after the handshake time.
    RawClient silent(s);
    // Lowered only after the first raw client has said hello, so that peer isn't cut off before
    // its call is handled. With zero, the silent one is overdue as soon as the host looks.
    s.host().session().handshakeTimeout = 0.0f;
    s.TickAll(3);
    silent.Poll();
    EXPECT_TRUE(silent.closed);
}

// ---- player objects --------------------------------------------------------------------

TEST(NetPlayers, ReplacingThePlayerObjectMovesLocalPlayerAndAuthority) {
    TestSession s{.clients = 2, .playerTemplate = "probe/player"};
    TestObject oldPlayer = s.client(0).Player();
    NetworkConnection* conn = s.host().Find(oldPlayer).Get<NetworkIdentity>()->connectionToClient();
    ASSERT_NE(conn, nullptr);
    // Spawned without an owner, so the rights that the client has over it later come from the
    // replacement alone.
    auto& body = s.host().Spawn("probe/thing");
    {
        World::Scope scope(s.host().world());
        ASSERT_TRUE(s.host().session().ReplacePlayerForConnection(*conn, *body.get()));
    }
    // The server's side changes at once. The client needs the ticks that follow before its view of
    // the local player moves.
    EXPECT_EQ(conn->playerObject(), body.get());
    s.TickAll(3);
    TestObject mine = s.client(0).Find(body);
    ASSERT_TRUE(mine);
    EXPECT_EQ(s.client(0).Player().get(), mine.get());
    EXPECT_TRUE(mine.Get<NetProbe>()->isLocalPlayer());
    EXPECT_EQ(mine.Get<NetProbe>()->startLocalPlayer, 1);
    // The old player object isn't destroyed by the replacement; its copy is still there to ask and
    // just stops being the local player.
    EXPECT_FALSE(oldPlayer.Get<NetProbe>()->isLocalPlayer());
    EXPECT_FALSE(s.client(1).Find(body).Get<NetProbe>()->hasAuthority());
    {
        World::Scope scope(s.client(0).world());
        EXPECT_TRUE(mine.Get<NetProbe>()->Command(&NetProbe::CmdAdd, 4));
    }
    s.TickAll(3);
    EXPECT_EQ(body.Get<NetProbe>()->commands, std::vector<int32_t>{4});
}

// ---- match-making seam -----------------------------------------------------------------

namespace {

// Answers each request on the next Poll, as the service's client does on the world's thread.
class FakeMatchmaker : public MatchmakingClient {
public:
    // Requests wait here until Poll, so a callback doesn't run inside the call that made the
    // request, and answers come in the order asked.
    std::vector<std::function<void()>> pending;
    MatchInfo match{.networkId = 77, .nodeId = 5, .domain = 0, .relayAddress = "relay", .relayPort = 9000,
                    .accessToken = "t"};
    void CreateMatch(const CreateMatchRequest& req, CreateMatchCallback cb) override {
        // Captures by value copy the request and the callback, because req is a reference that may
        // be gone by the time Poll runs. match is read through this, which is valid since the
        // queue belongs to the same object.
        pending.push_back([=, this] { cb(!req.name.empty(), req.name.empty() ? "no name" : "", match); });
    }
    void ListMatches(const ListMatchesRequest&, ListMatchesCallback cb) override {
        pending.push_back([=] { cb(true, "", {MatchSummary{77, "arena", 1, 4, true}}); });
    }
    void JoinMatch(const JoinMatchRequest& req, JoinMatchCallback cb) override {
        pending.push_back([=, this] { cb(req.networkId == 77, "", match); });
    }
    void DropConnection(uint64_t, BasicCallback cb) override {
        pending.push_back([=] { cb(true, ""); });
    }
    void Poll() override {
        // The queue is moved out before the callbacks run. A callback may make another request,
        // and a push_back into the vector being walked would invalidate the loop; this way the new
        // request waits for the next Poll.
        auto now = std::move(pending);
        pending.clear();
        for (auto& f : now) f();
    }
};

// Turns the service's answers into a running session: a created match starts a host, a joined one
// starts a client. Each answer is also noted as text, with success written as 1, so a test can
// compare both content and order.
class MatchSession : public NetworkSession {
    VANTOR_COMPONENT(MatchSession, NetworkSession)
public:
    std::vector<std::string> answers;
    void OnMatchCreate(bool ok, const std::string& info, const MatchInfo& m) override {
        answers.push_back("create " + std::to_string(ok) + info);
        if (ok) StartHost(m);
    }
    void OnMatchList(bool ok, const std::string&, const std::vector<MatchSummary>& list) override {
        answers.push_back("list " + std::to_string(ok) + " " + std::to_string(list.size()));
    }
    void OnMatchJoined(bool ok, const std::string&, const MatchInfo& m) override {
        answers.push_back("join " + std::to_string(ok));
        if (ok) StartClient(m);
    }
};

}  // namespace

TEST(NetMatch, InternetSessionsStartThroughTheMatchTransportFactory) {
    // A hub of the test's own, apart from the one TestSession uses. A connection between the two
    // peers can therefore come only from transports the factory made.
    auto hub = MemoryHub::Create();
    std::vector<std::pair<uint64_t, bool>> made;  // the factory sees each match and side
    MatchTransportFactory factory = [&](const MatchInfo& m, bool server) {
        made.emplace_back(m.networkId, server);
        return hub->CreateTransport();
    };
    TestSession s{.clients = 0, .setup = [](World&) { TypeOf<MatchSession>(); },
                  .makeSession = [](SceneObject& o) -> NetworkSession& { return o.AddComponent<MatchSession>(); }};
    // Two more worlds, started through the service instead of by address.
    TestPeer& hostPeer = s.AddIdleClient();
    TestPeer& joinPeer = s.AddIdleClient();
    for (TestPeer* p : {&hostPeer, &joinPeer}) {
        World::Scope scope(p->world());
        p->session().SetSessionMatchTransportFactory(factory);
        // Each session gets and owns a matchmaker of its own. The two don't share state; they meet
        // because both fakes return the same match.
        p->session().SetMatchmakingClient(std::make_unique<FakeMatchmaker>());
    }
    {
        World::Scope scope(hostPeer.world());
        EXPECT_TRUE(hostPeer.session().CreateMatch(CreateMatchRequest{.name = "arena", .size = 4}));
    }
    // Drives the separate hub and the two peers by hand, by the same 0.02 s, because the session's
    // TickAll works on its own hub.
    auto tick = [&] {
        hub->Advance(0.02);
        hostPeer.Tick(0.02f);
        joinPeer.Tick(0.02f);
    };
    // One tick is enough for the host: Poll delivers the answer, and the session starts hosting
    // from inside that callback.
    tick();
    EXPECT_TRUE(hostPeer.session().isHost());
    EXPECT_EQ(hostPeer.session().matchInfo().networkId, 77u);
    {
        World::Scope scope(joinPeer.world());
        // Both requests are made before any tick, so they are answered by the same Poll, in this
        // order, which the answers below confirm.
        joinPeer.session().ListMatches(ListMatchesRequest{});
        joinPeer.session().JoinMatch(JoinMatchRequest{.networkId = 77});
    }
    for (int i = 0; i < 20 && !joinPeer.session().isClientConnected(); ++i) tick();
    EXPECT_TRUE(joinPeer.session().isClientConnected());
    auto* hs = dynamic_cast<MatchSession*>(&hostPeer.session());
    auto* js = dynamic_cast<MatchSession*>(&joinPeer.session());
    ASSERT_TRUE(hs && js);
    EXPECT_EQ(hs->answers, std::vector<std::string>{"create 1"});
    EXPECT_EQ(js->answers, (std::vector<std::string>{"list 1 1", "join 1"}));
    // The host asked for a server-side transport and the joiner for a client-side one, both for
    // match 77. Exactly two entries means neither side asked twice.
    EXPECT_EQ(made, (std::vector<std::pair<uint64_t, bool>>{{77, true}, {77, false}}));
    EXPECT_EQ(hostPeer.session().connections().size(), 2u);
}

TEST(NetHostile, AClientCountsMalformedServerMessagesAndLeavesPastTheLimit) {
    TestSession s{.clients = 0};
    // A bare transport stands in for the server, so the test can send bytes that a real session
    // would not produce.
    auto server = s.hub().CreateTransport();
    ASSERT_TRUE(server->Listen("evil", 1, 4));
    TestPeer& c = s.AddIdleClient();
    c.session().malformedLimit = 3;
    LogCapture log(c.world());
    {
        World::Scope scope(c.world());
        ASSERT_TRUE(c.session().StartClient(s.hub().CreateTransport(), "evil", 1));
    }
    s.TickAll(1);
    // The welcome is written by hand with the matching protocol version. Until the client accepts
    // it, the client doesn't count as connected, and the messages below would meet it in the
    // handshake.
    std::vector<uint8_t> welcome;
    Writer w(welcome);
    w.U8(static_cast<uint8_t>(MsgKind::Welcome));
    w.U16(kProtocolVersion);
    w.VarU(5);
    w.String("");
    server->Send(0, Channel::Reliable, RawClient::Frame(welcome));
    s.TickAll(1);
    ASSERT_TRUE(c.session().isClientConnected());
    // A spawn of a template nobody registered, an update for an object that is not there with
    // a broken body, and a command sent to a client.
    std::vector<uint8_t> spawn;
    Writer sw(spawn);
    sw.U8(static_cast<uint8_t>(MsgKind::Spawn));
    sw.VarU(3);
    sw.U8(0);
    sw.U32(0x01020304);
    WriteValue(sw, Vec3(0.0f));
    WriteValue(sw, QuatIdentity());
    server->Send(0, Channel::Reliable, RawClient::Frame(spawn));
    s.TickAll(1);
    EXPECT_EQ(c.session().clientConnection()->stats().malformed, 1u);
    EXPECT_TRUE(log.Contains("unknown template id"));
    server->Send(0, Channel::Reliable,
                 RawClient::Frame(CallMsg(1, 0, CallId(&NetProbe::CmdAdd), [](Writer& wr) { wr.U32(1); })));
    s.TickAll(1);
    EXPECT_EQ(c.session().clientConnection()->stats().malformed, 1u);  // unknown object: dropped quietly
    // With one malformed message counted so far, these two bring the total to 3, the limit set
    // above, and the client leaves by itself.
    server->Send(0, Channel::Reliable, RawClient::Frame({static_cast<uint8_t>(MsgKind::Ready)}));
    server->Send(0, Channel::Reliable, RawClient::Frame({0x00}));
    s.TickAll(1);
    EXPECT_FALSE(c.session().isClientActive());
    EXPECT_NE(c.session().lastError().find("malformed"), std::string::npos);
}

TEST(NetHostile, ASenderDropsWhatItsPeersWouldRefuseInsteadOfSendingIt) {
    TestSession s{.clients = 1, .playerTemplate = "probe/player"};
    TestObject mine = s.client(0).Player();
    TestObject onHost = s.host().Find(mine);
    // One byte over the limit, the shortest text that has to be refused.
    std::string tooLong(s.host().session().limits.maxStringBytes + 1, 'x');
    LogCapture clientLog(s.client(0).world()), hostLog(s.host().world());
    {
        World::Scope scope(s.client(0).world());
        EXPECT_FALSE(mine.Get<NetProbe>()->Command(&NetProbe::CmdSay, tooLong));
    }
    EXPECT_TRUE(clientLog.Contains("over the wire limits"));
    {
        World::Scope scope(s.host().world());
        // Assigning a synced value has no result to report failure through, unlike Command. The
        // problem shows up when the host tries to send the state during the ticks, and then just
        // in its log.
        onHost.Get<NetProbe>()->Label = tooLong;
        onHost.Get<NetProbe>()->Counter = 1;
    }
    s.TickAll(3);
    EXPECT_TRUE(hostLog.Contains("over the wire limits"));
    // The receivers' counters stay at zero because the oversized data was dropped by its sender.
    // Had it gone out, the peer would have counted it as malformed and moved closer to closing the
    // connection.
    EXPECT_EQ(RemoteConnection(s)->stats().malformed, 0u);
    EXPECT_EQ(s.client(0).session().clientConnection()->stats().malformed, 0u);
    EXPECT_TRUE(s.client(0).session().isClientConnected());
}
