// Several vantor-matchmaker processes sharing their match table in a real redis-server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "matchmaking/match_store.h"
#include "matchmaking/matchmaking_client.h"
#include "matchmaking/relay_transport.h"
#include "redis_probe.h"
#include "service_process.h"

namespace vantor::matchmaking {
namespace {


// One result shape for create, list and join. The done flag tells an answer that has not come from
// one that refused, since ok is false in both cases.
struct Answer {
    bool done = false, ok = false;
    std::string why;
    net::MatchInfo match;
    std::vector<net::MatchSummary> list;
};

// Turns the callback interface into a blocking call. The client moves only when polled, so
// PumpUntil keeps polling it until the callback has filled the answer.
Answer Create(EnetMatchmakingClient& c, const std::string& name, const std::string& password) {
    Answer a;
    net::CreateMatchRequest req;
    req.name = name;
    req.size = 4;
    req.password = password;
    c.CreateMatch(req, [&](bool ok, const std::string& why, const net::MatchInfo& m) { a = {true, ok, why, m, {}}; });
    EXPECT_TRUE(testing::PumpUntil([&] { return a.done; }, {[&] { c.Poll(); }}));
    return a;
}

Answer List(EnetMatchmakingClient& c) {
    Answer a;
    net::ListMatchesRequest req;
    // Matches with a password have to be asked for, and the first test expects to see one listed.
    req.includePrivate = true;
    c.ListMatches(req, [&](bool ok, const std::string& why, const std::vector<net::MatchSummary>& l) {
        a = {true, ok, why, {}, l};
    });
    EXPECT_TRUE(testing::PumpUntil([&] { return a.done; }, {[&] { c.Poll(); }}));
    return a;
}

// Gets the service's answer only and does not connect to the relay. The returned match carries the
// address and admission that a RelayClientTransport needs.
Answer Join(EnetMatchmakingClient& c, uint64_t id, const std::string& password) {
    Answer a;
    c.JoinMatch({id, password, "", "", 0, 0},
                [&](bool ok, const std::string& why, const net::MatchInfo& m) { a = {true, ok, why, m, {}}; });
    EXPECT_TRUE(testing::PumpUntil([&] { return a.done; }, {[&] { c.Poll(); }}));
    return a;
}

// Each test gets an empty Redis of its own, so exact match counts can be expected. The service
// processes are locals of the test body and are gone before redis_ is destroyed.
class SharedTable : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::RedisProcess::Available())
            GTEST_SKIP() << "redis-server or redis-cli is not installed (Debian package redis-server): "
                            "the shared match table is not tested";
        redis_ = std::make_unique<testing::RedisProcess>();
        ASSERT_TRUE(redis_->ready()) << "redis-server did not start";
        std::string error;
        // Opens the store in the test process just to learn whether a Redis client is built in,
        // and drops it again. Only that error skips the test. Others are left for the checks in
        // the test bodies to meet.
        if (!OpenMatchStore(redis_->url(), error) && error.find("no Redis client") != std::string::npos)
            GTEST_SKIP() << error;
    }
    // Instances share one store URL and differ by name. The time to live is set to 1 so that the
    // expiry test can wait it out.
    std::unique_ptr<testing::ServiceProcess> Instance(const std::string& name) {
        auto p = std::make_unique<testing::ServiceProcess>(
            std::vector<std::string>{"--store", redis_->url(), "--instance", name, "--store-ttl", "1"});
        EXPECT_TRUE(p->running()) << p->log();
        return p;
    }
    std::unique_ptr<testing::RedisProcess> redis_;
};

