/*
 * Reads the system's wall clock, as fractional seconds or as formatted text, independently of any
 * world's game time.
 */
#include "engine/clock.h"

#include <ctime>

namespace vantor {

double Clock::UtcNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string Clock::UtcNowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace vantor
