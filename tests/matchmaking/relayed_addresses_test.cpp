// Per-address rules of the real vantor-matchmaker, with players on several loopback addresses
// (127.0.0.N all reach this machine): the host hears a relayed client's address, one address
// cannot fill a match, and guessers from many addresses cannot lock the rightful players out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "matchmaking/enet_link.h"
#include "matchmaking/matchmaking_client.h"
#include "matchmaking/relay_transport.h"
#include "service_process.h"

namespace vantor::matchmaking {
namespace {

using testing::PumpUntil;

// Done is separate from ok so that a refusal ends the waiting just as an admission does, with the
// reason kept in why.
struct Answer {
    bool done = false, ok = false;
    std::string why;
    net::MatchInfo match;
};

// Plays several machines from one: each client picks its own loopback source address, and the
// service under test applies its limits to that address.
class PerAddressTest : public ::testing::Test {
protected:
    // Called by each test instead of SetUp, because the tests need different command-line options.
    void Start(std::vector<std::string> args = {}) {
        service_ = std::make_unique<testing::ServiceProcess>(std::move(args));
        ASSERT_TRUE(service_->running()) << "vantor-matchmaker did not start\n" << service_->log();
    }
    // A control link to the service sent from `local`.
    std::unique_ptr<EnetMatchmakingClient> From(const std::string& local) {
        // The link is bound to the given local address, which is the one the service sees as the
        // client's.
        return std::make_unique<EnetMatchmakingClient>("127.0.0.1", service_->port(), ClientOptions{},
                                                       std::make_unique<EnetLink>(local));
    }
    // Sends the request and polls this one client until its answer is in; other clients make no
    // progress meanwhile.
    Answer Create(EnetMatchmakingClient& c, const std::string& name, int size, const std::string& password = "") {
        Answer a;
        net::CreateMatchRequest req;
        req.name = name;
        req.size = size;
        req.password = password;
        c.CreateMatch(req, [&](bool ok, const std::string& why, const net::MatchInfo& m) { a = {true, ok, why, m}; });
        // A function that returns a value cannot use ASSERT. After a timeout the answer goes back
        // with ok still false, and the caller's own check stops the test.
        EXPECT_TRUE(PumpUntil([&] { return a.done; }, {[&] { c.Poll(); }}, 10000));
        return a;
    }
    Answer Join(EnetMatchmakingClient& c, uint64_t id, const std::string& password = "") {
        Answer a;
        c.JoinMatch({id, password, "", "", 0, 0},
                    [&](bool ok, const std::string& why, const net::MatchInfo& m) { a = {true, ok, why, m}; });
        EXPECT_TRUE(PumpUntil([&] { return a.done; }, {[&] { c.Poll(); }}, 10000));
        return a;
    }
    std::unique_ptr<testing::ServiceProcess> service_;
};

TEST_F(PerAddressTest, TheHostSeesARelayedClientsOwnAddress) {
    Start();
    auto hostMm = From("127.0.0.1");
    Answer created = Create(*hostMm, "Addresses", 4);
    ASSERT_TRUE(created.ok) << created.why;
    RelayHostTransport host(created.match);
    ASSERT_TRUE(host.Listen("", 0, 4));
    std::vector<net::TransportEvent> hostEvents, guestEvents;
    // The host must be attached to the relay before the guest comes, or it would not be there to
    // hear the guest announced.
    ASSERT_TRUE(PumpUntil([&] { return host.attached(); }, {[&] { host.Poll(hostEvents); }}, 10000));

    auto guestMm = From("127.0.0.6");
    Answer joined = Join(*guestMm, created.match.networkId);
    ASSERT_TRUE(joined.ok) << joined.why;
    RelayClientTransport guest(joined.match, std::make_unique<EnetLink>("127.0.0.6"));
    ASSERT_TRUE(guest.Connect(joined.match.relayAddress, joined.match.relayPort)) << guest.error();
    // Real connection numbers start at 0, so -1 means that no client has been seen yet.
    net::ConnectionId conn = -1;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // The event list keeps growing between rounds, so it is scanned from the start each
            // time.
            for (auto& e : hostEvents)
                if (e.kind == net::TransportEvent::Kind::Connected) conn = e.connection;
            return conn >= 0 && guest.connected();
        },
        {[&] {
            // Both ends are polled in turn, since neither can finish connecting while the other
            // stands still.
            host.Poll(hostEvents);
            guest.Poll(guestEvents);
        }},
        10000));
    EXPECT_EQ(host.PeerAddress(conn), "127.0.0.6");
}

