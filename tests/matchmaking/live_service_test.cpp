// The client and the relay transports against the real vantor-matchmaker process.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "matchmaking/matchmaking_client.h"
#include "matchmaking/protocol.h"
#include "matchmaking/relay_transport.h"
#include "service_process.h"

namespace vantor::matchmaking {
namespace {

using Clock = std::chrono::steady_clock;

// Polls everything given until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, const std::vector<std::function<void()>>& pollers,
               int timeoutMs = 5000) {
    // A steady clock, so a change of the system time can neither stretch nor cut the wait.
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
        // The pollers run in the order given and before the check, so an answer delivered in this
        // pass ends the wait at once.
        for (auto& p : pollers) p();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition that came true during the final sleep. A timeout is only
    // reported as false, so callers wrap the call in ASSERT_TRUE or EXPECT_TRUE.
    return done();
}

class LiveServiceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // service that is not there.
    void SetUp() override { ASSERT_TRUE(service_.running()) << "vantor-matchmaker did not start"; }

    std::unique_ptr<EnetMatchmakingClient> NewClient() {
        return std::make_unique<EnetMatchmakingClient>("127.0.0.1", service_.port());
    }

    // Runs one create on `c` and returns its answer.
    net::MatchInfo CreateOn(EnetMatchmakingClient& c, const std::string& name, const std::string& password) {
        net::CreateMatchRequest req;
        req.name = name;
        req.size = 4;
        req.password = password;
        bool done = false;
        net::MatchInfo info;
        c.CreateMatch(req, [&](bool ok, const std::string& why, const net::MatchInfo& m) {
            EXPECT_TRUE(ok) << why;
            info = m;
            done = true;
        });
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
        // function must return one. Without an answer the match keeps its default networkId of 0,
        // which callers check for.
        EXPECT_TRUE(PumpUntil([&] { return done; }, {[&] { c.Poll(); }}));
        return info;
    }

    // GoogleTest builds a new fixture for each test, so every test has its own service process.
    // That is why the listings can be compared with exact counts.
    testing::ServiceProcess service_;
};

TEST_F(LiveServiceTest, CreateListJoinAndDropThroughTheService) {
    auto host = NewClient();
    auto guest = NewClient();

    net::CreateMatchRequest create;
    create.name = "Night Raid";
    create.size = 4;
    create.password = "open sesame";
    bool created = false;
    net::MatchInfo match;
    host->CreateMatch(create, [&](bool ok, const std::string& why, const net::MatchInfo& m) {
        EXPECT_TRUE(ok) << why;
        match = m;
        created = true;
    });
    EXPECT_FALSE(created);  // answers come from Poll only
    ASSERT_TRUE(PumpUntil([&] { return created; }, {[&] { host->Poll(); }}));
    // The relay is reached at the same address and port as the matchmaker itself, so one process
    // serves both roles.
    EXPECT_EQ(match.relayAddress, "127.0.0.1");
    EXPECT_EQ(match.relayPort, service_.port());

    std::vector<net::MatchSummary> listed;
    bool gotList = false;
    net::ListMatchesRequest list;
    // The lower-case filter has to find "Night Raid", so names are matched on a part and without
    // regard to case.
    list.nameFilter = "raid";
    guest->ListMatches(list, [&](bool ok, const std::string&, const std::vector<net::MatchSummary>& l) {
        EXPECT_TRUE(ok);
        listed = l;
        gotList = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return gotList; }, {[&] { guest->Poll(); }}));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].networkId, match.networkId);
    EXPECT_TRUE(listed[0].isPrivate);

    struct Attempt {
        std::string password;
        bool ok;
        std::string info;
    };
    // The order matters: the wrong password goes first, so the second pass also shows that a
    // single failure does not keep the same guest from joining straight afterwards.
    for (const Attempt& a : {Attempt{"guess", false, "wrong password"}, Attempt{"open sesame", true, ""}}) {
        bool answered = false, ok = false;
        std::string info;
        guest->JoinMatch({match.networkId, a.password, "", "", 0, 0},
                         [&](bool success, const std::string& why, const net::MatchInfo&) {
                             answered = true;
                             ok = success;
                             info = why;
                         });
        ASSERT_TRUE(PumpUntil([&] { return answered; }, {[&] { guest->Poll(); }}));
        EXPECT_EQ(ok, a.ok);
        EXPECT_EQ(info, a.info);
    }

    bool dropped = false;
    host->DropConnection(match.networkId, [&](bool ok, const std::string& why) {
        EXPECT_TRUE(ok) << why;
        dropped = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return dropped; }, {[&] { host->Poll(); }}));

    // Without this reset the next wait would end after its first pass, with the old list still in
    // listed.
    gotList = false;
    guest->ListMatches(list, [&](bool, const std::string&, const std::vector<net::MatchSummary>& l) {
        listed = l;
        gotList = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return gotList; }, {[&] { guest->Poll(); }}));
    EXPECT_TRUE(listed.empty());

    // Both clients are gone before the service is told to stop. The log is read only after Stop
    // has returned, so the lines about the closing match are in it.
    host.reset();
    guest.reset();
    EXPECT_EQ(service_.Stop(), 0);
    std::string log = service_.log();
    EXPECT_NE(log.find("match created"), std::string::npos) << log;
    EXPECT_NE(log.find("match joined"), std::string::npos);
    EXPECT_NE(log.find("match closed"), std::string::npos);
    // Neither the right password nor the wrong one may show up in the log, whatever the outcome of
    // the join.
    EXPECT_EQ(log.find("open sesame"), std::string::npos);
    EXPECT_EQ(log.find("guess"), std::string::npos);
}

