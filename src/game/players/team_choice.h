#pragma once
#include <string>

namespace vantor {
class World;
}

namespace vantor::game {

// Whether the server lets a player take this team: one of the two sides where a level runs the
// two-team mode, only the empty team elsewhere.
bool TeamChoiceAllowed(World& world, const std::string& team);

}  // namespace vantor::game
