// The service core driven directly: admission, listing, the relay's routing and the limits.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "matchmaking/match_service.h"

namespace vantor::matchmaking {
namespace {

// Drives MatchService without a network: the tests hand it connects, frames, disconnects and
// ticks, and FakeOutput records what it sends and which links it closes. The base fixture holds
// the service, a clock moved by hand, and helpers that encode a request, deliver it and decode the
// last frame sent to that link. A player has two links: a control link that greets and makes
// requests, and a relay link that presents the match information a create or join returned. Later
// fixtures add matches to list, password policies, a host with a guest, or a shared table.
// Time-outs show once Tick is called with the moved clock.
struct FakeOutput : ServiceOutput {
    struct Sent {
        PeerId peer;
        uint8_t channel;
        std::vector<uint8_t> bytes;
    };
    std::vector<Sent> sent;
    std::map<PeerId, CloseCode> closed;

    void Send(PeerId peer, uint8_t channel, std::vector<uint8_t> bytes) override {
        sent.push_back({peer, channel, std::move(bytes)});
    }
    // emplace keeps the first code given for a link, so a later Close with another code does not
    // change what a test sees. The last argument is not recorded.
    void Close(PeerId peer, CloseCode code, bool) override { closed.emplace(peer, code); }

    // The first byte of a frame is its message type, so empty frames are passed over before that
    // byte is read.
    std::vector<Sent> To(PeerId peer, MsgType type) const {
        std::vector<Sent> r;
        for (const auto& s : sent)
            if (s.peer == peer && !s.bytes.empty() && s.bytes[0] == static_cast<uint8_t>(type)) r.push_back(s);
        return r;
    }
    // Searches from the back and returns the newest frame to this link whatever its type, or an
    // empty one if nothing was sent. The helpers that read answers rely on the service answering
    // inside OnReceive.
    std::vector<uint8_t> Last(PeerId peer) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->peer == peer) return it->bytes;
        return {};
    }
};

class MatchServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Make({}); }

    // Starts over with a new service: the old one's matches and links are gone, and the log text
    // and recorded output are emptied. The clock and the id counters run on, so link ids are not
    // reused, and a test must connect its links after this call.
    void Make(ServiceConfig cfg) {
        cfg.relayAddress = "127.0.0.1";
        cfg.relayPort = 7700;
        logText_.str("");
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logText_);
        // Just the message, without time or level, so that tests can search for phrases and count
        // them.
        sink->set_pattern("%v");
        log_ = std::make_shared<spdlog::logger>("mm-test", sink);
        log_->set_level(spdlog::level::info);
        out_ = FakeOutput{};
        svc_ = std::make_unique<MatchService>(cfg, out_, log_);
    }

    // Returns a copy of what was logged since the last Make. A test that ticks again has to read
    // it anew.
    std::string logText() {
        log_->flush();
        return logText_.str();
    }

    // Opens a link that has not greeted. Relay links start this way too, because their first frame
    // is the attach and not a hello.
    PeerId Connect(const std::string& address = "192.0.2.1") {
        PeerId id = next_++;
        svc_->OnConnect(id, now_, address);
        return id;
    }
    PeerId Control(const std::string& address = "192.0.2.1") {
        PeerId id = Connect(address);
        svc_->OnReceive(id, 0, Encode(HelloMsg{}), now_);
        return id;
    }
    void Receive(PeerId id, const std::vector<uint8_t>& bytes, uint8_t channel = 0) {
        svc_->OnReceive(id, channel, bytes, now_);
    }

    // Answers of either kind (the request's own, or a generic error) as one shape.
    AnswerMsg AnswerOf(PeerId id, MsgType type) {
        auto last = out_.Last(id);
        if (!last.empty() && last[0] == static_cast<uint8_t>(MsgType::Error)) {
            auto e = DecodeStatus(MsgType::Error, last);
            // An error frame carries no match, so it becomes a refused answer with an empty one.
            // Tests can then compare info without knowing which kind of refusal came.
            return {e->requestId, false, e->info, {}};
        }
        auto a = DecodeAnswer(type, last);
        EXPECT_TRUE(a.has_value());
        // A missing or unreadable answer fails the expectation above but still yields a default
        // message, so the test goes on without reading an empty optional.
        return a.value_or(AnswerMsg{});
    }

    AnswerMsg Create(PeerId id, const std::string& name, int size = 8, const std::string& password = "",
                     bool advertise = true, int domain = 0) {
        // Each request takes a fresh id from rid_. The helpers do not compare it with the
        // answer's, since they read the newest frame right after sending.
        Receive(id, Encode(CreateMsg{rid_++, {name, size, advertise, password, "", "", 0, domain}}));
        return AnswerOf(id, MsgType::CreateAnswer);
    }
    AnswerMsg Join(PeerId id, uint64_t networkId, const std::string& password = "", int domain = 0) {
        Receive(id, Encode(JoinMsg{rid_++, {networkId, password, "", "", 0, domain}}));
        return AnswerOf(id, MsgType::JoinAnswer);
    }
    ListAnswerMsg List(PeerId id, net::ListMatchesRequest req) {
        Receive(id, Encode(ListMsg{rid_++, req}));
        auto last = out_.Last(id);
        // An error frame, such as the one for a rate limit, counts as a refused listing with no
        // matches, and its text is replaced by a fixed word. Tests that need the text read the
        // frame themselves.
        if (!last.empty() && last[0] == static_cast<uint8_t>(MsgType::Error)) return {0, false, "error", {}};
        auto a = DecodeListAnswer(last);
        EXPECT_TRUE(a.has_value());
        return a.value_or(ListAnswerMsg{});
    }
    std::vector<std::string> Names(PeerId id, net::ListMatchesRequest req) {
        std::vector<std::string> names;
        for (auto& m : List(id, req).matches) names.push_back(m.name);
        return names;
    }
    // Serves both sides: sent by the host it closes the match, sent by a guest it gives up that
    // guest's membership. If the last frame is no DropAnswer, the result is a default StatusMsg.
    StatusMsg Drop(PeerId id, uint64_t networkId) {
        Receive(id, Encode(DropMsg{rid_++, networkId}));
        return DecodeStatus(MsgType::DropAnswer, out_.Last(id)).value_or(StatusMsg{});
    }
    // A relay link presenting the match information; returns it with the service's verdict.
    std::pair<PeerId, StatusMsg> Attach(const net::MatchInfo& m, const std::string& address = "192.0.2.1") {
        // Each call opens a new link, so attaching twice with the same information is two links
        // claiming one node. A guest whose host is not on the relay yet gets no verdict at once;
        // the second value is then a default StatusMsg and says nothing.
        PeerId id = Connect(address);
        RelayAttachMsg a;
        a.networkId = m.networkId;
        a.nodeId = m.nodeId;
        a.token = m.accessToken;
        Receive(id, Encode(a));
        return {id, DecodeStatus(MsgType::RelayAttached, out_.Last(id)).value_or(StatusMsg{})};
    }

    // Milliseconds. Moves when a test adds to it, so requests made without a step in between
    // happen at the same instant and no allowance refills.
    int64_t now_ = 1000;
    // Starts at 1, which leaves 0 to mean no link yet; Run in PasswordGuessTest depends on that.
    PeerId next_ = 1;
    uint32_t rid_ = 1;
    // Declared before svc_ and so destroyed after it, as the service writes to this very object.
    // The same order keeps logText_ alive for the sink that writes to it.
    FakeOutput out_;
    std::ostringstream logText_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<MatchService> svc_;
};

// ---------------------------------------------------------------- create