TEST(MatchmakingClientTest, UnreachableServiceFailsEveryRequest) {
    // Nothing listens there: a UDP socket bound and left silent.
    EnetMatchmakingClient c("127.0.0.1", 9, ClientOptions{300, 1000});
    int failures = 0;
    std::string why;
    c.ListMatches({}, [&](bool ok, const std::string& info, const std::vector<net::MatchSummary>&) {
        // Only failures are counted, so a request that succeeded or was never answered leaves the
        // count below 2 and the wait below runs out.
        failures += ok ? 0 : 1;
        why = info;
    });
    c.CreateMatch({"x", 2, true, "", "", "", 0, 0}, [&](bool ok, const std::string&, const net::MatchInfo&) {
        failures += ok ? 0 : 1;
    });
    ASSERT_TRUE(PumpUntil([&] { return failures == 2; }, {[&] { c.Poll(); }}, 3000));
    EXPECT_EQ(why, "Couldn't connect to match maker");
}

TEST_F(LiveServiceTest, RelayCarriesBothChannelsBetweenHostAndClient) {
    auto hostMm = NewClient();
    auto guestMm = NewClient();
    net::MatchInfo hostInfo = CreateOn(*hostMm, "Relay Room", "");
    ASSERT_NE(hostInfo.networkId, 0u);
    net::MatchInfo guestInfo;
    bool joined = false;
    guestMm->JoinMatch({hostInfo.networkId, "", "", "", 0, 0}, [&](bool ok, const std::string& why, const net::MatchInfo& m) {
        EXPECT_TRUE(ok) << why;
        guestInfo = m;
        joined = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return joined; }, {[&] { guestMm->Poll(); }}));

    RelayHostTransport host(hostInfo);
    RelayClientTransport guest(guestInfo);
    ASSERT_TRUE(host.Listen(hostInfo.relayAddress, hostInfo.relayPort, 4));
    // The host has to be attached before the guest connects. Attaching makes progress only through
    // Poll, so it is polled here and whatever events it returns are dropped.
    ASSERT_TRUE(PumpUntil([&] { return host.attached(); }, {[&] {
        std::vector<net::TransportEvent> ev;
        host.Poll(ev);
    }}));
    ASSERT_TRUE(guest.Connect(guestInfo.relayAddress, guestInfo.relayPort));

    std::vector<net::TransportEvent> hostEvents, guestEvents;
    // Poll adds to the vectors instead of replacing them, so the counts further down build up over
    // many passes. The flushes come last, so anything queued earlier in a pass goes out in that
    // pass.
    auto pollBoth = [&] {
        host.Poll(hostEvents);
        guest.Poll(guestEvents);
        host.Flush();
        guest.Flush();
    };
    auto has = [](const std::vector<net::TransportEvent>& evs, net::TransportEvent::Kind k) {
        for (auto& e : evs)
            if (e.kind == k) return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil([&] { return has(hostEvents, net::TransportEvent::Kind::Connected) &&
                                       has(guestEvents, net::TransportEvent::Kind::Connected); },
                          {pollBoth}));
    // -1 stands for not found, which the ASSERT_GE below turns into a failure. The host needs this
    // number to address the guest, while the guest knows its single link as 0.
    net::ConnectionId conn = -1;
    for (auto& e : hostEvents)
        if (e.kind == net::TransportEvent::Kind::Connected) conn = e.connection;
    ASSERT_GE(conn, 0);
    EXPECT_EQ(guestEvents[0].connection, 0);
    // The connect events are cleared away so that what is gathered from here on belongs to the
    // data exchange.
    hostEvents.clear();
    guestEvents.clear();

    // Reliable: every message, in order, both ways. Unreliable: arrives on channel 1.
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
        // The index is stored low byte first, followed by a fixed marker: message 199 is C7 00 AB.
        // The check further down rebuilds it as 0xC7 | (0x00 << 8) = 199.
        std::vector<uint8_t> msg = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xAB};
        guest.Send(0, net::Channel::Reliable, msg);
        host.Send(conn, net::Channel::Reliable, msg);
    }
    std::vector<uint8_t> big(20000, 0x5A);  // several datagrams
    auto dataCount = [](const std::vector<net::TransportEvent>& evs, net::Channel ch) {
        int n = 0;
        for (auto& e : evs) n += (e.kind == net::TransportEvent::Kind::Data && e.channel == ch) ? 1 : 0;
        return n;
    };
    // Unreliable data may be lost, so it goes again until one copy made it each way.
    auto sendUnreliable = [&] {
        // Each direction is judged by what the other end has received. Copies sent before the
        // first one arrives may all get through, so the wait below asks for at least 1 unreliable
        // message but exactly 200 reliable ones.
        if (dataCount(hostEvents, net::Channel::Unreliable) == 0) guest.Send(0, net::Channel::Unreliable, big);
        if (dataCount(guestEvents, net::Channel::Unreliable) == 0)
            host.Send(conn, net::Channel::Unreliable, std::vector<uint8_t>{9, 9});
    };
    ASSERT_TRUE(PumpUntil([&] { return dataCount(hostEvents, net::Channel::Reliable) == kCount &&
                                       dataCount(guestEvents, net::Channel::Reliable) == kCount &&
                                       dataCount(hostEvents, net::Channel::Unreliable) >= 1 &&
                                       dataCount(guestEvents, net::Channel::Unreliable) >= 1; },
                          {sendUnreliable, pollBoth}));
    for (const auto* evs : {&hostEvents, &guestEvents}) {
        int i = 0;
        for (auto& e : *evs) {
            if (e.kind != net::TransportEvent::Kind::Data) continue;
            if (e.channel == net::Channel::Unreliable) {
                // The loop covers both directions, so either payload is accepted here: the large
                // one is what the host receives and the two nines are what the guest receives.
                EXPECT_TRUE(e.data == big || e.data == std::vector<uint8_t>({9, 9}));
                continue;
            }
            // Fatal, because the next line indexes the first two bytes and must not run on a
            // shorter message.
            ASSERT_EQ(e.data.size(), 3u);
            // i moves on only for reliable messages, so unreliable ones may fall anywhere between
            // them. A lost, repeated or swapped message would put the number and i out of step.
            EXPECT_EQ(e.data[0] | (e.data[1] << 8), i++);
        }
    }
    for (auto& e : hostEvents) EXPECT_EQ(e.connection, conn);

    // The host leaving closes the match: the guest hears it and the listing forgets it.
    hostEvents.clear();
    guestEvents.clear();
    host.Shutdown();
    ASSERT_TRUE(PumpUntil([&] { return has(guestEvents, net::TransportEvent::Kind::Disconnected); }, {pollBoth}));
    for (auto& e : guestEvents) {
        if (e.kind == net::TransportEvent::Kind::Disconnected) {
            EXPECT_EQ(e.reason, "match closed");
        }
    }
    bool listed = false;
    std::vector<net::MatchSummary> l;
    // The guest's matchmaking client has its own link to the service, apart from the relay
    // transport that was just disconnected, so it can still ask for the list.
    guestMm->ListMatches({}, [&](bool, const std::string&, const std::vector<net::MatchSummary>& m) {
        l = m;
        listed = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return listed; }, {[&] { guestMm->Poll(); }}));
    EXPECT_TRUE(l.empty());
}

