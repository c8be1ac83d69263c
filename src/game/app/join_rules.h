#pragma once
// What ended a join or a session, from the reason its parts give, and the exit code of the
// headless client for it. Pure rules, tested alone.
#include <string>

namespace vantor::game {

enum class JoinEnd {
    Played = 0,              // joined, and the session ended normally (or the run did)
    Other = 3,               // refused for another reason (version, scene, ban on arrival, ...)
    Fault = 4,               // the session ended on a protocol fault
    ServiceUnreachable = 5,  // the match-making service did not answer
    WrongPassword = 6,
    Full = 7,                // the match or the server
    RelayUnreachable = 8,    // admitted by the service, but the host never answered through the relay
    TimedOut = 9,            // no answer within the join deadline
    ServerShutdown = 10,     // the server said it is shutting down
    Kicked = 11,             // kicked or banned while playing
    ConnectionLost = 12,     // the link went and reconnecting gave up
};

// Where a join was when it failed: asking the service, reaching the host through the relay,
// or talking to the server (directly, or through the relay once its welcome came).
enum class JoinStage { Service, Relay, Server };

JoinEnd ClassifyJoinEnd(const std::string& reason, JoinStage stage);
inline int ExitCodeOf(JoinEnd e) { return static_cast<int>(e); }
// A short name for the summary lines ("wrong password", "host not reachable through the relay").
const char* JoinEndText(JoinEnd e);
// Whether trying again could help: a wrong password, a kick or a shutdown stay as they are.
bool WorthRetrying(JoinEnd e);

}  // namespace vantor::game