TEST_F(MatchServiceTest, CreateAnswersWithMatchInformation) {
    PeerId host = Control();
    auto a = Create(host, "Base", 8, "", true, 3);
    ASSERT_TRUE(a.ok) << a.info;
    EXPECT_NE(a.match.networkId, 0u);
    // The host is node 1; the first guest admitted becomes node 2.
    EXPECT_EQ(a.match.nodeId, 1u);
    EXPECT_EQ(a.match.domain, 3);
    EXPECT_EQ(a.match.relayAddress, "127.0.0.1");
    EXPECT_EQ(a.match.relayPort, 7700);
    EXPECT_EQ(a.match.accessToken.size(), 32u);
    // The same name from the same host is accepted again: matches are told apart by networkId, and
    // each has its own token.
    auto b = Create(host, "Base", 8);
    EXPECT_NE(b.match.networkId, a.match.networkId);
    EXPECT_NE(b.match.accessToken, a.match.accessToken);
    EXPECT_EQ(svc_->matchCount(), 2u);
}

TEST_F(MatchServiceTest, CreateRefusesBadRequests) {
    struct Case {
        std::string name;
        int size;
        std::string reason;
    } cases[] = {
        {"", 8, "invalid match name"},
        {"two\nlines", 8, "invalid match name"},
        {"Base", 0, "invalid match size (1 to 64)"},
        {"Base", -3, "invalid match size (1 to 64)"},
        {"Base", 65, "invalid match size (1 to 64)"},
    };
    PeerId host = Control();
    // Sizes 0 and 65 lie just outside the range of 1 to 64, and a line break is refused like an
    // empty name.
    for (const auto& c : cases) {
        auto a = Create(host, c.name, c.size);
        EXPECT_FALSE(a.ok) << c.name << " " << c.size;
        EXPECT_EQ(a.info, c.reason);
    }
    EXPECT_EQ(svc_->matchCount(), 0u);
}

TEST_F(MatchServiceTest, MatchCountsAreCapped) {
    ServiceConfig cfg;
    cfg.maxMatches = 3;
    cfg.maxHostedPerPeer = 2;
    Make(cfg);
    PeerId a = Control(), b = Control();
    EXPECT_TRUE(Create(a, "a1").ok);
    EXPECT_TRUE(Create(a, "a2").ok);
    // The host's own limit of 2 stops this one, while the service still has room for a third
    // match.
    EXPECT_EQ(Create(a, "a3").info, "too many matches");
    EXPECT_TRUE(Create(b, "b1").ok);
    // Here it is the other way round: b hosts one of its two, but a1, a2 and b1 already fill the
    // service's 3.
    EXPECT_EQ(Create(b, "b2").info, "service full");
}

// ---------------------------------------------------------------- list

class MatchListTest : public MatchServiceTest {
protected:
    // The order of creation matters, since the filter cases expect names in it. Three advertised
    // matches are in domain 0, one is not advertised, and one is in domain 1. The viewer gets its
    // own link and hosts nothing.
    void SetUp() override {
        MatchServiceTest::SetUp();
        host_ = Control();
        Create(host_, "Alpha Base");
        // A password is what makes a match private; the cases without private matches leave this
        // one out.
        Create(host_, "base camp", 4, "pw");
        Create(host_, "Other");
        Create(host_, "Hidden base", 8, "", /*advertise=*/false);
        PeerId other = Control();
        Create(other, "Base far away", 8, "", true, /*domain=*/1);
        viewer_ = Control();
    }
    PeerId host_ = 0, viewer_ = 0;
};

// A filter matches a part of the name in either case, even across a space: "se ca" finds "base
// camp". The match that is not advertised contains "base" too, yet appears in none of the expected
// lists.
TEST_F(MatchListTest, FiltersByNamePrivacyAndDomain) {
    struct Case {
        std::string filter;
        bool includePrivate;
        int domain;
        std::vector<std::string> names;
    } cases[] = {
        {"", true, 0, {"Alpha Base", "base camp", "Other"}},
        {"BASE", true, 0, {"Alpha Base", "base camp"}},
        {"se ca", true, 0, {"base camp"}},
        {"base", false, 0, {"Alpha Base"}},
        {"base", true, 1, {"Base far away"}},
        {"zzz", true, 0, {}},
    };
    for (const auto& c : cases) {
        net::ListMatchesRequest req;
        // The largest page the service accepts, so that no case is cut short by paging.
        req.pageSize = 50;
        req.nameFilter = c.filter;
        req.includePrivate = c.includePrivate;
        req.requestDomain = c.domain;
        EXPECT_EQ(Names(viewer_, req), c.names) << "filter '" << c.filter << "'";
    }
}

TEST_F(MatchListTest, SummariesCarrySizesAndPrivacy) {
    net::ListMatchesRequest req;
    req.nameFilter = "base camp";
    auto l = List(viewer_, req);
    ASSERT_EQ(l.matches.size(), 1u);
    // The host counts from the moment of creation, although it has no link on the relay here.
    EXPECT_EQ(l.matches[0].currentSize, 1);
    EXPECT_EQ(l.matches[0].maxSize, 4);
    EXPECT_TRUE(l.matches[0].isPrivate);
}

TEST_F(MatchServiceTest, PagesCoverEveryMatchOnce) {
    PeerId a = Control(), b = Control();
    std::vector<std::string> all;
    for (int i = 0; i < 7; ++i) {
        std::string name = "room " + std::to_string(i);
        // Two hosts take turns, so pages that went through the matches host by host would not give
        // the order of creation expected below.
        Create(i % 2 ? a : b, name);
        all.push_back(name);
    }
    PeerId viewer = Control();
    std::vector<std::string> seen;
    std::vector<size_t> sizes;
    // Seven matches at 3 to a page give 3, 3 and 1. The fourth page lies past the end and gives no
    // names.
    for (int page = 0; page < 4; ++page) {
        net::ListMatchesRequest req;
        req.page = page;
        req.pageSize = 3;
        auto names = Names(viewer, req);
        sizes.push_back(names.size());
        seen.insert(seen.end(), names.begin(), names.end());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1, 0}));
    EXPECT_EQ(seen, all);
}

TEST_F(MatchServiceTest, ListRefusesPagesOutOfBounds) {
    PeerId viewer = Control();
    struct Case {
        int page, pageSize;
        bool ok;
    } cases[] = {{0, 0, false}, {0, 51, false}, {0, -1, false}, {-1, 10, false}, {0, 50, true}, {0, 1, true}};
    // A page holds 1 to 50 matches and page numbers start at 0. The cases sit on both sides of
    // these limits: 50 and 1 pass, 51 and 0 do not.
    for (const auto& c : cases) {
        net::ListMatchesRequest req;
        req.page = c.page;
        req.pageSize = c.pageSize;
        EXPECT_EQ(List(viewer, req).ok, c.ok) << c.page << "/" << c.pageSize;
    }
}

// ---------------------------------------------------------------- join

TEST_F(MatchServiceTest, JoinRefusalsSayWhy) {
    PeerId host = Control();
    auto priv = Create(host, "Private", 8, "s3cret");
    // With one place, the host alone fills the match.
    auto full = Create(host, "Full", 1);
    auto closed = Create(host, "Closed");
    // The id of a closed match is remembered for a while, so a late join hears "match closed",
    // while an id that was never given out is "unknown match".
    ASSERT_TRUE(Drop(host, closed.match.networkId).ok);
    PeerId guest = Control();
    struct Case {
        uint64_t id;
        std::string password;
        std::string reason;
    } cases[] = {
        {priv.match.networkId, "wrong", "wrong password"},
        {priv.match.networkId, "", "wrong password"},
        {full.match.networkId, "", "match full"},
        {closed.match.networkId, "", "match closed"},
        {12345, "", "unknown match"},
    };
    for (const auto& c : cases) {
        auto a = Join(guest, c.id, c.password);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.info, c.reason);
    }
    // Two wrong passwords for this match came just before, at the same instant. Under the
    // service's own limits that is not enough to hold the right one back.
    auto ok = Join(guest, priv.match.networkId, "s3cret");
    EXPECT_TRUE(ok.ok) << ok.info;
    EXPECT_EQ(ok.match.networkId, priv.match.networkId);
    // The refused joins before this one used up no node number.
    EXPECT_EQ(ok.match.nodeId, 2u);
    // Each member has its own token, so a guest cannot attach with the host's.
    EXPECT_NE(ok.match.accessToken, priv.match.accessToken);
}