TEST_F(LiveServiceTest, RelayTurnsAwayLinksItDidNotAdmit) {
    auto hostMm = NewClient();
    net::MatchInfo hostInfo = CreateOn(*hostMm, "Guarded", "pw");
    RelayHostTransport host(hostInfo);
    ASSERT_TRUE(host.Listen("", 0, 4));
    ASSERT_TRUE(PumpUntil([&] { return host.attached(); }, {[&] {
        std::vector<net::TransportEvent> ev;
        host.Poll(ev);
    }}));

    struct Case {
        const char* what;
        net::MatchInfo info;
    };
    // Both intruders carry the details the host itself was given. The forged one changes only the
    // node id, so that alone decides which place it claims.
    net::MatchInfo forged = hostInfo;
    forged.nodeId = 2;  // a client place nobody was given
    net::MatchInfo stolen = hostInfo;  // the host's own place, already taken
    for (const Case& c : {Case{"forged", forged}, Case{"stolen", stolen}}) {
        RelayClientTransport intruder(c.info);
        ASSERT_TRUE(intruder.Connect("", 0));
        std::vector<net::TransportEvent> ev, hostEv;
        // Waiting for any event, not for a disconnect, keeps the check below strict: an intruder
        // that was let in would show something other than Disconnected first. The host is polled
        // in the same loop, so it would notice a newcomer.
        ASSERT_TRUE(PumpUntil([&] { return !ev.empty(); }, {[&] {
            intruder.Poll(ev);
            host.Poll(hostEv);
        }})) << c.what;
        EXPECT_EQ(ev[0].kind, net::TransportEvent::Kind::Disconnected) << c.what;
        EXPECT_TRUE(hostEv.empty()) << c.what;
    }
}

