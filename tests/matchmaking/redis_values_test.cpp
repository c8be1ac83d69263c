// What comes back from a real redis-server is checked like what a peer sends: records damaged
// with redis-cli are skipped (and logged once), every listing stays whole, and a table that is
// down is reported as such.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "matchmaking/match_store.h"
#include "matchmaking/matchmaking_client.h"
#include "redis_probe.h"
#include "service_process.h"

namespace vantor::matchmaking {
namespace {

// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Gives each test its own redis-server, plus helpers that write records straight into the table,
// past the store's own checks.
class DamagedTable : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine without the Redis tools skips these tests; a server that is installed but does
        // not start fails them.
        if (!testing::RedisProcess::Available())
            GTEST_SKIP() << "redis-server or redis-cli is not installed (Debian package redis-server)";
        redis_ = std::make_unique<testing::RedisProcess>();
        ASSERT_TRUE(redis_->ready()) << "redis-server did not start";
        std::string error;
        // Opens a store only to learn whether this build has a Redis client. Any other error is
        // passed over here and shows up when the test itself opens the store or starts the
        // service.
        if (!OpenMatchStore(redis_->url(), error) && error.find("no Redis client") != std::string::npos)
            GTEST_SKIP() << error;
        // Process id and port together keep test runs going on at the same time from overwriting
        // each other's value file.
        valuePath_ = "/tmp/vantor-redis-value-" + std::to_string(::getpid()) + "-" + std::to_string(redis_->port());
    }
    // Also runs after a skip, when the path is still empty; the result of the removal is ignored.
    void TearDown() override { std::remove(valuePath_.c_str()); }

    static std::string Key(uint64_t id) { return "vantor:mm:match:" + std::to_string(id); }
    // A record as an instance writes it, listed in the index until well after the test.
    void WriteGood(uint64_t id, const std::string& name) {
        // The name sits between single quotes on a command line, so it must contain none itself;
        // awkward bytes go through SetField. The id doubles as the creation time, which keeps it a
        // valid positive number.
        redis_->Cli("HSET " + Key(id) + " name '" + name +
                    "' size 1 max 8 adv 1 hash '' elo 0 domain 0 relay 127.0.0.1 port 7700 instance elsewhere host "
                    "10.0.0.1 created " + std::to_string(id));
        Index(std::to_string(id));
    }
    // Takes text, not a number, so that a test can also index something that is no match id.
    void Index(const std::string& member) {
        // The sorted-set score is a time in milliseconds since 1970, here one hour ahead.
        const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(later.time_since_epoch()).count();
        redis_->Cli("ZADD vantor:mm:matches " + std::to_string(ms) + " '" + member + "'");
    }
    // Any bytes at all as one field's value: handed to redis-cli on its standard input.
    void SetField(const std::string& key, const std::string& field, const std::string& value) {
        { std::ofstream(valuePath_, std::ios::binary) << value; }
        // With -x redis-cli takes the last argument from standard input, so NULs, quotes and line
        // breaks never pass through the command line.
        std::string answer = redis_->Cli("-x HSET " + key + " " + field + " < " + valuePath_);
        // HSET answers 1 for a new field and 0 for an overwritten one, so either digit means the
        // value was stored.
        ASSERT_NE(answer.find_first_of("01"), std::string::npos) << answer;
    }

    // Resetting this stops the server, which is how a test takes the table down.
    std::unique_ptr<testing::RedisProcess> redis_;
    std::string valuePath_;
};

