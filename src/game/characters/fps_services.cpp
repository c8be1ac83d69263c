/*
 * Logs each missing feature name once per world, remembering the names in that world's statics, so
 * callers may report every frame.
 */
#include "game/characters/fps_services.h"

#include <set>
#include <string>

#include "engine/world.h"

namespace vantor::game {

namespace {
struct MissingNoted {
    // The transparent comparator lets find take a string_view without building a string.
    std::set<std::string, std::less<>> seen;
};
}  // namespace

void NoteMissingOnce(World& world, std::string_view what) {
    auto& noted = world.Statics<MissingNoted>();
    if (noted.seen.find(what) != noted.seen.end()) return;
    noted.seen.emplace(what);
    world.log().debug("{} is not there yet", what);
}

}  // namespace vantor::game