TEST_F(LiveServiceTest, OverLongFieldsFailTheRequestWithTheReason) {
    auto c = NewClient();
    struct Case {
        const char* what;
        // The three requests have callbacks of different shapes. Each send wraps its own into a
        // plain (ok, reason) pair so that one loop can check them all.
        std::function<void(std::function<void(bool, const std::string&)>)> send;
        std::string reason;
    } cases[] = {
        {"password", [&](auto done) {
             // 129 bytes, one more than allowed. The answer expected is about the length and not
             // about match 1, which nobody has created.
             c->JoinMatch({1, std::string(kMaxPasswordBytes + 1, 'p'), "", "", 0, 0},
                          [done](bool ok, const std::string& why, const net::MatchInfo&) { done(ok, why); });
         }, "match password is too long (at most 128 bytes)"},
        {"name", [&](auto done) {
             c->CreateMatch({std::string(kMaxNameBytes + 1, 'n'), 4, true, "", "", "", 0, 0},
                            [done](bool ok, const std::string& why, const net::MatchInfo&) { done(ok, why); });
         }, "match name is too long (at most 64 bytes)"},
        {"filter", [&](auto done) {
             c->ListMatches({0, 10, std::string(kMaxNameBytes + 1, 'f'), true, 0, 0},
                            [done](bool ok, const std::string& why, const std::vector<net::MatchSummary>&) {
                                done(ok, why);
                            });
         }, "name filter is too long (at most 64 bytes)"},
    };
    for (const auto& k : cases) {
        // ok starts as true, so the refusal checked below has to come from the callback and cannot
        // be a leftover default.
        bool answered = false, ok = true;
        std::string why;
        k.send([&](bool success, const std::string& reason) {
            answered = true;
            ok = success;
            why = reason;
        });
        ASSERT_TRUE(PumpUntil([&] { return answered; }, {[&] { c->Poll(); }})) << k.what;
        EXPECT_FALSE(ok) << k.what;
        EXPECT_EQ(why, k.reason);
    }
    // The link is still good for requests that fit.
    EXPECT_NE(CreateOn(*c, std::string(kMaxNameBytes, 'n'), std::string(kMaxPasswordBytes, 'p')).networkId, 0u);
}

// Join answers of one client, as (ok, reason, match).
struct JoinResult {
    bool ok = false;
    std::string info;
    net::MatchInfo match;
};
// Makes one full join attempt and waits for its answer. An admitted client also waits for its drop
// to be answered, so two calls in a row never overlap.
JoinResult JoinOn(EnetMatchmakingClient& c, uint64_t id, const std::string& password) {
    JoinResult r;
    bool done = false;
    c.JoinMatch({id, password, "", "", 0, 0}, [&](bool ok, const std::string& why, const net::MatchInfo& m) {
        r = {ok, why, m};
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done; }, {[&] { c.Poll(); }}));
    if (r.ok) {  // give the place back so the next attempt is a fresh join
        bool dropped = false;
        c.DropConnection(id, [&](bool, const std::string&) { dropped = true; });
        EXPECT_TRUE(PumpUntil([&] { return dropped; }, {[&] { c.Poll(); }}));
    }
    return r;
}

