// What keeps one client from costing a server without bound, and peers of different builds
// from misreading each other: refusal and rate budgets, aggregated audit lines, the component
// table fingerprints of the handshake, and the table limits.
#include <gtest/gtest.h>

#include <regex>
#include <utility>

#include "engine/log.h"
#include "engine/templates.h"
#include "raw_client.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;

namespace {

// A client that has joined by hand (hello, ready) and is then free to misbehave.
struct Joined {
    // The constructor's ticks run with this client already attached to the session.
    RawClient raw;
    NetworkConnection* conn = nullptr;
    // A tick separates the steps so that the host handles one before the next is sent. The two
    // after the ready give the host time to finish the join before its connections are searched.
    explicit Joined(TestSession& s) : raw(s) {
        s.TickAll(1);
        raw.Hello();
        s.TickAll(1);
        raw.Ready();
        s.TickAll(2);
        // The session may hold honest clients too, so the highest id among the non-local
        // connections is taken. With no remote connection at all conn stays null, which the tests
        // assert against before they use it.
        for (auto* c : s.host().session().connections())  // the newest connection is this one
            if (!c->isLocal() && (!conn || c->connectionId() > conn->connectionId())) conn = c;
    }
};

// The 0.5 is arbitrary: the flood test counts the pongs that come back and ignores what they
// carry.
std::vector<uint8_t> PingMsg() {
    std::vector<uint8_t> m;
    Writer w(m);
    w.U8(static_cast<uint8_t>(MsgKind::Ping));
    w.F64(0.5);
    return m;
}

// A well-formed call with a valid argument, sent to component 0. If the host turns it down, the
// cause is the target id or its owner, not the body.
std::vector<uint8_t> AddMsg(uint32_t netId) {
    return CallMsg(netId, 0, CallId(&NetProbe::CmdAdd), [](Writer& w) { WriteValue<int32_t>(w, 1); });
}

// The numbers of the "N more ..." summaries of one kind.
uint64_t Summed(const LogCapture& log, const std::string& kind) {
    // The kind is appended to the pattern as it is, so characters special to regular expressions
    // would act as such. A line adds its first match: "80 more X" and "20 more X" sum to 100.
    // Lines that log a single refusal lack the word "more" and add nothing.
    uint64_t n = 0;
    std::regex re(R"((\d+) more )" + kind);
    for (const auto& line : log.lines()) {
        std::smatch m;
        if (std::regex_search(line, m, re)) n += std::stoull(m[1].str());
    }
    return n;
}

}  // namespace

// ---- budgets -----------------------------------------------------------------------------

TEST(NetFlood, RefusedAndOverRateMessagesCloseAFloodingConnectionWithFewAuditLines) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(TestSession&)> message;
        const char* audited;
    };
    const std::vector<Case> cases = {
        {"commands for unknown net ids", [](TestSession&) { return AddMsg(4242); }, "unknown net id 4242"},
        {"commands for someone else's object",
         [](TestSession& s) { return AddMsg(s.client(0).Player().netId()); }, "it does not own dropped"},
        {"ready again and again", [](TestSession&) { return std::vector<uint8_t>{uint8_t(MsgKind::Ready)}; },
         "ready sent twice"},
        {"pings", [](TestSession&) { return PingMsg(); }, "over the message rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSession s{.clients = 1, .playerTemplate = "probe/player"};
        Joined j(s);
        ASSERT_NE(j.conn, nullptr);
        const std::string who = "connection " + std::to_string(j.conn->connectionId()) + ":";
        LogCapture audit(s.host().world());
        const auto msg = c.message(s);
        // 1000 a tick: far past the message rate, and every one refused or dropped.
        for (int tick = 0; tick < 20 && !j.raw.closed; ++tick) {
            j.raw.SendRaw(RawClient::Repeat(msg, 1000));
            s.TickAll(1);
            j.raw.Poll();
        }
        EXPECT_TRUE(j.raw.closed);
        EXPECT_EQ(RemoteConnection(s, 1), nullptr);
        EXPECT_TRUE(audit.Contains(c.audited));
        EXPECT_EQ(j.raw.RefusedWith(), "too many malformed or refused messages");
        EXPECT_LE(j.raw.Count(MsgKind::Pong), 400u);  // the burst at most
        size_t lines = 0;
        for (const auto& l : audit.lines()) lines += l.find(who) != std::string::npos ? 1 : 0;
        EXPECT_LE(lines, 25u);
        EXPECT_TRUE(audit.Contains("closed after"));
        // The honest client did not notice.
        EXPECT_TRUE(s.client(0).session().isClientConnected());
    }
}