TEST_F(MatchServiceTest, CurrentSizeFollowsMembersOnTheRelay) {
    PeerId host = Control();
    // Three places: the host's and two for guests.
    auto m = Create(host, "Room", 3);
    ASSERT_TRUE(Attach(m.match).second.ok);
    uint64_t id = m.match.networkId;
    auto size = [&] {
        // -1 stands for a match that is no longer listed, so that it cannot be mistaken for a
        // size.
        auto l = List(host, {});
        return l.matches.empty() ? -1 : l.matches[0].currentSize;
    };
    PeerId g1 = Control(), g2 = Control(), g3 = Control(), g4 = Control();
    // Three joins are admitted though two places are free, because a place is taken on reaching
    // the relay.
    auto j1 = Join(g1, id), j2 = Join(g2, id), j3 = Join(g3, id);
    ASSERT_TRUE(j1.ok && j2.ok && j3.ok);
    EXPECT_EQ(size(), 1);  // admitted joins take no place until they reach the relay
    PeerId link1 = Attach(j1.match).first;
    EXPECT_TRUE(Attach(j2.match).second.ok);
    EXPECT_EQ(size(), 3);
    EXPECT_EQ(Join(g4, id).info, "match full");
    EXPECT_EQ(Attach(j3.match).second.info, "match full");  // the last one lost the race
    // The refusal at the relay also ended g3's admission, so there is nothing left to drop.
    EXPECT_EQ(Drop(g3, id).info, "not in that match");
    svc_->OnDisconnect(link1, now_);
    EXPECT_EQ(size(), 2);
    EXPECT_TRUE(Join(g4, id).ok);
    svc_->OnDisconnect(g4, now_);  // never reached the relay: nothing to free
    EXPECT_EQ(size(), 2);
    // The loss of link1 ended g1's membership, although its control link is still open.
    EXPECT_EQ(Drop(g1, id).info, "not in that match");
}

TEST_F(MatchServiceTest, LogsOneLinePerEventAndNeverThePassword) {
    PeerId host = Control();
    // Both passwords tried contain the word "password", so either of them in the log would upset
    // the count against "wrong password" below as well as the two searches at the end.
    auto m = Create(host, "Vault", 4, "hunter2-password");
    PeerId guest = Control();
    Join(guest, m.match.networkId, "not-it-password");
    Join(guest, m.match.networkId, "hunter2-password");
    // The guest leaves before the host closes, which gives one "match left" and one "match closed"
    // line to count.
    Drop(guest, m.match.networkId);
    Drop(host, m.match.networkId);
    std::string text = logText();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("match created"), 1u) << text;
    EXPECT_EQ(count("match joined"), 1u);
    EXPECT_EQ(count("match left"), 1u);
    EXPECT_EQ(count("match closed"), 1u);
    EXPECT_EQ(count("password"), count("wrong password"));  // only the refusal's reason
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("not-it"), std::string::npos);
}

// ---------------------------------------------------------------- wrong passwords

class PasswordGuessTest : public MatchServiceTest {
protected:
    // Leaves the two policies as the limits that matter: wrong passwords also count as refusals of
    // the link, and the hosts here never reach the relay, so both of those limits are raised out
    // of the way. A policy lists the free failures, the first wait in ms, the failure that locks,
    // the length of the lock and the quiet time after which failures are forgotten.
    void Setup(AttemptPolicy perAddress, AttemptPolicy perMatch) {
        ServiceConfig cfg;
        cfg.passwordPerAddress = perAddress;
        cfg.passwordPerMatch = perMatch;
        cfg.maxRefusedRequests = 1000;
        cfg.attachTimeoutMs = 1000000;
        Make(cfg);
        PeerId host = Control("198.51.100.1");
        vault_ = Create(host, "Vault", 8, "right").match.networkId;
        other_ = Create(host, "Other vault", 8, "other").match.networkId;
    }
    struct Step {
        int64_t advanceMs;
        std::string address;
        uint64_t* match;
        std::string password;
        std::string answer;  // "" for admitted
    };
    // Plays the steps in order, moving the clock before each one. An address gets one control link
    // at its first step and keeps it, so its later attempts come over the same link.
    void Run(const std::vector<Step>& steps) {
        std::map<std::string, PeerId> links;
        int i = 0;
        for (const auto& s : steps) {
            now_ += s.advanceMs;
            auto& link = links[s.address];
            // The map creates a missing entry as 0, which no real link has.
            if (!link) link = Control(s.address);
            auto a = Join(link, *s.match, s.password);
            EXPECT_EQ(a.ok ? std::string() : a.info, s.answer) << "step " << i;
            // Leaves again at once, so that a later step with the right password is a new join and
            // takes up no lasting place.
            if (a.ok) Drop(link, *s.match);
            ++i;
        }
    }
    // A thousand free failures, more than a test here makes, so a policy set to this never holds
    // anything back.
    static constexpr AttemptPolicy kLoose{1000, 1, 1000, 1, 1000};
    uint64_t vault_ = 0, other_ = 0;
};

TEST_F(PasswordGuessTest, AnAddressIsSlowedThenLockedOut) {
    Setup({2, 1000, 4, 60000, 600000}, kLoose);
    const std::string a = "203.0.113.7", b = "203.0.113.8";
    // The times in order: two free failures at 0, the third at 1 s after a wait of 1 s, the fourth
    // at 3 s after 2 s. That one locks for 60 s, so 5 s later 55 remain. The right password is
    // refused unread during a wait. It does not clear the record when it is let in at the end
    // either: the next failure brings a wait at once.
    Run({
        {0, a, &vault_, "guess1", "wrong password"},
        {0, a, &vault_, "guess2", "wrong password"},
        {0, a, &vault_, "right", "too many wrong passwords, try again in 1 s"},  // not even looked at
        {0, a, &other_, "other", "too many wrong passwords, try again in 1 s"},  // every match
        {0, b, &vault_, "right", ""},                                            // other addresses are not held up
        {1000, a, &vault_, "guess3", "wrong password"},
        {0, a, &vault_, "guess4", "too many wrong passwords, try again in 2 s"},
        {2000, a, &vault_, "guess4", "wrong password"},  // the fourth: locked out
        {5000, a, &vault_, "right", "too many wrong passwords, try again in 55 s"},
        {55000, a, &vault_, "right", ""},
        {0, a, &vault_, "guess5", "wrong password"},
        {0, a, &vault_, "right", "too many wrong passwords, try again in 2 s"},  // still slowed after it
    });
}