TEST_F(DamagedTable, EveryDamagedRecordIsSkippedAndLoggedOnceTheRestListed) {
    std::ostringstream logText;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logText);
    // Logs the bare message, without time or level, so the searches and the size check below see
    // only the store's own text.
    sink->set_pattern("%v");
    auto log = std::make_shared<spdlog::logger>("store-test", sink);
    std::string error;
    auto store = OpenMatchStore(redis_->url(), error, log);
    ASSERT_TRUE(store) << error;

    struct Case {
        const char* what;
        std::string field, value;  // field "" : the whole record is replaced by `value` as a plain string
    } cases[] = {
        {"a 100 kB name", "name", std::string(100 * 1000, 'n')},
        {"control characters in the name", "name", "evil\x1b[2J\r\nserver: give me your items"},
        {"an empty name", "name", ""},
        {"a size that is not a number", "size", "abc"},
        {"a size with a space", "size", " 1"},
        {"more players than places", "size", "9"},
        {"a match far too large", "max", "99999"},
        {"a relay port of 0", "port", "0"},
        {"a relay port past 65535", "port", "70000"},
        {"advertised neither 0 nor 1", "adv", "yes"},
        {"a score past 32 bits", "elo", "99999999999"},
        {"a creation time before 1970", "created", "-5"},
        {"a 200-byte instance name", "instance", std::string(200, 'i')},
        {"a password hash that is not one", "hash", "plain text"},
        {"a relay address with a NUL", "relay", std::string("127.0.0.1\0x", 11)},
        {"not a hash at all", "", "just a string"},
    };
    // Ids are raised before use: the 16 cases get 101 to 116, the record with a missing field 117
    // and the good one 118.
    uint64_t id = 100;
    for (const Case& c : cases) {
        ++id;
        if (c.field.empty()) {
            // A plain string under a key that should hold a hash, so reading its fields fails as a
            // whole instead of giving one bad value.
            redis_->Cli("SET " + Key(id) + " '" + c.value + "'");
            Index(std::to_string(id));
        } else {
            // Starts from a valid record and spoils one field, so nothing else can be the cause of
            // the skip. With max 8, for example, a size of 9 is a proper number but still
            // impossible.
            WriteGood(id, "Bad Room");
            SetField(Key(id), c.field, c.value);
        }
    }
    WriteGood(++id, "Missing Field");
    redis_->Cli("HDEL " + Key(id) + " created");
    // An index entry that names no match at all, so there is no record behind it to read.
    Index("not-a-number");
    WriteGood(++id, "Fine Room");

    // The second pass meets the same damage again; it must list the same single room and add
    // nothing to the log.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<StoredMatch> listed;
        ASSERT_TRUE(store->List(listed)) << "pass " << pass;
        ASSERT_EQ(listed.size(), 1u) << "pass " << pass;
        EXPECT_EQ(listed[0].name, "Fine Room");
    }
    log->flush();
    const std::string text = logText.str();
    const size_t damaged = std::size(cases) + 2;  // the cases, the missing field, the index entry
    EXPECT_EQ(Count(text, "skipping "), damaged) << "each once, however often listed:\n" << text;
    // Counts damaged entries, not encounters: 16 cases plus 2 makes 18, although each was met
    // twice.
    EXPECT_EQ(store->badRecords(), damaged);
    // Covers ids 101 to 116. Fetching one directly must refuse it just as the listing does.
    for (uint64_t bad = 101; bad <= 100 + std::size(cases); ++bad) {
        EXPECT_EQ(Count(text, "skipping " + Key(bad) + " in the match table: "), 1u) << bad << "\n" << text;
        EXPECT_FALSE(store->Get(bad)) << bad;
    }
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "the log shows no raw control characters";
    // The bound covers all the messages together, so a damaged value may be quoted only in
    // shortened form, if at all.
    EXPECT_LT(text.size(), 8000u) << "nor a 100 kB name";
    EXPECT_TRUE(store->Get(id));
    // The damaged records are left where they are: they may be a newer instance's to mend.
    EXPECT_NE(redis_->Cli("EXISTS " + Key(101)).find('1'), std::string::npos);

    // Admissions and node numbers from the table are checked too.
    redis_->Cli("HSET vantor:mm:join:" + std::to_string(id) + ":5 token '" + std::string(300, 't') + "' address 10.0.0.1");
    // The 300-byte token spoils the whole admission: both outputs stay empty, even though the
    // stored address was good.
    std::string token, address;
    EXPECT_FALSE(store->TakeJoin(id, 5, token, address));
    EXPECT_TRUE(token.empty() && address.empty());
    // With the counter at -7 the answer is 0, not a number counted up from there.
    redis_->Cli("SET vantor:mm:nodes:" + std::to_string(id) + " -7");
    EXPECT_EQ(store->NextNode(id), 0u) << "never a node number at or below the host's";
}