TEST(NetFlood, AuditLinesOfAnEndlessFloodAreSummedUpPerInterval) {
    TestSession s{.clients = 1, .playerTemplate = "probe/player"};
    NetworkSession& host = s.host().session();
    host.malformedLimit = 0;  // nothing closes: only the audit aggregation bounds the lines
    host.messageRate = 0;
    host.auditInterval = 0.1f;
    Joined j(s);
    ASSERT_NE(j.conn, nullptr);
    LogCapture audit(s.host().world());
    const uint32_t foreign = s.client(0).Player().netId();
    for (int tick = 0; tick < 50; ++tick) {
        j.raw.SendRaw(RawClient::Repeat(AddMsg(foreign), 100));
        s.TickAll(1);
    }
    s.TickAll(10);
    ASSERT_NE(RemoteConnection(s, 1), nullptr);
    EXPECT_EQ(RemoteConnection(s, 1)->stats().refused, 5000u);
    const size_t full = audit.Count("it does not own dropped");
    EXPECT_EQ(full, 20u);
    EXPECT_EQ(Summed(audit, "commands for objects it does not own"), 5000u - full);
    EXPECT_LE(audit.lines().size(), 60u);  // of 5000 refusals
}

TEST(NetFlood, CommandsThatCrossTheirObjectsDestroyAreNotHeldAgainstTheClient) {
    TestSession s{.clients = 0, .playerTemplate = "probe/player"};
    s.host().session().malformedLimit = 3;
    Joined j(s);
    ASSERT_NE(j.conn, nullptr);
    const uint32_t mine = j.conn->playerObject()->GetComponent<NetworkIdentity>()->netId();
    {
        World::Scope scope(s.host().world());
        s.host().session().Destroy(*j.conn->playerObject());
    }
    s.TickAll(1);
    j.raw.SendRaw(RawClient::Repeat(AddMsg(mine), 10));
    s.TickAll(2);
    ASSERT_NE(RemoteConnection(s), nullptr);
    EXPECT_EQ(RemoteConnection(s)->stats().refused, 0u);
    // Long after the destroy they are refusals like any other.
    s.TickAll(300);
    j.raw.SendRaw(RawClient::Repeat(AddMsg(mine), 10));
    s.TickAll(2);
    j.raw.Poll();
    EXPECT_TRUE(j.raw.closed);
}

// ---- component tables in the handshake ---------------------------------------------------