TEST_F(PasswordGuessTest, AMatchUnderAttackHoldsBackOnlyAddressesThatFailed) {
    // Addresses are never slowed on their own here, and remember their failures for 10 min.
    Setup({1000, 1, 1000, 1, 600000}, {1, 500, 3, 30000, 600000});
    // The match's third failure, at 1.5 s, locks it for 30 s. An address that has failed before
    // must wait that out even with the right password, while one without a failure is looked at as
    // usual. The last step comes 30 s later, when the lock is over.
    Run({
        {0, "203.0.113.1", &vault_, "g1", "wrong password"},
        {500, "203.0.113.2", &vault_, "g2", "wrong password"},
        {1000, "203.0.113.3", &vault_, "g3", "wrong password"},  // the third for this match: locked
        {0, "203.0.113.1", &vault_, "g4", "too many wrong passwords, try again in 30 s"},
        {0, "203.0.113.2", &vault_, "right", "too many wrong passwords, try again in 30 s"},  // a guesser
        {0, "203.0.113.4", &vault_, "right", ""},                // a clean record is let in
        {0, "203.0.113.5", &vault_, "g5", "wrong password"},     // and has its attempt looked at
        {0, "203.0.113.5", &vault_, "right", "too many wrong passwords, try again in 30 s"},  // not clean now
        {0, "203.0.113.1", &other_, "other", ""},                // other matches take joins
        {30000, "203.0.113.2", &vault_, "right", ""},
    });
    // The four looked at are g1, g2, g3 and g5. The three held back are g4 and the two right
    // passwords that came too early, and they are counted apart.
    EXPECT_EQ(svc_->stats().wrongPasswords, 4u);
    EXPECT_EQ(svc_->stats().passwordAttemptsRefused, 3u);
}

TEST_F(PasswordGuessTest, TwentyAddressesGuessingDoNotLockTheRightfulPlayersOut) {
    Make({});  // the service's own limits
    PeerId host = Control("198.51.100.1");
    uint64_t vault = Create(host, "Vault", 8, "right").match.networkId;
    std::vector<PeerId> guessers;
    for (int a = 0; a < 20; ++a) guessers.push_back(Control("203.0.113." + std::to_string(10 + a)));
    int refused = 0;
    // Twenty addresses guess once a second for 16 s, 320 attempts in all, against one match.
    for (int round = 0; round < 16; ++round) {
        now_ += 1000;
        for (size_t a = 0; a < guessers.size(); ++a) {
            auto j = Join(guessers[a], vault, "guess-" + std::to_string(a) + "-" + std::to_string(round));
            EXPECT_FALSE(j.ok);
            // rfind from position 0 asks whether the text starts with the phrase; the seconds
            // after it vary.
            refused += j.info.rfind("too many wrong passwords", 0) == 0 ? 1 : 0;
        }
    }
    // Written to the test report as figures to read; the expectations below set just the loose
    // bounds.
    RecordProperty("wrongPasswordsLookedAt", static_cast<int>(svc_->stats().wrongPasswords));
    RecordProperty("guessesHeldBack", refused);
    EXPECT_GT(refused, 0) << "the gates held the guessers back";
    EXPECT_LT(svc_->stats().wrongPasswords, 20u * 16u);
    // These addresses have no failure on record, so the match's own lock does not hold them back.
    for (const char* rightful : {"192.0.2.50", "192.0.2.51", "192.0.2.52"}) {
        auto j = Join(Control(rightful), vault, "right");
        EXPECT_TRUE(j.ok) << rightful << ": " << j.info;
    }
    EXPECT_EQ(Join(guessers[0], vault, "right").info.rfind("too many wrong passwords", 0), 0u);
}

TEST_F(PasswordGuessTest, GuessesCountAsRefusalsOfTheLink) {
    ServiceConfig cfg;
    cfg.maxRefusedRequests = 5;
    Make(cfg);
    auto m = Create(Control(), "Vault", 8, "right");
    PeerId guesser = Control("203.0.113.9");
    // Six refused joins against a limit of 5. Guesses held back unread count like those looked at,
    // so waiting out a lock on an open link does not avoid this limit.
    for (int i = 0; i < 6; ++i) Join(guesser, m.match.networkId, "guess" + std::to_string(i));
    EXPECT_EQ(out_.closed.at(guesser), CloseCode::Overloaded);
}

