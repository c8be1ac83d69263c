#pragma once
// The server's per-world record of what it refused of the clients' requests (counted by command
// for the metrics) and of what each player spawned (for the caps of authority_rules.h).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "game/characters/authority_rules.h"
#include "net/flood_rules.h"

namespace vantor {
class World;
class SceneObject;
}  // namespace vantor

namespace vantor::game {

class CharacterInventory;
class FPSItemAction;

struct AuthorityRecord {
    // Refused client commands, by command name, since the server started.
    std::map<std::string, uint64_t> refused;
    // Refusals that come in streams (a runaway character's moves): a few lines, then a summary.
    net::AuditAggregator streams{5.0, 3};
    uint64_t flushedFrame = ~uint64_t{0};  // summaries are looked at once a frame
    struct Player {
        authority::SpawnBudget placingBudget, throwBudget;
        std::vector<Ref<SceneObject>> placed, thrown;
    };
    // By user id, so leaving and joining again starts from the same counts.
    std::map<std::string, Player> players;
    // Placed objects one player may have in a level (`--max-placed-per-player`).
    int32_t maxPlacedPerPlayer = authority::kDefaultPlacedPerPlayer;
};

AuthorityRecord& Authority(World& world);

// Live objects of the list (gone ones are dropped from it).
int32_t LiveCount(std::vector<Ref<SceneObject>>& objects);

// Server: what a placing or throwing request needs the character to hold, as the server knows
// its holdings (holdings_rules.h): one unit of the item the action uses up, taken in the handler
// that spawns for it; an action that uses nothing up still needs its own item held.
struct HeldUnit {
    std::string id;      // the catalogue id that must be held
    bool spent = false;  // one unit of it leaves the character
};
HeldUnit UnitOf(FPSItemAction& action, const std::string& itemID);
// Empty when the inventory's holdings hold one unit; else why not.
std::string CheckHeld(const CharacterInventory* inventory, const HeldUnit& unit);

// Writes the summaries of the streams whose interval is over (once a frame, however many call).
void FlushRefusalStreams(World& world);

}  // namespace vantor::game
