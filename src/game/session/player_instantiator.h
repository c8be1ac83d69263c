#pragma once
// What the session needs from the player manager to create a connection's character.
#include <string>

namespace vantor {
class SceneObject;
}

namespace vantor::game {

class PlayerInstantiator {
public:
    virtual ~PlayerInstantiator() = default;
    // Creates the preset's character at a spawn point; nullptr when the preset index is outside
    // the preset list or there is nothing to create it from.
    virtual SceneObject* InstantiatePlayer(const std::string& connectid, const std::string& userid,
                                           const std::string& usename, const std::string& characterkey,
                                           int characterindex, const std::string& team, int spawnpoint) = 0;
};

}  // namespace vantor::game