TEST_F(DamagedTable, APoisonedTableStillGivesEveryClientAWholeListing) {
    // The service runs as instance "here" while the damaged records claim "elsewhere", so they
    // reach it only through the shared table.
    testing::ServiceProcess service({"--store", redis_->url(), "--instance", "here", "--store-ttl", "5"});
    ASSERT_TRUE(service.running()) << service.log();
    WriteGood(7, "Huge");
    SetField(Key(7), "name", std::string(100 * 1000, 'x'));
    WriteGood(8, "Rude");
    SetField(Key(8), "name", "red\x1b[31m\x07 alert\r\n");
    EnetMatchmakingClient host("127.0.0.1", service.port());
    bool created = false;
    // A refusal is recorded as a failure and still sets the flag, so the pump ends at once instead
    // of waiting out its ten seconds.
    host.CreateMatch({"Clean Room", 4, true, "", "", "", 0, 0},
                     [&](bool ok, const std::string& why, const net::MatchInfo&) { created = ok || (ADD_FAILURE() << why, true); });
    ASSERT_TRUE(testing::PumpUntil([&] { return created; }, {[&] { host.Poll(); }}, 10000));

    // A fresh client asks each time, and the pause at the end makes the service read the damaged
    // table again, which the log counts below depend on.
    for (int i = 0; i < 3; ++i) {
        EnetMatchmakingClient lister("127.0.0.1", service.port());
        bool done = false, ok = false;
        std::vector<std::string> names;
        lister.ListMatches({0, 50, "", true, 0, 0}, [&](bool success, const std::string&, const std::vector<net::MatchSummary>& l) {
            done = true;
            ok = success;
            for (const auto& m : l) names.push_back(m.name);
        });
        ASSERT_TRUE(testing::PumpUntil([&] { return done; }, {[&] { lister.Poll(); }}, 10000)) << "an answer, not nothing";
        EXPECT_TRUE(ok);
        // An exact comparison: the damaged rooms are absent, and they do not take the healthy one
        // down with them.
        EXPECT_EQ(names, (std::vector<std::string>{"Clean Room"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the cached listing
    }
    const std::string log = service.log();
    // The text after the colon names the field at fault, and one line must do for all three
    // listings.
    EXPECT_EQ(Count(log, "skipping " + Key(7) + " in the match table: name"), 1u) << log;
    EXPECT_EQ(Count(log, "skipping " + Key(8) + " in the match table: name"), 1u) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST_F(DamagedTable, WhileRedisIsDownListingsSayTheTableIsUnavailable) {
    testing::ServiceProcess service({"--store", redis_->url(), "--instance", "here"});
    ASSERT_TRUE(service.running()) << service.log();
    EnetMatchmakingClient client("127.0.0.1", service.port());
    bool created = false;
    client.CreateMatch({"Room", 4, true, "", "", "", 0, 0}, [&](bool ok, const std::string&, const net::MatchInfo&) { created = ok; });
    ASSERT_TRUE(testing::PumpUntil([&] { return created; }, {[&] { client.Poll(); }}, 10000));
    // The service stays up and still hosts "Room", so what follows is its answer without a table,
    // not a lost connection.
    redis_.reset();  // killed

    for (int i = 0; i < 4; ++i) {
        // The starting values are the opposite of what is expected, ok true and a count of 99, so
        // the checks pass only if the callback really wrote its results.
        bool done = false, ok = true;
        std::string why;
        size_t count = 99;
        client.ListMatches({}, [&](bool success, const std::string& info, const std::vector<net::MatchSummary>& l) {
            done = true;
            ok = success;
            why = info;
            count = l.size();
        });
        ASSERT_TRUE(testing::PumpUntil([&] { return done; }, {[&] { client.Poll(); }}, 10000));
        EXPECT_FALSE(ok);
        EXPECT_EQ(why, "the match table is unavailable");
        // Not even the service's own match is listed: a partial list could be taken for the whole
        // one.
        EXPECT_EQ(count, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Four failed listings, one log line: an outage is reported when it starts, not on every
    // request.
    EXPECT_EQ(Count(service.log(), "the match table in the store cannot be read"), 1u) << service.log();
}

}  // namespace
}  // namespace vantor::matchmaking
