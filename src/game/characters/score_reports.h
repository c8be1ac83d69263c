#pragma once
// What the character kinds tell the score keeper about deaths and kills. The score keeper on
// the session's shared object implements it; while there is none the reports are skipped.
#include <cstdint>
#include <string>

namespace vantor {
class World;
}

namespace vantor::game {

class ScoreReports {
public:
    virtual void UpdatePlayerScore(const std::string& id, int32_t kills, int32_t deaths) = 0;
    virtual void AddDead(int32_t count, const std::string& id) = 0;
    virtual void AddScore(int32_t count, const std::string& id) = 0;
    virtual void AddKillText(const std::string& killer, const std::string& victim, const std::string& killtype) = 0;

protected:
    ~ScoreReports() = default;
};

// The session's score keeper, or nullptr (a missing kind is noted once at debug level).
ScoreReports* FindScoreKeeper(World& world);

}  // namespace vantor::game
