#pragma once
// The player save's pure rules: the record of one character in one level, its one-line text,
// the position text, the save key, the names the stored texts can carry, and unique ids.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/math.h"

namespace vantor::game {

// One character's state in one level.
struct PlayerSaveData {
    std::string UID;
    std::string ItemData;
    std::string EquipData;
    int32_t FPSItemIndex = 0;
    std::string PlayerName;
    std::string CharacterKey;
    std::string Position;
    std::string LevelName;
    int32_t Food = 0;
    int32_t Water = 0;
    int32_t Health = 0;
    friend bool operator==(const PlayerSaveData&, const PlayerSaveData&) = default;
};

// UID + "_" + level + "_" + CharacterKey + "_" + PlayerName.
std::string SaveKey(std::string_view uid, std::string_view level, std::string_view characterKey,
                    std::string_view playerName);

// The eleven fields joined by "^": UID, PlayerName, ItemData, EquipData, FPSItemIndex, Position,
// LevelName, Food, Water, Health, CharacterKey.
std::string PlayerSaveDataText(const PlayerSaveData& ps);
// None when the text has fewer than eleven fields; integers that do not parse read as 0.
std::optional<PlayerSaveData> GetSaveDataFromText(std::string_view text);

// A number with at most 7 significant digits, "." as separator, exponent form for very large or
// small values (1.5E+07).
std::string NumberText(float v);

// x,y,z, each as NumberText; "" means no position.
std::string PositionText(const Vec3& p);
// None with fewer than three parts; a part that does not parse reads as 0.
std::optional<Vec3> ParsePositionText(std::string_view text);

// Why a player or character name cannot be stored ("" when it can): the stored texts use
// "," "|" "^" and "_" as separators.
std::string NameProblem(std::string_view name);

// Unique ids: three upper-case hexadecimal numbers joined by "-": seconds since
// 1970-01-01 08:00 UTC, microseconds of running time (kept to 32 bits), a random number below
// 10^9. One generator never repeats an id, even when its inputs repeat.
std::string FormatUniqueId(uint32_t first, uint32_t second, uint32_t third);

class UniqueIdGenerator {
public:
    std::string Next(double unixSeconds, double runningSeconds, uint32_t random);

private:
    uint64_t last_ = 0;  // first field in the high half, second in the low half
    bool any_ = false;
};

// A new id from the process's generator, the wall clock, the process's running time and a
// random source seeded from the device (never a fixed seed, so restarts do not repeat).
std::string NewUniqueId();

}  // namespace vantor::game
