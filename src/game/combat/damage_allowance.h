#pragma once
// The server's bound on what one character's attack may carry. The server does not see a
// client's inventory, so a player's attack is measured against every weapon the catalogue has
// (and the character's own attack): it passes when one of them could have fired it.
#include <string>
#include <vector>

#include "game/combat/weapon_rules.h"

namespace vantor::game {

class CharacterSystem;

// Seconds between two of a character's own attacks at most this often.
inline constexpr float kOwnAttackRate = 0.2f;

// What `ch` may fire: its own attack, then each catalogue weapon and its bare hands, most
// frequent first.
std::vector<weapon::Allowance> AttackAllowances(CharacterSystem& ch);

}  // namespace vantor::game
