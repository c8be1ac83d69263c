#pragma once
#include <cstdint>

namespace vantor::game {

// Which attach point of a character a body model goes to.
enum class EquipType : int32_t { None = 0, Weapon = 1, Head = 2, Armor = 3, BackPack = 4, Foot = 5, FPSItemView = 6 };

}  // namespace vantor::game
