/*
 * Turns save records, positions and numbers into separator-joined text and parses that text back.
 * Writer and reader share one field order, so both must change together. Too few fields give no
 * value at all, while a single bad number becomes 0. New ids come from NewUniqueId, which feeds
 * the clock, the running time and a random number to one long-lived generator that remembers its
 * last id to keep the sequence rising.
 */
#include "game/persistence/save_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "engine/clock.h"
#include "engine/text.h"

namespace vantor::game {

namespace {

// A minimum: fields after the eleventh are ignored when reading.
constexpr size_t kSaveFields = 11;
constexpr double kEpochOffset = 8 * 3600.0;  // the ids count from 08:00, not midnight
constexpr uint32_t kRandomLimit = 1000000000u;
// The running time counts from the program's start, so two programs started in the same second
// rarely share it.
const auto kProgramStart = std::chrono::steady_clock::now();

// Infinity and NaN count as unreadable too, so a damaged text cannot put an object at a non-finite
// position.
float PartOrZero(std::string_view s) {
    float v = 0;
    return ParseFloat(s, v) && std::isfinite(v) ? v : 0.0f;
}

// Rounds and clamps to 32 bits: -5 gives 0, 2.6 gives 3 and 5e9 gives 0xFFFFFFFF. The range is
// checked before the conversion because an out-of-range one has no defined result.
uint32_t ToField(double v) {
    if (!std::isfinite(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(std::llround(v));
}

}  // namespace

std::string NumberText(float v) {
    char buf[32];
    // to_chars ignores the locale, so the separator stays "." on every device. With 7 digits 0.1f
    // gives "0.1", and 15000000 gives "1.5e+07" before the letter is raised.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7);
    std::string s(buf, res.ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

// For example "U1", "Town", "C1" and "Bob" give "U1_Town_C1_Bob"; the 3 in the reserve counts the
// separators.
std::string SaveKey(std::string_view uid, std::string_view level, std::string_view characterKey,
                    std::string_view playerName) {
    std::string k;
    k.reserve(uid.size() + level.size() + characterKey.size() + playerName.size() + 3);
    k.append(uid).append("_").append(level).append("_").append(characterKey).append("_").append(playerName);
    return k;
}

// CharacterKey goes last, unlike its place in the struct; GetSaveDataFromText reads by these
// positions.
std::string PlayerSaveDataText(const PlayerSaveData& ps) {
    return ps.UID + "^" + ps.PlayerName + "^" + ps.ItemData + "^" + ps.EquipData + "^" + FormatInt(ps.FPSItemIndex) +
           "^" + ps.Position + "^" + ps.LevelName + "^" + FormatInt(ps.Food) + "^" + FormatInt(ps.Water) + "^" +
           FormatInt(ps.Health) + "^" + ps.CharacterKey;
}

std::optional<PlayerSaveData> GetSaveDataFromText(std::string_view text) {
    std::vector<std::string> f = Split(text, '^');
    if (f.size() < kSaveFields) return std::nullopt;
    PlayerSaveData ps;
    ps.UID = f[0];
    ps.PlayerName = f[1];
    ps.ItemData = f[2];
    ps.EquipData = f[3];
    ps.FPSItemIndex = ToInt(f[4], 0);
    ps.Position = f[5];
    ps.LevelName = f[6];
    ps.Food = ToInt(f[7], 0);
    ps.Water = ToInt(f[8], 0);
    ps.Health = ToInt(f[9], 0);
    ps.CharacterKey = f[10];
    return ps;
}

std::string PositionText(const Vec3& p) { return NumberText(p.x) + "," + NumberText(p.y) + "," + NumberText(p.z); }

// "1,x,3" gives (1, 0, 3), while "1,2" gives none.
std::optional<Vec3> ParsePositionText(std::string_view text) {
    std::vector<std::string> parts = Split(text, ',');
    if (parts.size() < 3) return std::nullopt;
    return Vec3(PartOrZero(parts[0]), PartOrZero(parts[1]), PartOrZero(parts[2]));
}

// Reports the first forbidden character in the order of this list, not of the name: "a^b,c" names
// the comma.
std::string NameProblem(std::string_view name) {
    for (char c : {',', '|', '^', '_'})
        if (name.find(c) != std::string_view::npos)
            return std::string("names may not contain \"") + c + "\" (nor any of , | ^ _)";
    return "";
}

// The numbers are not padded: 255, 16 and 1 give "FF-10-1". The longest result is three times 8
// digits plus 2 dashes, 26 characters, which fits the buffer.
std::string FormatUniqueId(uint32_t first, uint32_t second, uint32_t third) {
    char buf[32];
    char* p = buf;
    for (uint32_t v : {first, second, third}) {
        if (p != buf) *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, v, 16).ptr;
    }
    std::string s(buf, p);
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string UniqueIdGenerator::Next(double unixSeconds, double runningSeconds, uint32_t random) {
    // Held in 64 bits so that the shift below keeps it whole. A Unix time of 28801 gives 1.
    const uint64_t first = ToField(unixSeconds - kEpochOffset);
    // Microseconds of running time pass 32 bits after about 71 minutes: keep the low 32 bits.
    double micros = runningSeconds * 1e6;
    uint64_t second = 0;
    // For 4295 seconds the 4295000000 microseconds wrap to 32704.
    if (std::isfinite(micros) && micros > 0) second = static_cast<uint64_t>(std::fmod(std::round(micros), 4294967296.0));
    // Both fields form one number, so stepping on by one carries from the low half into the high
    // half: 5 and 0xFFFFFFFF are followed by 6 and 0.
    uint64_t pair = (first << 32) | second;
    // The clock can stand still (or go back) between two calls: step on from the last id.
    if (any_ && pair <= last_) pair = last_ + 1;
    last_ = pair;
    any_ = true;
    return FormatUniqueId(static_cast<uint32_t>(pair >> 32), static_cast<uint32_t>(pair), random % kRandomLimit);
}

// Generator and engine are static because the no-repeat rule depends on the last id surviving
// between calls. The distribution includes its upper bound, hence the limit minus one.
std::string NewUniqueId() {
    static UniqueIdGenerator generator;
    static std::mt19937 engine{std::random_device{}()};
    const double running = std::chrono::duration<double>(std::chrono::steady_clock::now() - kProgramStart).count();
    std::uniform_int_distribution<uint32_t> pick(0, kRandomLimit - 1);
    return generator.Next(Clock::UtcNow(), running, pick(engine));
}

}  // namespace vantor::game
