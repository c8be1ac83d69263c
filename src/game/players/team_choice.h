#pragma once
#include <string>

namespace vantor {
class World;
}

namespace vantor::game {

// Whether a player may switch to this team when it respawns: only to one of the two sides, where
// the level runs the two-team mode.
bool TeamChoiceAllowed(World& world, const std::string& team);

}  // namespace vantor::game