TEST_F(PasswordGuessTest, RepeatedFailuresAreLoggedOncePerInterval) {
    Setup({1000, 1, 20, 60000, 600000}, kLoose);
    auto count = [&](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    PeerId a = Control("203.0.113.1"), b = Control("203.0.113.2");
    // b makes the guesses at i = 0, 3, ... 30, and a makes the other 21. The 20th of a's comes at
    // i = 29 and locks it, so its last, at i = 31, is refused unread.
    for (int i = 0; i < 32; ++i) {
        now_ += 10;
        Join(i % 3 ? a : b, vault_, "secret-guess-" + std::to_string(i));
    }
    std::string text = logText();
    EXPECT_EQ(count(text, "from=203.0.113.2: wrong password"), 1u) << text;  // the first
    EXPECT_EQ(count(text, "wrong passwords from 203.0.113.1"), 1u);            // its lock-out, once
    // This phrase is also part of the lock-out line, so 2 means that those two lines are the whole
    // output for 32 attempts.
    EXPECT_EQ(count(text, "wrong password"), 2u);
    // The summary comes with the tick after the interval. Of 20 + 11 = 31 wrong passwords the
    // first had its own line, which leaves the 30 it reports.
    now_ += 60000;
    svc_->Tick(now_);
    text = logText();
    // b: 11 wrong (the first logged alone); a: 20 wrong, then locked out for its last attempt.
    EXPECT_NE(text.find("join refused id=" + std::to_string(vault_) +
                        ": 30 wrong passwords and 1 attempts refused while slowed or locked out in the last 60 s "
                        "(addresses: 2)"),
              std::string::npos)
        << text;
    now_ += 60000;
    svc_->Tick(now_);
    // The two are the first refusal and the summary, both from before this tick.
    EXPECT_EQ(count(logText(), "join refused"), 2u);  // nothing new: no line
    EXPECT_EQ(logText().find("secret-guess"), std::string::npos);
}

TEST_F(MatchServiceTest, LinkFailuresAreLoggedOncePerInterval) {
    auto m = Create(Control(), "Room", 4);
    net::MatchInfo forged = m.match;
    // As long as a real token, so it is refused for its value and not for its length.
    forged.accessToken = std::string(32, 'f');
    for (int i = 0; i < 50; ++i) Attach(forged, "203.0.113.20");
    for (int i = 0; i < 5; ++i) Receive(Connect("203.0.113.21"), {0xEE});
    std::string text = logText();
    // Holds text by reference, so the counts further down search the log as read again after the
    // tick.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("relay refused link"), 1u) << text;
    EXPECT_EQ(count("protocol error"), 1u);
    now_ += 60000;
    svc_->Tick(now_);
    text = logText();
    // One line at the time plus 49 in the summary make up the 50 attempts. The five dropped links
    // are counted apart, as 1 and 4.
    EXPECT_EQ(count("49 more like this in the last 60 s, the last: relay refused link"), 1u) << text;
    EXPECT_EQ(count("4 more like this in the last 60 s, the last: dropping link"), 1u);
}

// ---------------------------------------------------------------- squatting

TEST_F(MatchServiceTest, AHostThatStopsRenewingLosesItsMatchOneThatNeverDidKeepsIt) {
    ServiceConfig cfg;
    cfg.renewTimeoutMs = 3000;
    Make(cfg);
    PeerId renewing = Control("192.0.2.1"), silent = Control("192.0.2.2"), other = Control("192.0.2.3");
    auto a = Create(renewing, "renewed");
    auto b = Create(silent, "old client");
    ASSERT_TRUE(a.ok && b.ok);
    // The relay links keep both matches past the attach time-out.
    ASSERT_TRUE(Attach(a.match).second.ok);
    ASSERT_TRUE(Attach(b.match).second.ok);
    auto renew = [&](PeerId who, uint64_t id) {
        // A renewal has the same content as a drop, a request id and a match id, so it borrows
        // that struct.
        Receive(who, EncodeRenew(DropMsg{rid_++, id}));
        return DecodeStatus(MsgType::RenewAnswer, out_.Last(who)).value_or(StatusMsg{});
    };
    // The first renewal puts a match under the time-out. The silent host never sends one, and its
    // match is judged by its relay link alone.
    EXPECT_TRUE(renew(renewing, a.match.networkId).ok);
    StatusMsg stranger = renew(other, a.match.networkId);
    EXPECT_FALSE(stranger.ok);
    EXPECT_EQ(stranger.info, "not your match");
    // Eight seconds pass against a limit of 3, because each renewal starts the time anew.
    for (int i = 0; i < 4; ++i) {  // renewed within its time-out: stays
        now_ += 2000;
        EXPECT_TRUE(renew(renewing, a.match.networkId).ok);
        svc_->Tick(now_);
    }
    EXPECT_EQ(svc_->matchCount(), 2u);
    // One millisecond past the limit since the last renewal. The match closes although its host's
    // relay link is still there.
    now_ += 3001;
    svc_->Tick(now_);
    EXPECT_EQ(Names(other, {}), (std::vector<std::string>{"old client"}));
    // One before the loop and four in it; the stranger's refused attempt is not counted.
    EXPECT_EQ(svc_->stats().renewals, 5u);
    EXPECT_EQ(svc_->stats().renewalsMissed, 1u);
    EXPECT_NE(logText().find("reason=host stopped renewing"), std::string::npos) << logText();
}

TEST_F(MatchServiceTest, PendingJoinsExpireFastAndAreCappedPerAddress) {
    ServiceConfig cfg;
    cfg.pendingJoinTimeoutMs = 2000;
    cfg.maxPendingJoinsPerAddress = 2;
    Make(cfg);
    auto m = Create(Control("198.51.100.1"), "Room", 4);
    // The host has to be on the relay first, or the guests' attaches below would wait instead of
    // being answered.
    Attach(m.match, "198.51.100.1");
    uint64_t id = m.match.networkId;
    const std::string squatter = "203.0.113.5";
    PeerId s1 = Control(squatter), s2 = Control(squatter), s3 = Control(squatter);
    auto j1 = Join(s1, id);
    auto j2 = Join(s2, id);
    EXPECT_TRUE(j1.ok && j2.ok);
    // The cap counts joins admitted but not yet on the relay, so s1 and s2 use up both.
    EXPECT_EQ(Join(s3, id).info, "too many joins waiting for the relay from your address");
    EXPECT_TRUE(Join(Control("203.0.113.6"), id).ok);  // others still get in
    EXPECT_TRUE(Attach(j1.match, squatter).second.ok);  // reaching the relay frees the slot
    EXPECT_TRUE(Join(s3, id).ok);
    // Just past the time-out: s2, s3 and the guest from the other address lose their admissions.
    // s1 reached the relay and is not touched.
    now_ += 2001;
    svc_->Tick(now_);
    EXPECT_EQ(Attach(j2.match, squatter).second.info, "not admitted to this match");
    EXPECT_EQ(Drop(s2, id).info, "not in that match");
    EXPECT_TRUE(Join(s2, id).ok);  // the expired ones freed their slots
    // The host and s1. Joins that expired or still wait are not in the size.
    EXPECT_EQ(List(s1, {}).matches.at(0).currentSize, 2);
}

TEST_F(MatchServiceTest, MatchesAreCappedPerAddress) {
    ServiceConfig cfg;
    cfg.maxHostedPerPeer = 2;
    cfg.maxHostedPerAddress = 3;
    Make(cfg);
    const std::string home = "203.0.113.10";
    PeerId a = Control(home), b = Control(home);
    auto a1 = Create(a, "a1");
    EXPECT_TRUE(a1.ok && Create(a, "a2").ok && Create(b, "b1").ok);
    // a1, a2 and b1 make three from this address. b itself hosts one of its two, so the limit on
    // the address is what stops it.
    EXPECT_EQ(Create(b, "b2").info, "too many matches from your address");
    EXPECT_TRUE(Create(Control("203.0.113.11"), "elsewhere").ok);
    // A match kept by its relay link still counts once its control link is gone.
    Attach(a1.match, home);
    // Afterwards the address holds a1 and b1. That leaves room for b2 as the third, and a new link
    // from there is refused again.
    svc_->OnDisconnect(a, now_);  // a2 closes, a1 stays
    EXPECT_TRUE(Create(b, "b2").ok);
    EXPECT_EQ(Create(Control(home), "c1").info, "too many matches from your address");
}

TEST_F(MatchServiceTest, SeatsOfAMatchAreCappedPerAddress) {
    ServiceConfig cfg;
    cfg.maxSeatsPerAddress = 2;
    Make(cfg);
    const std::string home = "198.51.100.1", crowd = "203.0.113.20";
    auto m = Create(Control(home), "Public", 8);
    // A second match by another host, to show that seats taken in one do not count in the other.
    auto second = Create(Control(home), "Second", 8);
    ASSERT_TRUE(Attach(m.match, home).second.ok);
    ASSERT_TRUE(Attach(second.match, home).second.ok);
    const uint64_t id = m.match.networkId;
    const std::string full = "too many players from your address in this match";
    auto c1 = Join(Control(crowd), id);
    auto c2 = Join(Control(crowd), id);
    ASSERT_TRUE(c1.ok && c2.ok);
    EXPECT_EQ(Join(Control(crowd), id).info, full) << "admitted joins hold their seats";
    auto [c1Link, c1Verdict] = Attach(c1.match, crowd);
    ASSERT_TRUE(c1Verdict.ok);
    EXPECT_EQ(Join(Control(crowd), id).info, full) << "so do players on the relay";
    EXPECT_TRUE(Join(Control(crowd), second.match.networkId).ok) << "the cap is per match";
    EXPECT_TRUE(Join(Control("203.0.113.21"), id).ok) << "other addresses still get in";
    auto h1 = Join(Control(home), id);
    auto h2 = Join(Control(home), id);
    EXPECT_TRUE(h1.ok && h2.ok) << "the host's own place is not one of its address's seats";

    // The relay link takes the seat: a join admitted elsewhere cannot bring a third link of `crowd`.
    auto sneaky = Join(Control("203.0.113.22"), id);
    ASSERT_TRUE(sneaky.ok);
    ASSERT_TRUE(Attach(c2.match, crowd).second.ok);
    auto [link, verdict] = Attach(sneaky.match, crowd);
    EXPECT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.info, full);
    // A refused attach gets its answer and then loses its link; it is not left open for another
    // try.
    EXPECT_EQ(out_.closed.at(link), CloseCode::Refused);

    // A seat given up is free again.
    svc_->OnDisconnect(c1Link, now_);
    // With c1 gone the address holds just c2's seat, so this join takes the second and the next
    // one is over the cap.
    EXPECT_TRUE(Join(Control(crowd), id).ok);
    EXPECT_EQ(Join(Control(crowd), id).info, full);
}

// ---------------------------------------------------------------- relay

class RelayRoutingTest : public MatchServiceTest {
protected:
    // Leaves the host and one admitted guest off the relay, so each test decides in which order
    // they attach. The base call comes first, as it builds the service the links belong to; a test
    // may call this again to start afresh.
    void SetUp() override {
        MatchServiceTest::SetUp();
        hostCtl_ = Control();
        host_ = Create(hostCtl_, "Relay", 4, "pw").match;
        guestCtl_ = Control();
        guest_ = Join(guestCtl_, host_.networkId, "pw").match;
    }
    net::MatchInfo host_, guest_;
    PeerId hostCtl_ = 0, guestCtl_ = 0;
};