TEST_F(PerAddressTest, OneAddressCannotTakeEverySeatOfAPublicMatch) {
    Start({"--max-seats-per-address", "2"});
    auto hostMm = From("127.0.0.1");
    Answer created = Create(*hostMm, "Open Field", 8);
    ASSERT_TRUE(created.ok) << created.why;
    std::vector<std::unique_ptr<EnetMatchmakingClient>> crowd;
    std::vector<std::string> answers;
    // Seven joins and the host make exactly eight, the size of the match, so a refusal here comes
    // from the limit per address and not from a full match.
    for (int i = 0; i < 7; ++i) {
        // The clients are kept in the list so that they stay connected and go on holding their
        // seats.
        crowd.push_back(From("127.0.0.7"));
        Answer a = Join(*crowd.back(), created.match.networkId);
        answers.push_back(a.ok ? "admitted" : a.why);
    }
    const std::string capped = "too many players from your address in this match";
    EXPECT_EQ(answers, (std::vector<std::string>{"admitted", "admitted", capped, capped, capped, capped, capped}));
    auto other = From("127.0.0.8");
    EXPECT_TRUE(Join(*other, created.match.networkId).ok) << "another address still gets a seat";
}

TEST_F(PerAddressTest, TheRightfulPlayerGetsInWhileTwentyAddressesGuess) {
    // Addresses are not held back on their own here: only the match's lock-out is at work.
    Start({"--match-password-lockout-failures", "5", "--password-free-failures", "1000", "--password-lockout-failures",
           "1000"});
    auto hostMm = From("127.0.0.1");
    Answer created = Create(*hostMm, "Vault", 8, "moon over harbour");
    ASSERT_TRUE(created.ok) << created.why;
    const uint64_t vault = created.match.networkId;
    std::vector<std::unique_ptr<EnetMatchmakingClient>> guessers;
    for (int a = 0; a < 20; ++a) guessers.push_back(From("127.0.0." + std::to_string(10 + a)));
    int wrong = 0, held = 0;
    // Rounds are the outer loop, so every address has guessed once before any guesses again. The
    // match locks after 5 failures, yet an address with no failure of its own still gets its first
    // try: 20 wrong in round one, 20 held back in round two.
    for (int round = 0; round < 2; ++round)
        for (size_t a = 0; a < guessers.size(); ++a) {
            Answer j = Join(*guessers[a], vault, "guess " + std::to_string(a) + " " + std::to_string(round));
            ASSERT_FALSE(j.ok);
            wrong += j.why == "wrong password";
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix and ignores whatever follows it.
            held += j.why.rfind("too many wrong passwords", 0) == 0;
        }
    EXPECT_EQ(wrong + held, 40);
    EXPECT_EQ(held, 20) << "every guesser's second attempt was held back by the locked match";

    // This address has not failed here, so the locked match still checks its password and lets it
    // in.
    auto rightful = From("127.0.0.40");
    Answer in = Join(*rightful, vault, "moon over harbour");
    EXPECT_TRUE(in.ok) << in.why;
    // Guesser 3 now has the right password and is refused all the same: its earlier failures count
    // against it before the password does.
    Answer guesser = Join(*guessers[3], vault, "moon over harbour");
    EXPECT_FALSE(guesser.ok);
    EXPECT_EQ(guesser.why.rfind("too many wrong passwords", 0), 0u) << guesser.why;
    EXPECT_NE(service_->log().find("its password attempts are refused"), std::string::npos) << service_->log();
}

}  // namespace
}  // namespace vantor::matchmaking
