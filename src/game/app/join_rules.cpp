/*
 * Turns the text with which a join or session ended into one JoinEnd value, then gives that value
 * a short text and says whether another try could help. The stage settles what the text alone
 * leaves open.
 */
#include "game/app/join_rules.h"

namespace vantor::game {

namespace {
bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
}  // namespace

// The tests run in order and the first match wins, so "kicked: server full" is Kicked, not Full.
// Matching is case-sensitive and tied to the senders' exact wording.
JoinEnd ClassifyJoinEnd(const std::string& reason, JoinStage stage) {
    if (Has(reason, "shutting down") || Has(reason, "server is stopping")) return JoinEnd::ServerShutdown;
    // rfind at position 0 is a prefix test, so the word further on in the text does not count.
    // "banned" counts as a kick at the Server stage only.
    if (reason.rfind("kicked", 0) == 0 || (stage == JoinStage::Server && reason.rfind("banned", 0) == 0))
        return JoinEnd::Kicked;
    if (Has(reason, "wrong password")) return JoinEnd::WrongPassword;
    if (Has(reason, "full")) return JoinEnd::Full;
    // Admitted by the service, then nothing from the host: whatever the relay link said.
    if (stage == JoinStage::Relay) return JoinEnd::RelayUnreachable;
    // Comes after the Relay return, so a deadline that passes at that stage gives
    // RelayUnreachable, not TimedOut.
    if (Has(reason, "timed out after")) return JoinEnd::TimedOut;
    switch (stage) {
        case JoinStage::Service:
            if (Has(reason, "Couldn't connect to match maker") || Has(reason, "did not answer") ||
                Has(reason, "unreachable") || Has(reason, "stopped"))
                return JoinEnd::ServiceUnreachable;
            return JoinEnd::Other;
        case JoinStage::Relay: return JoinEnd::RelayUnreachable;
        case JoinStage::Server:
            if (Has(reason, "closed or timed out")) return JoinEnd::ConnectionLost;
            return JoinEnd::Other;
    }
    return JoinEnd::Other;
}

const char* JoinEndText(JoinEnd e) {
    switch (e) {
        case JoinEnd::Played: return "played";
        case JoinEnd::Other: return "refused";
        case JoinEnd::Fault: return "the session ended on a fault";
        case JoinEnd::ServiceUnreachable: return "the match-making service is unreachable";
        case JoinEnd::WrongPassword: return "wrong password";
        case JoinEnd::Full: return "the match is full";
        case JoinEnd::RelayUnreachable: return "the host is not reachable through the relay";
        case JoinEnd::TimedOut: return "timed out";
        case JoinEnd::ServerShutdown: return "the server is shutting down";
        case JoinEnd::Kicked: return "kicked";
        case JoinEnd::ConnectionLost: return "connection lost";
    }
    return "refused";
}

bool WorthRetrying(JoinEnd e) {
    switch (e) {
        case JoinEnd::WrongPassword:
        case JoinEnd::ServerShutdown:
        case JoinEnd::Kicked:
        case JoinEnd::Fault:
        case JoinEnd::Other: return false;
        default: return true;
    }
}

}  // namespace vantor::game