TEST(LiveServiceLimitsTest, WrongPasswordsAreSlowedThenLockedOut) {
    testing::ServiceProcess service({"--password-free-failures", "2", "--password-delay", "0.3",
                                     "--password-lockout-failures", "4", "--password-lockout", "1.5"});
    ASSERT_TRUE(service.running());
    EnetMatchmakingClient host("127.0.0.1", service.port()), guesser("127.0.0.1", service.port());
    net::CreateMatchRequest req{"Vault", 4, true, "hunter2-right", "", "", 0, 0};
    uint64_t id = 0;
    // 0 means no answer yet. A refused create stores 1, so the wait ends either way.
    host.CreateMatch(req, [&](bool ok, const std::string&, const net::MatchInfo& m) { id = ok ? m.networkId : 1; });
    ASSERT_TRUE(PumpUntil([&] { return id != 0; }, {[&] { host.Poll(); }}));

    // The waits follow the flags above. Two failures are free, then 0.3 s must pass (350 ms does),
    // the third failure doubles that to 0.6 s (650 ms does), and the fourth locks for 1.5 s: 700
    // ms is too soon, 700 + 900 = 1600 ms is enough. Refusals speak of whole seconds rounded up,
    // so 0.3 s reads as 1 s. Even the right password is refused during a wait.
    struct Step {
        int waitMs;
        std::string password;
        std::string answer;  // "" for admitted
    } steps[] = {
        {0, "guess-one", "wrong password"},
        {0, "guess-two", "wrong password"},
        {0, "hunter2-right", "too many wrong passwords, try again in 1 s"},
        {350, "guess-three", "wrong password"},
        {0, "hunter2-right", "too many wrong passwords, try again in 1 s"},
        {650, "guess-four", "wrong password"},  // locked out from here
        {700, "hunter2-right", "too many wrong passwords, try again in 1 s"},
        {900, "hunter2-right", ""},
    };
    int i = 0;
    for (const auto& s : steps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(s.waitMs));
        auto r = JoinOn(guesser, id, s.password);
        // A successful join is mapped to the empty answer, whatever text came with it, so one
        // comparison covers both outcomes.
        EXPECT_EQ(r.ok ? std::string() : r.info, s.answer) << "step " << i++;
        host.Poll();
    }
    EXPECT_EQ(service.Stop(), 0);
    std::string log = service.log();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // The search resumes one character after the last hit, so n ends as the number of places
        // where the text occurs.
        for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
        return n;
    };
    // Four wrong passwords were sent, but only the first has a line of its own. The other three
    // are summed up in one later line, next to the three attempts refused while waiting. The
    // lock-out of 1.5 s is logged as 2 s.
    EXPECT_EQ(count("from=127.0.0.1: wrong password"), 1u) << log;
    EXPECT_EQ(count("wrong passwords from 127.0.0.1: its password attempts are refused for 2 s"), 1u) << log;
    EXPECT_EQ(count(": 3 wrong passwords and 3 attempts refused while slowed or locked out"), 1u) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find("guess-"), std::string::npos);
}

