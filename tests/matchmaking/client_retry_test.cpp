// The match-making client on a link that goes: a request is sent again on a new link (once the
// old one is lost), a service never reached is reported at once, and tries run out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "matchmaking/matchmaking_client.h"
#include "matchmaking/protocol.h"
#include "matchmaking/scripted_link.h"

namespace vantor::matchmaking {
namespace {

using Event = Link::Event;

// Runs EnetMatchmakingClient on a ScriptedLink, so that a test decides what arrives and when, and
// can read back what was sent. Greetings, answers and losses are pushed into link->arrivals, and
// Poll makes the client take them and run the request's callback. The callback leaves its result
// in answers, ok and info, which the tests check together with the request ids decoded from
// link->sent. The tests create the match first, then greet the link, then poll until the create
// shows up.
struct Fixture {
    ScriptedLink* link = nullptr;
    std::unique_ptr<EnetMatchmakingClient> client;
    int answers = 0;
    bool ok = false;
    std::string info;

    explicit Fixture(ClientOptions o) {
        auto l = std::make_unique<ScriptedLink>();
        // Taken before the move below, after which l no longer holds the link. The client owns it
        // from then on; this pointer just looks in.
        link = l.get();
        client = std::make_unique<EnetMatchmakingClient>("service", 7700, o, std::move(l));
    }
    void Create() {
        net::CreateMatchRequest req;
        req.name = "Hill";
        req.size = 4;
        client->CreateMatch(req, [this](bool success, const std::string& why, const net::MatchInfo&) {
            // Counted, not flagged: a request answered twice shows as 2 where the tests expect 1.
            ++answers;
            ok = success;
            info = why;
        });
    }
    void Greet() {
        // The order matters: the connection first, then the accepting HelloAnswer. Creates show up
        // in sent after both have been polled.
        link->arrivals.push_back({Event::Connected, 0, {}, 0});
        link->arrivals.push_back({Event::Received, 0, EncodeStatus(MsgType::HelloAnswer, {0, true, ""}), 0});
    }
    std::vector<uint32_t> CreatesSent() const {
        std::vector<uint32_t> ids;
        // The list of sent frames runs on across links, so a create sent again adds a second id.
        // Frames that are no create are skipped.
        for (const auto& s : link->sent)
            if (auto m = DecodeCreate(s.data)) ids.push_back(m->requestId);
        return ids;
    }
    // Polls until `done` or a generous deadline.
    template <class Done>
    bool PollUntil(Done done, double seconds = 10.0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The condition is tested before the deadline and before the first poll, so one that
        // already holds succeeds without polling.
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            client->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

TEST(MatchmakingClientRetry, ARequestWhoseLinkIsLostGoesAgainOnANewLinkAndIsAnsweredOnce) {
    Fixture f(ClientOptions{5000, 10000, 3, 10});
    f.Create();
    f.Greet();
    ASSERT_TRUE(f.PollUntil([&] { return f.CreatesSent().size() == 1; }));
    // A reason of 0 counts as a lost link. The shutdown test below puts a CloseCode in the same
    // place and gets no second try.
    f.link->arrivals.push_back({Event::Disconnected, 0, {}, 0});  // lost, not closed by the service
    f.client->Poll();
    EXPECT_EQ(f.answers, 0) << f.info;
    // A new link, greeted, and the same request on it.
    ASSERT_TRUE(f.PollUntil([&] { return f.link->open(); }));
    f.Greet();
    ASSERT_TRUE(f.PollUntil([&] { return f.CreatesSent().size() == 2; }));
    const auto ids = f.CreatesSent();
    // The second sending keeps the request's id, so an answer to it settles the one call the
    // caller made.
    EXPECT_EQ(ids[0], ids[1]);
    AnswerMsg answer{ids[1], true, "", net::MatchInfo{}};
    answer.match.networkId = 7;
    f.link->arrivals.push_back({Event::Received, 0, EncodeAnswer(MsgType::CreateAnswer, answer), 0});
    ASSERT_TRUE(f.PollUntil([&] { return f.answers > 0; }));
    EXPECT_TRUE(f.ok) << f.info;
    // Polls on after the answer to catch a second callback.
    for (int i = 0; i < 5; ++i) f.client->Poll();
    EXPECT_EQ(f.answers, 1);
}

TEST(MatchmakingClientRetry, WhenTheLinkCannotBeHadOrTriesRunOutTheRequestFailsWithWhy) {
    struct Case {
        const char* what;
        int drops;      // links lost after the request went out (each once greeted)
        int retries;
        bool neverUp;   // the service never answers the first link
        const char* why;
    } cases[] = {
        {"a service never reached is reported at once", 0, 3, true, "Couldn't connect to match maker"},
        {"tries run out", 2, 1, false, "Couldn't connect to match maker"},
    };
    for (const Case& c : cases) {
        Fixture f(ClientOptions{50, 10000, c.retries, 10});
        f.Create();
        if (!c.neverUp) {
            for (int d = 0; d < c.drops; ++d) {
                ASSERT_TRUE(f.PollUntil([&] { return f.link->open() || f.answers > 0; })) << c.what;
                // With 2 drops and 1 retry, the first loss brings a new link and the second ends
                // the request.
                if (f.answers > 0) break;
                f.Greet();
                // Creates from earlier links are still in the list, so a new one shows as growth,
                // not as a fixed count.
                const size_t before = f.CreatesSent().size();
                ASSERT_TRUE(f.PollUntil([&] { return f.CreatesSent().size() > before; })) << c.what;
                f.link->arrivals.push_back({Event::Disconnected, 0, {}, 0});
                f.client->Poll();
            }
        }
        ASSERT_TRUE(f.PollUntil([&] { return f.answers > 0; })) << c.what;
        EXPECT_FALSE(f.ok) << c.what;
        EXPECT_EQ(f.info, c.why) << c.what;
        EXPECT_EQ(f.answers, 1) << c.what;
        if (c.neverUp) {
            EXPECT_TRUE(f.CreatesSent().empty()) << c.what;
        }
    }
}

TEST(MatchmakingClientRetry, ALinkClosedByTheServiceForAReasonIsNotTriedAgain) {
    Fixture f(ClientOptions{5000, 10000, 3, 10});
    f.Create();
    f.Greet();
    ASSERT_TRUE(f.PollUntil([&] { return f.CreatesSent().size() == 1; }));
    f.link->arrivals.push_back({Event::Disconnected, 0, {}, static_cast<uint32_t>(CloseCode::Shutdown)});
    ASSERT_TRUE(f.PollUntil([&] { return f.answers > 0; }));
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.info, "service shutting down");
    // Still one create: the service's reason reached the caller instead of starting a retry.
    EXPECT_EQ(f.CreatesSent().size(), 1u);
}

}  // namespace
}  // namespace vantor::matchmaking