TEST_F(SharedTable, APrivateMatchCreatedThroughOneInstanceIsJoinedThroughAnotherOnTheFirstOnesRelay) {
    auto a = Instance("east");
    auto b = Instance("west");
    EnetMatchmakingClient hostMm("127.0.0.1", a->port());
    EnetMatchmakingClient guestMm("127.0.0.1", b->port());

    Answer created = Create(hostMm, "Harbour Siege", "tide and moon");
    ASSERT_TRUE(created.ok) << created.why;
    // Asked through the second instance, although the match was made through the first, so the
    // entry must have come from the shared table.
    Answer listed = List(guestMm);
    ASSERT_TRUE(listed.ok) << listed.why;
    ASSERT_EQ(listed.list.size(), 1u);
    EXPECT_EQ(listed.list[0].networkId, created.match.networkId);
    EXPECT_EQ(listed.list[0].name, "Harbour Siege");
    EXPECT_TRUE(listed.list[0].isPrivate);

    // The host reaches its relay before anyone joins.
    RelayHostTransport host(created.match);
    ASSERT_TRUE(host.Listen(created.match.relayAddress, created.match.relayPort, 4));
    std::vector<net::TransportEvent> hostEvents, guestEvents;
    // The transport attaches while it is being polled, so Listen returning true does not yet mean
    // that the relay has the host.
    ASSERT_TRUE(testing::PumpUntil([&] { return host.attached(); }, {[&] { host.Poll(hostEvents); }}));

    // The second instance has to judge the password of a match it did not create, first a wrong
    // one and then the right one.
    Answer wrong = Join(guestMm, created.match.networkId, "tide and sun");
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.why, "wrong password");
    Answer joined = Join(guestMm, created.match.networkId, "tide and moon");
    ASSERT_TRUE(joined.ok) << joined.why;
    // The join went through b, yet the port must be a's, because the host is attached to a's
    // relay.
    EXPECT_EQ(joined.match.relayPort, a->port()) << "the answer names the instance whose relay carries the match";
    EXPECT_EQ(joined.match.relayAddress, "127.0.0.1");

    RelayClientTransport guest(joined.match);
    ASSERT_TRUE(guest.Connect(joined.match.relayAddress, joined.match.relayPort));
    // Looks through the whole vector, so an event counts whichever poll delivered it.
    auto has = [](const std::vector<net::TransportEvent>& evs, net::TransportEvent::Kind k) {
        for (auto& e : evs)
            if (e.kind == k) return true;
        return false;
    };
    // Both ends must report the connection. They share this one thread, so the pump has to poll
    // and flush the two of them in turn.
    ASSERT_TRUE(testing::PumpUntil([&] { return has(hostEvents, net::TransportEvent::Kind::Connected) &&
                                  has(guestEvents, net::TransportEvent::Kind::Connected); },
                     {[&] {
                         host.Poll(hostEvents);
                         guest.Poll(guestEvents);
                         host.Flush();
                         guest.Flush();
                     }}));
    // The same one-time admission cannot be used twice.
    RelayClientTransport again(joined.match);
    std::vector<net::TransportEvent> againEvents;
    // Connect succeeds even for a used admission, because the relay's verdict comes later as an
    // event. The check after the wait makes sure that no Connected event came as well.
    ASSERT_TRUE(again.Connect(joined.match.relayAddress, joined.match.relayPort));
    ASSERT_TRUE(testing::PumpUntil([&] { return has(againEvents, net::TransportEvent::Kind::Disconnected); }, {[&] {
        again.Poll(againEvents);
        host.Poll(hostEvents);
        guest.Poll(guestEvents);
    }}));
    EXPECT_FALSE(has(againEvents, net::TransportEvent::Kind::Connected));

    const std::string everything = redis_->Everything();
    // Finding the name first shows that the dump really holds the match. Without that, an empty
    // dump would pass the password checks below.
    EXPECT_NE(everything.find("Harbour Siege"), std::string::npos) << everything;
    EXPECT_EQ(everything.find("tide and moon"), std::string::npos) << "a password in the clear:\n" << everything;
    EXPECT_EQ(everything.find("tide and sun"), std::string::npos) << everything;
    // The shared beginning of the right and the wrong password covers both with one search.
    EXPECT_EQ(a->log().find("tide and"), std::string::npos);
    EXPECT_EQ(b->log().find("tide and"), std::string::npos);
}

