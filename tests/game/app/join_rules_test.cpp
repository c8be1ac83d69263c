// What ended a join, from the reasons the session, the service and the relay give.
#include <gtest/gtest.h>

#include "game/app/join_rules.h"

namespace vantor::game {
namespace {

// The stage decides when the words alone cannot: "timed out after ..." is RelayUnreachable (8) at
// the relay but TimedOut (9) at the server. A shutdown gives 10 from either. "connection closed or
// timed out" must stay ConnectionLost (12), so finding "timed out" anywhere in the text is not
// enough to call it a time-out.
TEST(JoinRules, EachReasonNamesWhatFailedAndItsExitCode) {
    struct Case {
        const char* reason;
        JoinStage stage;
        JoinEnd end;
        // Several reasons may share one code, as a kick and a ban share 11. Unmatched text, the
        // empty reason included, falls to Other with 3.
        int exitCode;
    } cases[] = {
        {"Couldn't connect to match maker", JoinStage::Service, JoinEnd::ServiceUnreachable, 5},
        {"match maker did not answer", JoinStage::Service, JoinEnd::ServiceUnreachable, 5},
        {"wrong password", JoinStage::Service, JoinEnd::WrongPassword, 6},
        {"too many wrong passwords, try again in 30 s", JoinStage::Service, JoinEnd::WrongPassword, 6},
        {"match full", JoinStage::Service, JoinEnd::Full, 7},
        {"the server is full", JoinStage::Server, JoinEnd::Full, 7},
        {"timed out after 20.0 s", JoinStage::Relay, JoinEnd::RelayUnreachable, 8},
        {"refused by relay", JoinStage::Relay, JoinEnd::RelayUnreachable, 8},
        {"timed out after 30.0 s", JoinStage::Server, JoinEnd::TimedOut, 9},
        {"the server is shutting down", JoinStage::Server, JoinEnd::ServerShutdown, 10},
        {"the server is shutting down", JoinStage::Relay, JoinEnd::ServerShutdown, 10},
        {"kicked: camping the spawn", JoinStage::Server, JoinEnd::Kicked, 11},
        {"banned: cheating", JoinStage::Server, JoinEnd::Kicked, 11},
        {"connection closed or timed out", JoinStage::Server, JoinEnd::ConnectionLost, 12},
        {"protocol version mismatch: client speaks version 3", JoinStage::Server, JoinEnd::Other, 3},
        {"there is no match named 'x'", JoinStage::Service, JoinEnd::Other, 3},
        {"", JoinStage::Server, JoinEnd::Other, 3},
    };
    for (const Case& c : cases) {
        const JoinEnd e = ClassifyJoinEnd(c.reason, c.stage);
        EXPECT_EQ(e, c.end) << c.reason;
        EXPECT_EQ(ExitCodeOf(e), c.exitCode) << c.reason;
        EXPECT_STRNE(JoinEndText(e), "") << c.reason;
    }
}

// A full match may free a place, so Full is retried. WrongPassword is not, even when its reason
// says "try again in 30 s", because the decision sees only the JoinEnd and not the text.
TEST(JoinRules, OnlyWhatMayPassIsTriedAgain) {
    for (JoinEnd e : {JoinEnd::ServiceUnreachable, JoinEnd::Full, JoinEnd::RelayUnreachable, JoinEnd::TimedOut,
                      JoinEnd::ConnectionLost})
        EXPECT_TRUE(WorthRetrying(e)) << JoinEndText(e);
    // Fault is checked only here, as no reason in the table above leads to it.
    for (JoinEnd e : {JoinEnd::WrongPassword, JoinEnd::ServerShutdown, JoinEnd::Kicked, JoinEnd::Fault, JoinEnd::Other})
        EXPECT_FALSE(WorthRetrying(e)) << JoinEndText(e);
}

}  // namespace
}  // namespace vantor::game