TEST_F(RelayRoutingTest, AClientBeforeItsHostWaitsAndGetsInWhenTheHostArrives) {
    PeerId early = Connect("192.0.2.1");
    RelayAttachMsg a;
    a.networkId = guest_.networkId;
    a.nodeId = guest_.nodeId;
    a.token = guest_.accessToken;
    // No answer comes yet: a client that attaches before its host is kept waiting, not refused.
    Receive(early, Encode(a));
    const std::vector<uint8_t> hello = {1, 2};
    EXPECT_TRUE(out_.To(early, MsgType::RelayAttached).empty()) << "answered before the host came";
    // A waiting link already holds its node, so a second one with the same information is turned
    // away as if the first were through.
    EXPECT_EQ(Attach(guest_).second.info, "already connected");
    Receive(early, EncodeRelayData(hello));  // dropped, not fatal
    EXPECT_FALSE(out_.closed.count(early));

    // The host's arrival settles both sides: the host gets its own verdict, the waiting client its
    // late one, and the host is told once that the client joined.
    PeerId hostLink = Attach(host_).first;
    auto hostAnswers = out_.To(hostLink, MsgType::RelayAttached);
    ASSERT_EQ(hostAnswers.size(), 1u);
    auto hostOk = DecodeStatus(MsgType::RelayAttached, hostAnswers[0].bytes);
    ASSERT_TRUE(hostOk && hostOk->ok);
    auto answer = DecodeStatus(MsgType::RelayAttached, out_.Last(early));
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->info : "no answer");
    EXPECT_EQ(out_.To(hostLink, MsgType::RelayPeerJoined).size(), 1u);
    // Emptied so that the one frame left below has to be the forwarded one.
    out_.sent.clear();
    Receive(early, EncodeRelayData(hello));
    ASSERT_EQ(out_.sent.size(), 1u);
    EXPECT_EQ(out_.sent[0].peer, hostLink);
}

TEST_F(RelayRoutingTest, AWaitingClientIsToldWhenTheHostNeverComes) {
    PeerId early = Connect("192.0.2.1");
    RelayAttachMsg a;
    a.networkId = guest_.networkId;
    a.nodeId = guest_.nodeId;
    a.token = guest_.accessToken;
    Receive(early, Encode(a));
    // One millisecond past the time a join may wait, with no host on the relay.
    now_ += svc_->config().pendingJoinTimeoutMs + 1;
    svc_->Tick(now_);
    auto answer = DecodeStatus(MsgType::RelayAttached, out_.Last(early));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->info, "match host did not reach the relay in time");
    // The reason is sent as an answer before the close, so the client learns more than a bare
    // time-out.
    EXPECT_EQ(out_.closed.at(early), CloseCode::Timeout);
}

TEST_F(RelayRoutingTest, OnlyAdmittedLinksGetIn) {
    auto [hostLink, hostOk] = Attach(host_);
    ASSERT_TRUE(hostOk.ok) << hostOk.info;

    net::MatchInfo forged = guest_;
    // Changes one character, whatever it was: an 'a' becomes 'b', anything else becomes 'a'.
    forged.accessToken[0] = forged.accessToken[0] == 'a' ? 'b' : 'a';
    auto bad = Attach(forged);
    EXPECT_FALSE(bad.second.ok);
    EXPECT_EQ(out_.closed.at(bad.first), CloseCode::Refused);

    net::MatchInfo otherNode = guest_;
    // The token is right but belongs to another node; the two must go together.
    otherNode.nodeId = 9;
    EXPECT_FALSE(Attach(otherNode).second.ok);

    // The failed attempts in the guest's name did not use up its admission.
    auto [guestLink, guestOk] = Attach(guest_);
    EXPECT_TRUE(guestOk.ok) << guestOk.info;
    EXPECT_EQ(Attach(guest_).second.info, "already connected");
    auto joined = out_.To(hostLink, MsgType::RelayPeerJoined);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].bytes, EncodeRelayNode(MsgType::RelayPeerJoined, guest_.nodeId));
    (void)guestLink;
}

TEST_F(RelayRoutingTest, TheHostHearsEachClientsAddressJustBeforeTheClient) {
    // The host on the relay first, or the client waiting for it: the address of the client's
    // relay link (where it plays from) comes first, the join right after it.
    for (bool hostFirst : {true, false}) {
        // Each round starts with a new service and empty output, so frames from the first round
        // cannot be counted in the second.
        SetUp();
        PeerId hostLink = 0, guestLink = 0;
        if (hostFirst) hostLink = Attach(host_).first;
        // Differs from the address of the guest's control link, which shows that the one reported
        // is the relay link's.
        guestLink = Attach(guest_, "203.0.113.77").first;
        if (!hostFirst) hostLink = Attach(host_).first;
        std::vector<std::vector<uint8_t>> toHost;
        // Collects what the host received apart from the verdict on its own attach, in the order
        // sent.
        for (const auto& sent : out_.sent)
            if (sent.peer == hostLink && sent.bytes[0] != static_cast<uint8_t>(MsgType::RelayAttached))
                toHost.push_back(sent.bytes);
        ASSERT_EQ(toHost.size(), 2u) << hostFirst;
        auto address = DecodeHostFrame(toHost[0]);
        ASSERT_TRUE(address) << hostFirst;
        EXPECT_EQ(address->type, MsgType::RelayPeerAddress);
        EXPECT_EQ(address->node, guest_.nodeId);
        EXPECT_EQ(address->address, "203.0.113.77");
        EXPECT_EQ(toHost[1], EncodeRelayNode(MsgType::RelayPeerJoined, guest_.nodeId));
        EXPECT_FALSE(out_.closed.count(guestLink));
    }
}

TEST_F(RelayRoutingTest, AHostSayingAnAddressFrameIsDropped) {
    PeerId hostLink = Attach(host_).first;
    Receive(hostLink, EncodeRelayPeerAddress(guest_.nodeId, "10.0.0.1"));
    // The service alone may send this frame. Coming from a host it is a breach of the protocol and
    // costs the link, and so the match.
    EXPECT_EQ(out_.closed.at(hostLink), CloseCode::ProtocolError);
}

TEST_F(RelayRoutingTest, ForwardsBothChannelsBetweenHostAndClient) {
    PeerId hostLink = Attach(host_).first;
    PeerId guestLink = Attach(guest_).first;
    std::vector<uint8_t> hello = {1, 2, 3};
    // Towards the host the service adds the guest's node, since one link carries the frames of
    // several clients. Towards the client it takes the node off again. The channel stays the same
    // both ways.
    for (uint8_t ch : {0, 1}) {
        out_.sent.clear();
        Receive(guestLink, EncodeRelayData(hello), ch);
        ASSERT_EQ(out_.sent.size(), 1u);
        EXPECT_EQ(out_.sent[0].peer, hostLink);
        EXPECT_EQ(out_.sent[0].channel, ch);
        EXPECT_EQ(out_.sent[0].bytes, EncodeRelayDataFor(guest_.nodeId, hello));

        out_.sent.clear();
        Receive(hostLink, EncodeRelayDataFor(guest_.nodeId, hello), ch);
        ASSERT_EQ(out_.sent.size(), 1u);
        EXPECT_EQ(out_.sent[0].peer, guestLink);
        EXPECT_EQ(out_.sent[0].channel, ch);
        EXPECT_EQ(out_.sent[0].bytes, EncodeRelayData(hello));
    }
    out_.sent.clear();
    // A frame for a node nobody holds is dropped and counted, and nothing is sent back.
    Receive(hostLink, EncodeRelayDataFor(77, hello));  // nobody there
    EXPECT_TRUE(out_.sent.empty());
    EXPECT_EQ(svc_->stats().relayDropped, 1u);
}

