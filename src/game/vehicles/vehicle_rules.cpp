/*
 * Plain calculations over the values passed in, with no state kept between calls. SeatsText and
 * ReadSeatsText turn seat occupancy into text and back, and an empty field stands for a free seat
 * throughout. DriveTorques and BrakeTorques set only the wheels they act on and leave the others
 * at 0. ClashDamage, FuelAfter and Refilled clamp or ignore odd amounts so that one bad value does
 * not upset the result.
 */
#include "game/vehicles/vehicle_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vantor::game::vehicle {

std::string SeatsText(const std::vector<std::string>& passengerIds) {
    std::string text;
    for (const std::string& id : passengerIds) text += id + ",";
    return text;
}

// The comma after the last seat yields one more, empty field, which the resize cuts off. For two
// seats "7,," splits into "7", "" and "", and the first two are kept; "7" alone has one field and
// is refused.
std::optional<std::vector<std::string>> ReadSeatsText(std::string_view text, size_t seats) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() < seats) return std::nullopt;
    parts.resize(seats);
    return parts;
}

int32_t FirstFreeSeat(const std::vector<std::string>& passengerIds) {
    for (size_t i = 0; i < passengerIds.size(); ++i)
        if (passengerIds[i].empty()) return static_cast<int32_t>(i);
    return -1;
}

std::optional<uint32_t> ParseNetId(std::string_view text) {
    // UINT32_MAX, 4294967295, has ten digits; longer text is refused even if it only has leading
    // zeros, so the 64-bit parse below cannot overflow.
    if (text.empty() || text.size() > 10) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

WheelTorques DriveTorques(MortorType type, float engineTorque, float gearRatio, float throttle, float speedKmh,
                          float maxSpeed, bool engineStarted) {
    WheelTorques t;
    if (speedKmh > maxSpeed || !engineStarted || gearRatio == 0.0f || !std::isfinite(gearRatio)) return t;
    const float each = engineTorque / gearRatio * std::clamp(throttle, -1.0f, 1.0f);
    if (type != MortorType::Front) t.rl = t.rr = each;
    if (type != MortorType::Rear) t.fl = t.fr = each;
    return t;
}

WheelTorques BrakeTorques(bool brake, bool engineStarted, float frontBefore) {
    WheelTorques t;
    if (brake || !engineStarted) t.rl = t.rr = kHoldBrake;
    if (brake) t.fl = t.fr = frontBefore;
    return t;
}

int32_t ShiftGear(int32_t current, float engineRpm, float wheelRpm, const std::vector<float>& ratios, float maxRpm,
                  float minRpm) {
    const int32_t n = static_cast<int32_t>(ratios.size());
    int32_t gear = current;
    if (engineRpm >= maxRpm) {
        // With ratios 10 and 5, wheelRpm 300 and maxRpm 2000, gear 0 would give 3000 rpm and gear
        // 1 gives 1500, so gear 1 is taken.
        for (int32_t i = 0; i < n; ++i)
            if (wheelRpm * ratios[static_cast<size_t>(i)] < maxRpm) {
                gear = i;
                break;
            }
    }
    if (engineRpm <= minRpm) {
        for (int32_t j = n - 1; j >= 0; --j)
            if (wheelRpm * ratios[static_cast<size_t>(j)] > minRpm) {
                gear = j;
                break;
            }
    }
    return gear;
}

int32_t ClashDamage(int32_t perUnit, float speed) {
    const double d = static_cast<double>(perUnit) * static_cast<double>(speed);
    if (!std::isfinite(d)) return 0;
    // Both limits fit in int32_t; casting a double outside its range would be undefined.
    return static_cast<int32_t>(std::clamp(d, -2.0e9, 2.0e9));
}

float FuelAfter(float fuel, float throttle, float dt, float perSecond) {
    // Reverse throttle burns as much as forward, and a negative dt or rate counts as 0, so burning
    // never adds fuel.
    const float burnt = std::fabs(std::clamp(throttle, -1.0f, 1.0f)) * std::max(dt, 0.0f) * std::max(perSecond, 0.0f);
    return std::max(0.0f, fuel - burnt);
}

float Refilled(float fuel, float amount, float capacity) {
    if (!std::isfinite(amount) || amount <= 0) return fuel;
    return std::min(capacity, fuel + amount);
}

}  // namespace vantor::game::vehicle
