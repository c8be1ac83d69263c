#pragma once
// Refused item commands of peers. They go through the session: aggregated with the others of
// their kind (a few lines, then a count per interval), and each takes from the connection's
// refusal budget, so a client that floods refused item commands is closed.
#include <string>

namespace vantor::net {
class NetworkComponent;
}

namespace vantor::game {

void AuditItemRefusal(const net::NetworkComponent& on, const char* call, const std::string& why);

}  // namespace vantor::game