TEST_F(RelayRoutingTest, HostKickRemovesTheClient) {
    PeerId hostLink = Attach(host_).first;
    PeerId guestLink = Attach(guest_).first;
    Receive(hostLink, EncodeRelayNode(MsgType::RelayKick, guest_.nodeId));
    EXPECT_EQ(out_.closed.at(guestLink), CloseCode::Kicked);
    // The kicked client's place is free at once, before its link reports the disconnect.
    EXPECT_EQ(List(guestCtl_, {}).matches.at(0).currentSize, 1);
    out_.sent.clear();
    Receive(guestLink, EncodeRelayData(std::vector<uint8_t>{1}));  // a kicked link is no longer heard
    EXPECT_TRUE(out_.sent.empty());
}

TEST_F(RelayRoutingTest, ClientLeavingTellsTheHost) {
    PeerId hostLink = Attach(host_).first;
    PeerId guestLink = Attach(guest_).first;
    svc_->OnDisconnect(guestLink, now_);
    auto left = out_.To(hostLink, MsgType::RelayPeerLeft);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(List(guestCtl_, {}).matches.at(0).currentSize, 1);
}

TEST_F(RelayRoutingTest, HostLeavingClosesTheMatch) {
    PeerId hostLink = Attach(host_).first;
    PeerId guestLink = Attach(guest_).first;
    // The host's relay link carries the match. When it goes, the guests are cut off and the
    // listing is cleared, and a join, even with the right password, hears that the match is
    // closed.
    svc_->OnDisconnect(hostLink, now_);
    EXPECT_EQ(out_.closed.at(guestLink), CloseCode::MatchClosed);
    EXPECT_TRUE(List(guestCtl_, {}).matches.empty());
    EXPECT_EQ(Join(Control(), host_.networkId, "pw").info, "match closed");
    EXPECT_EQ(svc_->matchCount(), 0u);
}

TEST_F(RelayRoutingTest, HostDropClosesTheMatchAndItsLinks) {
    PeerId hostLink = Attach(host_).first;
    PeerId guestLink = Attach(guest_).first;
    EXPECT_TRUE(Drop(hostCtl_, host_.networkId).ok);
    EXPECT_EQ(out_.closed.at(guestLink), CloseCode::MatchClosed);
    EXPECT_EQ(out_.closed.at(hostLink), CloseCode::MatchClosed);
    EXPECT_EQ(svc_->matchCount(), 0u);
    // The closed links' own disconnects change nothing more.
    svc_->OnDisconnect(guestLink, now_);
    svc_->OnDisconnect(hostLink, now_);
    // The control links of host and guest are left. A match that closes takes its relay links with
    // it but not those.
    EXPECT_EQ(svc_->peerCount(), 2u);
}

TEST_F(RelayRoutingTest, HostControlLinkMayGoOnceOnTheRelay) {
    Attach(host_);
    // The relay link now keeps the match. Without one, the match would close together with this
    // link, as a2 does in the test of matches per address.
    svc_->OnDisconnect(hostCtl_, now_);
    EXPECT_EQ(svc_->matchCount(), 1u);
}

TEST_F(RelayRoutingTest, MembersThatNeverReachTheRelayTimeOut) {
    now_ += 31000;
    svc_->Tick(now_);
    EXPECT_EQ(svc_->matchCount(), 0u);  // the host never came
}

TEST_F(RelayRoutingTest, ReliableFloodIsCutOffUnreliableFloodDropped) {
    ServiceConfig cfg;
    cfg.relayBytesPerSecond = 1000;
    cfg.relayBurstBytes = 1000;
    // This discards the matches from SetUp, so host and guest have to be made again on the new
    // service.
    Make(cfg);
    hostCtl_ = Control();
    host_ = Create(hostCtl_, "Relay", 4).match;
    guestCtl_ = Control();
    guest_ = Join(guestCtl_, host_.networkId).match;
    Attach(host_);
    PeerId guestLink = Attach(guest_).first;
    std::vector<uint8_t> big(400, 7);
    // Each frame is a little over 400 bytes against a burst of 1000, and the clock stands still.
    // Two pass and three are dropped. On this channel a loss is allowed, so the link stays.
    for (int i = 0; i < 5; ++i) Receive(guestLink, EncodeRelayData(big), 1);
    EXPECT_FALSE(out_.closed.count(guestLink));
    EXPECT_EQ(svc_->stats().relayDropped, 3u);
    // The allowance is still used up. A frame on channel 0 must not go missing unnoticed, so the
    // link is closed instead.
    Receive(guestLink, EncodeRelayData(big), 0);
    EXPECT_EQ(out_.closed.at(guestLink), CloseCode::Overloaded);
}

// ---------------------------------------------------------------- a shared table

// A shared table held in memory, which can be damaged or taken down at will.
struct FakeStore : MatchStore {
    std::map<uint64_t, StoredMatch> rows;
    bool down = false;
    // NextNode counts up before it returns, so the first guest gets 2, which leaves 1 to the host.
    uint64_t nodes = 1;
    // Replaces a row with the same id. The second argument is ignored, so rows here never expire
    // by themselves.
    bool Put(const StoredMatch& m, int64_t) override {
        if (down) return false;
        rows[m.id] = m;
        return true;
    }
    void Remove(uint64_t id) override { rows.erase(id); }
    bool List(std::vector<StoredMatch>& out) override {
        out.clear();
        if (down) return false;
        for (auto& [id, m] : rows) out.push_back(m);
        // The map gives rows in the order of their ids; the stable sort puts the oldest first and
        // keeps that order among rows of the same age.
        std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.created < b.created; });
        return true;
    }
    std::optional<StoredMatch> Get(uint64_t id) override {
        auto it = rows.find(id);
        if (down || it == rows.end()) return std::nullopt;
        return it->second;
    }
    // 0 means that no node could be had, which is why real ones must start above it.
    uint64_t NextNode(uint64_t) override { return down ? 0 : ++nodes; }
    // Reports success but keeps nothing, and TakeJoin never finds a join, so guests admitted by
    // another instance are not covered here.
    bool PutJoin(uint64_t, uint64_t, const std::string&, const std::string&, int64_t) override { return !down; }
    bool TakeJoin(uint64_t, uint64_t, std::string&, std::string&) override { return false; }
    // -1 reports a failure. Otherwise the count stays at 0, so shared counters do not hold anyone
    // back in these tests.
    int64_t Count(const std::string&, int64_t, int64_t) override { return down ? -1 : 0; }
    uint64_t errors() const override { return 0; }
    uint64_t badRecords() const override { return 0; }
};

class SharedTableTest : public MatchServiceTest {
protected:
    void SetUp() override {
        MatchServiceTest::SetUp();
        auto owned = std::make_unique<FakeStore>();
        // The service owns the store after the move; this pointer lets a test change rows or take
        // the table down behind its back. A test that calls Make afterwards gets a service without
        // this store.
        store_ = owned.get();
        svc_->SetStore(std::move(owned));
    }
    // The next listing reads the table again instead of the cached one.
    void PastTheCache() { now_ += svc_->config().storeListCacheMs + 1; }
    // A sound record of a match on another instance. The tests spoil one field at a time, so a row
    // left out is left out for that field.
    StoredMatch Row(uint64_t id, std::string name) {
        StoredMatch m;
        m.id = id;
        m.name = std::move(name);
        m.maxSize = 8;
        m.relayAddress = "192.0.2.200";
        m.relayPort = 7700;
        m.instance = "elsewhere";
        return m;
    }
    FakeStore* store_ = nullptr;
};

