#pragma once
// Refused item commands of peers, written to the audit log: the first few of a kind from one
// connection in each interval as lines of their own, the rest as one count per interval.
#include <string>

namespace vantor {
class World;
}
namespace vantor::net {
class NetworkComponent;
}

namespace vantor::game {

void AuditItemRefusal(const net::NetworkComponent& on, const char* call, const std::string& why);
// Writes the counts of intervals that are over (called once a frame).
void FlushItemAudits(World& world);

}  // namespace vantor::game