// One instance is killed, one keeps running and answers the listings, and one is stopped properly,
// so the two ways of leaving can be compared.
TEST_F(SharedTable, AKilledInstancesMatchesExpireAndAStoppedOnesAreGoneAtOnce) {
    auto a = Instance("doomed");
    auto b = Instance("survivor");
    auto c = Instance("tidy");
    EnetMatchmakingClient onA("127.0.0.1", a->port());
    EnetMatchmakingClient onB("127.0.0.1", b->port());
    EnetMatchmakingClient onC("127.0.0.1", c->port());
    Answer ghost = Create(onA, "Ghost Town", "");
    ASSERT_TRUE(ghost.ok) << ghost.why;
    ASSERT_TRUE(Create(onC, "Tidy Room", "").ok);
    ASSERT_TRUE(Create(onB, "Living Room", "").ok);
    ASSERT_EQ(List(onB).list.size(), 3u);
    // Renewals keep them past their time to live.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The 1.5 s wait is longer than the time to live of 1, so the matches are still listed only if
    // their instances have renewed them.
    ASSERT_EQ(List(onB).list.size(), 3u);

    // A killed process has no chance to remove its match, while Stop lets the process finish and
    // report exit code 0.
    a->Kill();
    EXPECT_EQ(c->Stop(), 0);
    // 300 ms is also well short of the time to live, so the killed instance's match must still be
    // listed while the stopped one's is already gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the lister's cached listing
    // Asks for a new listing on each call, so the same helper shows the table before and after the
    // expiry.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& m : List(onB).list) out.push_back(m.name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"Ghost Town", "Living Room"})) << "a clean stop removes its matches";
    // Together with the 300 ms above, 1.8 s have passed since the kill, which is more than the
    // time to live.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(names(), (std::vector<std::string>{"Living Room"})) << "the killed instance's match expired";
    Answer late = Join(onB, ghost.match.networkId, "");
    EXPECT_FALSE(late.ok);
    // The id was valid when the match was created. After expiry the join must fail as unknown, not
    // as a wrong password.
    EXPECT_EQ(late.why, "unknown match");
}

TEST_F(SharedTable, WrongPasswordsThroughOneInstanceLockTheMatchThroughTheOthers) {
    // The lockout threshold is 2, low enough to reach with one wrong guess through each instance.
    const std::vector<std::string> strict = {"--store", redis_->url(), "--store-ttl", "1", "--password-free-failures", "5",
                                             "--password-lockout-failures", "2", "--password-lockout", "60"};
    // Copies the shared options and adds the name, so the two instances enforce the same limits.
    auto withName = [&](const char* name) {
        auto args = strict;
        args.insert(args.end(), {"--instance", name});
        return std::make_unique<testing::ServiceProcess>(args);
    };
    auto a = withName("one");
    auto b = withName("two");
    ASSERT_TRUE(a->running() && b->running());
    EnetMatchmakingClient hostMm("127.0.0.1", a->port());
    EnetMatchmakingClient viaA("127.0.0.1", a->port());
    EnetMatchmakingClient viaB("127.0.0.1", b->port());
    Answer created = Create(hostMm, "Vault", "right one");
    ASSERT_TRUE(created.ok);
    // One failure goes to each instance. Neither reaches 2 on its own count, so the lockout below
    // proves that the failures are added up in the shared store.
    EXPECT_EQ(Join(viaA, created.match.networkId, "guess 1").why, "wrong password");
    EXPECT_EQ(Join(viaB, created.match.networkId, "guess 2").why, "wrong password");
    // Two wrong ones from this address, over two instances: locked out on both, the right password too.
    for (EnetMatchmakingClient* c : {&viaA, &viaB}) {
        Answer late = Join(*c, created.match.networkId, "right one");
        EXPECT_FALSE(late.ok);
        // rfind with position 0 tests for a prefix, so the rest of the message is free to vary.
        EXPECT_EQ(late.why.rfind("too many wrong passwords", 0), 0u) << late.why;
    }
}

TEST(MatchStoreUrl, OnlyRedisHostPortIsAccepted) {
    // The cases cover an empty URL, a missing host or port, ports 0 and 99999 outside the valid
    // range, another scheme, and letters after the port digits.
    for (const char* url : {"", "redis://", "redis://host", "redis://host:0", "redis://host:99999", "http://host:6379",
                            "redis://host:12x"}) {
        std::string error;
        EXPECT_EQ(OpenMatchStore(url, error), nullptr) << url;
        EXPECT_NE(error.find("redis://HOST:PORT"), std::string::npos) << url << ": " << error;
    }
    std::string error;
    // This URL is well formed, so it gets past the parser and fails on connecting. The message
    // must then name the address, not the expected URL form.
    EXPECT_EQ(OpenMatchStore("redis://127.0.0.1:1", error), nullptr);
    EXPECT_NE(error.find("cannot reach Redis at 127.0.0.1:1"), std::string::npos) << error;
}

}  // namespace
}  // namespace vantor::matchmaking