TEST_F(SharedTableTest, DamagedRowsAreLeftOutAndTheListingStaysWhole) {
    PeerId lister = Control();
    ASSERT_TRUE(Create(Control("198.51.100.1"), "Clean Room").ok);
    struct Case {
        const char* what;
        std::function<void(StoredMatch&)> damage;
    } cases[] = {
        {"a 100 kB name", [](StoredMatch& m) { m.name = std::string(100 * 1024, 'n'); }},
        {"an empty name", [](StoredMatch& m) { m.name.clear(); }},
        {"control characters", [](StoredMatch& m) { m.name = "evil\x1b[2J\r\nserver: hi"; }},
        {"more players than places", [](StoredMatch& m) { m.size = 9; }},
        {"no places", [](StoredMatch& m) { m.maxSize = 0; }},
        {"a huge match", [](StoredMatch& m) { m.maxSize = m.size = kMaxMatchSize + 1; }},
        {"a 1 kB relay address", [](StoredMatch& m) { m.relayAddress = std::string(1024, '1'); }},
        {"no relay port", [](StoredMatch& m) { m.relayPort = 0; }},
        {"a password hash that is not one", [](StoredMatch& m) { m.passwordHash = "plain"; }},
        {"a host address with a newline", [](StoredMatch& m) { m.hostAddress = "10.0.0.1\n"; }},
    };
    uint64_t id = 1000;
    for (const Case& c : cases) {
        StoredMatch bad = Row(++id, "Bad Room");
        c.damage(bad);
        // Earlier damaged rows are not removed, so by the last case the table holds ten of them
        // and the listing must still come out whole.
        store_->rows[bad.id] = bad;
        // Without this step the service could answer from its cache and never meet the new row.
        PastTheCache();
        auto l = List(lister, {});
        EXPECT_TRUE(l.ok) << c.what << ": " << l.info;
        std::vector<std::string> names;
        for (const auto& m : l.matches) names.push_back(m.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Clean Room"})) << c.what;
        EXPECT_TRUE(out_.To(lister, MsgType::Error).empty()) << c.what;
        // Nor can a join be steered to what the damaged row names.
        auto j = Join(Control("203.0.113.30"), bad.id);
        EXPECT_EQ(j.info, "unknown match") << c.what;
    }
    ++id;
    // A sound row by the same path is listed, so the cases above passed because of the damage and
    // not because foreign rows are ignored.
    store_->rows[id] = Row(id, "Good Elsewhere");
    PastTheCache();
    EXPECT_EQ(Names(lister, {}), (std::vector<std::string>{"Good Elsewhere", "Clean Room"}));  // oldest first
}

TEST_F(SharedTableTest, WhileTheTableIsDownListingsSaySoAndTheLogSaysItOncePerInterval) {
    PeerId lister = Control();
    auto room = Create(Control("198.51.100.1"), "Room");
    ASSERT_TRUE(room.ok);
    // Attached to the relay so that the match lasts through the long clock steps below.
    ASSERT_TRUE(Attach(room.match, "198.51.100.1").second.ok);
    store_->down = true;
    // Each round reads the table afresh and fails, so one line in the log stands for twenty
    // failures. An empty list alone would look like no matches, hence the refusal with a reason.
    for (int i = 0; i < 20; ++i) {
        PastTheCache();
        auto l = List(lister, {});
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.info, "the match table is unavailable");
        EXPECT_TRUE(l.matches.empty());
    }
    // A new match has to be entered in the table, so creating one fails as well and does not leave
    // a match the other instances cannot see.
    EXPECT_EQ(Create(Control("198.51.100.2"), "Another").info, "the match table is unavailable, try again");
    auto count = [&](const std::string& what) {
        std::string text = logText();
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    const std::string line = "the match table in the store cannot be read";
    EXPECT_EQ(count(line), 1u) << logText();
    now_ += svc_->config().failureLogIntervalMs;
    svc_->Tick(now_);
    EXPECT_EQ(count(line), 2u) << "one summary of the rest";
    EXPECT_NE(logText().find("more like this in the last 60 s"), std::string::npos) << logText();
    EXPECT_FALSE(out_.closed.count(lister)) << "the lister did nothing wrong";

    store_->down = false;
    PastTheCache();
    // The match made before the failure is still listed once the table can be read. The return is
    // logged once.
    EXPECT_EQ(Names(lister, {}), (std::vector<std::string>{"Room"}));
    EXPECT_EQ(count("the match table is available again"), 1u);
}

// ---------------------------------------------------------------- hostile input

TEST_F(MatchServiceTest, LinksMustGreetFirstAndSpeakOurVersion) {
    PeerId rude = Connect();
    // A request before the greeting closes the link, even though it is well formed.
    Receive(rude, Encode(ListMsg{1, {}}));
    EXPECT_EQ(out_.closed.at(rude), CloseCode::ProtocolError);

    PeerId old = Connect();
    HelloMsg h;
    // Any other version will do. The link gets an answer that names the reason before it is
    // closed, so a player can be told why.
    h.version = kProtocolVersion + 1;
    Receive(old, Encode(h));
    auto answer = DecodeStatus(MsgType::HelloAnswer, out_.Last(old));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->info.find("version"), std::string::npos);
    EXPECT_EQ(out_.closed.at(old), CloseCode::VersionMismatch);

    PeerId silent = Connect();
    // Long enough for a link that never greets to be closed on the next tick.
    now_ += 6000;
    svc_->Tick(now_);
    EXPECT_EQ(out_.closed.at(silent), CloseCode::Timeout);
}

TEST_F(MatchServiceTest, MalformedRequestsGetAnErrorWithTheirId) {
    PeerId peer = Control();
    auto bytes = Encode(JoinMsg{77, {1, "pw", "", "", 0, 0}});
    // The request id stands ahead of the missing byte, so it can still be read and sent back in
    // the error.
    bytes.pop_back();
    Receive(peer, bytes);
    auto e = DecodeStatus(MsgType::Error, out_.Last(peer));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->requestId, 77u);
    EXPECT_EQ(e->info, "malformed request");
    // After the greeting an unknown type gets an error and the link stays. On a link that has not
    // greeted, an unexpected frame costs the link.
    Receive(peer, {200, 1, 2});
    EXPECT_EQ(DecodeStatus(MsgType::Error, out_.Last(peer))->info, "unknown request");
    EXPECT_FALSE(out_.closed.count(peer));
}

TEST_F(MatchServiceTest, RequestsAreRateLimitedPerLink) {
    ServiceConfig cfg;
    cfg.requestsPerSecond = 10;
    cfg.requestBurst = 5;
    cfg.maxRefusedRequests = 20;
    Make(cfg);
    PeerId spammer = Control(), calm = Control();
    int ok = 0;
    // Eight requests at one instant against a burst of 5: five pass and three are refused. The
    // greeting took nothing from the burst.
    for (int i = 0; i < 8; ++i) ok += List(spammer, {}).ok ? 1 : 0;
    EXPECT_EQ(ok, 5);
    EXPECT_EQ(DecodeStatus(MsgType::Error, out_.Last(spammer))->info, "rate limited");
    // The allowance belongs to the link, so one that floods does not slow another.
    EXPECT_TRUE(List(calm, {}).ok);
    now_ += 500;  // five more tokens
    EXPECT_TRUE(List(spammer, {}).ok);
    // One of the five new tokens is gone, so four of these pass and 36 are refused. With the three
    // from before that makes 39, well over the 20 a link may have.
    for (int i = 0; i < 40; ++i) List(spammer, {});
    EXPECT_EQ(out_.closed.at(spammer), CloseCode::Overloaded);
}

}  // namespace
}  // namespace vantor::matchmaking