TEST(LiveServiceLimitsTest, PendingJoinsExpireAndMatchesAreCappedPerAddress) {
    testing::ServiceProcess service({"--pending-join-timeout", "0.3", "--max-hosted-per-address", "1"});
    ASSERT_TRUE(service.running());
    EnetMatchmakingClient hostMm("127.0.0.1", service.port()), squatter("127.0.0.1", service.port()),
        player("127.0.0.1", service.port());
    net::MatchInfo hostInfo;
    hostMm.CreateMatch({"Open Room", 2, true, "", "", "", 0, 0},
                       [&](bool ok, const std::string& why, const net::MatchInfo& m) {
                           EXPECT_TRUE(ok) << why;
                           hostInfo = m;
                       });
    ASSERT_TRUE(PumpUntil([&] { return hostInfo.networkId != 0; }, {[&] { hostMm.Poll(); }}));
    std::string refused;
    squatter.CreateMatch({"Second", 2, true, "", "", "", 0, 0},
                         [&](bool, const std::string& why, const net::MatchInfo&) { refused = why; });
    // The reason doubles as the signal: a create that went through without one would leave refused
    // empty and run into the timeout.
    ASSERT_TRUE(PumpUntil([&] { return !refused.empty(); }, {[&] { squatter.Poll(); }}));
    EXPECT_EQ(refused, "too many matches from your address");

    RelayHostTransport host(hostInfo);
    ASSERT_TRUE(host.Listen("", 0, 4));
    std::vector<net::TransportEvent> hostEvents;
    ASSERT_TRUE(PumpUntil([&] { return host.attached(); }, {[&] { host.Poll(hostEvents); }}));

    // A join that never reaches the relay holds no place, and is gone after the deadline.
    net::MatchInfo squat;
    // A refusal leaves squat as it was, with networkId 0, so the wait below succeeds only for a
    // join that was granted.
    squatter.JoinMatch({hostInfo.networkId, "", "", "", 0, 0},
                       [&](bool ok, const std::string&, const net::MatchInfo& m) { squat = ok ? m : squat; });
    ASSERT_TRUE(PumpUntil([&] { return squat.networkId != 0; }, {[&] { squatter.Poll(); }}));
    net::MatchInfo playerInfo;
    player.JoinMatch({hostInfo.networkId, "", "", "", 0, 0},
                     [&](bool ok, const std::string& why, const net::MatchInfo& m) {
                         EXPECT_TRUE(ok) << why;
                         playerInfo = m;
                     });
    // The host is in a match of size 2 and the first join has been granted, yet this second one
    // must be granted too, since neither has reached the relay so far.
    ASSERT_TRUE(PumpUntil([&] { return playerInfo.networkId != 0; }, {[&] { player.Poll(); }}));

    // 700 ms is more than twice the 0.3 s limit set above, so the join is long expired when its
    // details are used.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    RelayClientTransport late(squat);
    ASSERT_TRUE(late.Connect("", 0));
    std::vector<net::TransportEvent> lateEvents;
    ASSERT_TRUE(PumpUntil([&] { return !lateEvents.empty(); }, {[&] {
        late.Poll(lateEvents);
        host.Poll(hostEvents);
    }}));
    EXPECT_EQ(lateEvents[0].kind, net::TransportEvent::Kind::Disconnected);
    EXPECT_EQ(lateEvents[0].reason, "not admitted to this match");
    // hostEvents has been collecting since before the host was attached, so this also shows that
    // attaching brings no event of its own.
    EXPECT_TRUE(hostEvents.empty());

    host.Shutdown();
    EXPECT_EQ(service.Stop(), 0);
    std::string log = service.log();
    EXPECT_NE(log.find("reason=never reached the relay"), std::string::npos) << log;
}

}  // namespace
}  // namespace vantor::matchmaking

namespace vantor::matchmaking {
namespace {

// Runs the service binary with arguments; returns its exit code and what it printed.
std::pair<int, std::string> RunService(const std::string& args) {
    // The shell splits args at spaces, so one string can carry several flags. Error output is
    // merged into the same pipe, so messages of either kind end up in the returned text.
    std::string cmd = std::string(VANTOR_BINARY_DIR) + "/apps/vantor-matchmaker/vantor-matchmaker " + args + " 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return {-1, ""};
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    // pclose waits for the process to end and hands back its status. The pipe has been read to the
    // end by then, so the process cannot be stuck on a full one.
    int status = ::pclose(f);
    // Only a normal exit has an exit code. A process ended by a signal is reported as -1, the same
    // as a pipe that could not be opened.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(MatchmakerAppTest, HelpNamesEveryFlag) {
    auto [code, out] = RunService("--help");
    EXPECT_EQ(code, 0);
    for (const char* flag : {"--port", "--bind", "--max-matches", "--max-match-size", "--log-level", "--help"})
        EXPECT_NE(out.find(flag), std::string::npos) << flag;
    EXPECT_NE(out.find("7700"), std::string::npos);
    EXPECT_NE(out.find("127.0.0.1"), std::string::npos);
}

TEST(MatchmakerAppTest, RefusesBadFlags) {
    // A size of zero, a port above 65535, an unknown level and an address part above 255.
    // RunService returns only once the process has ended, so each of these has to make the service
    // quit by itself.
    for (const char* args : {"--max-match-size 0", "--port 70000", "--log-level loud", "--bind 300.1.1.1 --port 0"})
        EXPECT_NE(RunService(args).first, 0) << args;
}

}  // namespace
}  // namespace vantor::matchmaking