TEST(NetFingerprint, AHelloWhoseComponentTablesDifferIsRefusedNamingTheKinds) {
    // The cases are built from fingerprints before any session exists, so the probe types are
    // registered by hand first.
    RegisterProbeTypes();
    const uint64_t probe = NetworkedTypeFingerprint("NetProbe");
    ASSERT_NE(probe, 0u);
    struct Case {
        const char* what;
        std::vector<NetTypeFingerprint> kinds;
        const char* refused;  // "" = welcomed
    };
    // A kind causes a refusal only if both sides know it and its fingerprints differ. Unknown
    // kinds are passed over, and a client may list just some of those the host has. Flipping the
    // lowest bit or adding one gives a value sure to differ.
    const std::vector<Case> cases = {
        {"the same tables", NetworkedTypeFingerprints(), ""},
        {"a kind only the client knows", {{"NoSuchKindHere", 7}}, ""},
        {"a kind of a kind", {{"NetProbeKind", NetworkedTypeFingerprint("NetProbeKind")}}, ""},
        {"another table for a kind both know", {{"NetProbe", probe ^ 1}}, "(NetProbe)"},
        {"several", {{"NetProbe", probe + 1}, {"NetProbeKind", 3}}, "(NetProbe, NetProbeKind)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSession s{.clients = 0};
        LogCapture hostLog(s.host().world());
        RawClient raw(s);
        s.TickAll(1);
        // The protocol version is the right one, so the tables are the only possible ground for a
        // refusal.
        raw.Hello(kProtocolVersion, c.kinds);
        s.TickAll(2);
        raw.Poll();
        // An empty text marks the welcomed cases, which skip the checks on the refusal.
        if (*c.refused == 0) {
            EXPECT_EQ(raw.Count(MsgKind::Welcome), 1u);
            EXPECT_FALSE(raw.closed);
            continue;
        }
        EXPECT_EQ(raw.Count(MsgKind::Welcome), 0u);
        EXPECT_TRUE(raw.closed);
        const std::string reason = raw.RefusedWith();
        EXPECT_NE(reason.find("the networked components differ between client and server"), std::string::npos)
            << reason;
        EXPECT_NE(reason.find(c.refused), std::string::npos) << reason;
        // The host logs the same sentence that the client is sent, so either side's log names the
        // kinds.
        EXPECT_TRUE(hostLog.Contains(reason));
    }
}

TEST(NetFingerprint, MalformedComponentTablesInAHelloAreCounted) {
    struct Case {
        const char* what;
        std::function<void(Writer&)> table;
    };
    // A table is a count followed by entries. The count of a million has nothing behind it, and
    // the last case ends the hello after the version: a client without kinds still has to send a
    // count of zero.
    const std::vector<Case> cases = {
        {"a count past the message", [](Writer& w) { w.VarU(1000000); }},
        {"a truncated entry", [](Writer& w) { w.VarU(1); w.String("NetProbe"); w.U32(1); }},
        {"trailing bytes", [](Writer& w) { w.VarU(0); w.U8(9); }},
        {"no table", [](Writer&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSession s{.clients = 0};
        RawClient raw(s);
        s.TickAll(1);
        // Magic and version are correct, so the hello gets as far as its table and fails there.
        std::vector<uint8_t> m;
        Writer w(m);
        w.U8(static_cast<uint8_t>(MsgKind::Hello));
        w.U32(kProtocolMagic);
        w.U16(kProtocolVersion);
        c.table(w);
        raw.SendMsg(m);
        s.TickAll(2);
        raw.Poll();
        EXPECT_EQ(raw.Count(MsgKind::Welcome), 0u);
        // One bad hello is counted and gets no welcome, yet the connection stays open: it is the
        // malformed limit that closes, not a single mistake.
        ASSERT_NE(RemoteConnection(s), nullptr);
        EXPECT_EQ(RemoteConnection(s)->stats().malformed, 1u);
    }
}

// ---- table limits ------------------------------------------------------------------------

namespace {

// Each number gives a distinct type, so one class can inherit many values that share the name v
// and still tell them apart by base.
template <int I>
struct Slot {
    SyncVar<int32_t> v;
};
// Only the specialisation has a body. It unpacks the sequence 0 to 63 into the bases Slot<0> to
// Slot<63>.
template <class Seq>
struct Slots;
template <int... I>
struct Slots<std::integer_sequence<int, I...>> : Slot<I>... {};

// Exactly as many values as fit, then one more in a kind of it.
class Wide64 : public NetworkComponent, public Slots<std::make_integer_sequence<int, 64>> {
    VANTOR_COMPONENT(Wide64, NetworkComponent)
public:
    // The fold runs from left to right, so v0 is registered first and v63 last. The cast is needed
    // because &Slot<I>::v is a member pointer of the base, while the reflector is given members of
    // Wide64.
    template <int... I>
    static void Add(Reflector<Wide64>& r, std::integer_sequence<int, I...>) {
        (r.sync(("v" + std::to_string(I)).c_str(), static_cast<SyncVar<int32_t> Wide64::*>(&Slot<I>::v)), ...);
    }
    static void Reflect(Reflector<Wide64>& r) { Add(r, std::make_integer_sequence<int, 64>{}); }
};
class Wide65 : public Wide64, public Slot<64> {
    VANTOR_COMPONENT(Wide65, Wide64)
public:
    // Names its own value alone. The 64 of the base come before it, which makes v64 the 65th.
    static void Reflect(Reflector<Wide65>& r) {
        r.sync("v64", static_cast<SyncVar<int32_t> Wide65::*>(&Slot<64>::v));
    }
};

// Exactly as many calls as fit, then one more in a kind of it.
class Chatty255 : public NetworkComponent {
    VANTOR_COMPONENT(Chatty255, NetworkComponent)
public:
    // Each number instantiates another member function, which yields 255 different commands from
    // one definition.
    template <int I>
    void Cmd() {}
    template <int... I>
    static void Add(Reflector<Chatty255>& r, std::integer_sequence<int, I...>) {
        (r.command(("Cmd" + std::to_string(I)).c_str(), &Chatty255::Cmd<I>), ...);
    }
    static void Reflect(Reflector<Chatty255>& r) { Add(r, std::make_integer_sequence<int, 255>{}); }
};
class Chatty256 : public Chatty255 {
    VANTOR_COMPONENT(Chatty256, Chatty255)
public:
    void CmdOneMore() {}
    // The 256th call, after the 255 inherited ones.
    static void Reflect(Reflector<Chatty256>& r) { r.command("CmdOneMore", &Chatty256::CmdOneMore); }
};

// Passed as the session's setup, so host and client know the same templates and a failed spawn
// cannot be blamed on a missing definition.
void DefineLimitTemplates(World& w) {
    auto one = [&](const char* path, const char* type) {
        w.templates().Define(path, std::string(R"({"name": ")") + type +
                                       R"(", "components": [{"type": "NetworkIdentity"}, {"type": ")" + type + R"("}]})");
    };
    one("limits/wide64", "Wide64");
    one("limits/wide65", "Wide65");
    one("limits/chatty255", "Chatty255");
    one("limits/chatty256", "Chatty256");
}

}  // namespace

TEST(NetLimits, OverflowingATableIsARegistrationErrorAndSuchObjectsAreNotSpawned) {
    // Using the types registers them, and registration is what records the errors. The list is
    // therefore read after these four calls.
    TypeOf<Wide64>();
    TypeOf<Wide65>();
    TypeOf<Chatty255>();
    TypeOf<Chatty256>();
    const std::vector<std::string> errors = NetRegistrationErrors();
    auto has = [&](const std::string& e) { return std::find(errors.begin(), errors.end(), e) != errors.end(); };
    EXPECT_TRUE(has("Wide65 has 65 synchronised values; at most 64 fit"));
    EXPECT_TRUE(has("Chatty256 has 256 calls; at most 255 fit"));
    // An exactly full table must not be reported, as it would be if the limit were compared with
    // "at least" instead of "more than".
    EXPECT_FALSE(has("Wide64 has 64 synchronised values; at most 64 fit"));
    EXPECT_EQ(NetTableOf(TypeOf<Wide64>()).syncs.size(), 64u);
    EXPECT_EQ(NetTableOf(TypeOf<Chatty255>()).calls.size(), 255u);

    TestSession s{.clients = 1, .setup = DefineLimitTemplates};
    LogCapture hostLog(s.host().world());
    struct Case {
        const char* tmpl;
        const char* error;  // "" = spawned on the client
    };
    const Case cases[] = {
        {"limits/wide64", ""},
        {"limits/chatty255", ""},
        {"limits/wide65", "Wide65 has 65 synchronised values; at most 64 fit"},
        {"limits/chatty256", "Chatty256 has 256 calls; at most 255 fit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        // The returned handle tests false when the host refused the spawn. The log then repeats
        // the registration error, so the cause can be read where the spawn failed.
        TestObject& obj = s.host().Spawn(c.tmpl);
        s.TickAll(3);
        if (*c.error == 0) {
            ASSERT_TRUE(obj);
            EXPECT_TRUE(s.client(0).Find(obj));
        } else {
            EXPECT_FALSE(obj);
            EXPECT_TRUE(hostLog.Contains(std::string("failed: ") + c.error)) << c.error;
        }
    }
    // The last value of a full table travels.
    TestObject& wide = s.host().Spawn("limits/wide64");
    s.TickAll(2);
    {
        World::Scope scope(s.host().world());
        // The cast picks the value of one base; a plain v would be ambiguous among 64 of them.
        // Index 63 is the last that fits, and it has to be marked as changed, sent and applied
        // like the others.
        static_cast<Slot<63>&>(*wide.Get<Wide64>()).v = 7;
    }
    s.TickAll(3);
    ASSERT_TRUE(s.client(0).Find(wide));
    EXPECT_EQ(static_cast<Slot<63>&>(*s.client(0).Find(wide).Get<Wide64>()).v.get(), 7);
}

TEST(NetLimits, AnObjectWithMoreNetworkedComponentsThanFitIsNotSpawned) {
    TestSession s{.clients = 0};
    LogCapture hostLog(s.host().world());
    // Held for the whole test, because nothing here ticks.
    World::Scope scope(s.host().world());
    SceneObject& crowd = s.host().world().CreateObject("Crowd");
    crowd.AddComponent<NetworkIdentity>().serverOnly = true;
    // The identity itself is not counted: 256 probes beside it are reported as 256 components.
    for (int i = 0; i < 256; ++i) crowd.AddComponent<NetProbe>();
    EXPECT_FALSE(s.host().session().Spawn(crowd));
    EXPECT_TRUE(hostLog.Contains("'Crowd' has 256 networked components; at most 255 fit"));
    SceneObject& fits = s.host().world().CreateObject("Fits");
    fits.AddComponent<NetworkIdentity>().serverOnly = true;
    // One probe fewer is exactly the limit and spawns, so the first refusal came from the count
    // and not from the way the object was built.
    for (int i = 0; i < 255; ++i) fits.AddComponent<NetProbe>();
    EXPECT_TRUE(s.host().session().Spawn(fits));
}
