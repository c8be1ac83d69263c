#pragma once
// The vehicles' pure rules: the seat data text, seat choice, drive and brake torques per wheel,
// gear shifting, collision damage and the fuel tank. Tested alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::game {

// Which wheels the engine drives.
enum class MortorType : int32_t { Rear = 0, Front = 1, FourWheel = 2 };

namespace vehicle {

// One field per seat, each followed by ",": the passenger's net id in decimal, or empty.
std::string SeatsText(const std::vector<std::string>& passengerIds);
// The seats' fields of a text; none when it has fewer fields than `seats`.
std::optional<std::vector<std::string>> ReadSeatsText(std::string_view text, size_t seats);
// Index of the first free seat, or -1.
int32_t FirstFreeSeat(const std::vector<std::string>& passengerIds);
// A passenger id as a net id: whole decimal digits only, within 32 bits and not 0.
std::optional<uint32_t> ParseNetId(std::string_view text);

// Torques of the four wheels, front left, front right, rear left, rear right.
struct WheelTorques {
    float fl = 0, fr = 0, rl = 0, rr = 0;
};
// No drive above the top speed (km/h) or with the engine off; otherwise each driven wheel
// gets engineTorque / gearRatio × throttle.
WheelTorques DriveTorques(MortorType type, float engineTorque, float gearRatio, float throttle, float speedKmh,
                          float maxSpeed, bool engineStarted);
// The brakes: the rear wheels hold with 1000 when braking or with the engine off; the front
// wheels are released unless braking, when they keep what they had.
WheelTorques BrakeTorques(bool brake, bool engineStarted, float frontBefore);
inline constexpr float kHoldBrake = 1000.0f;

// The gear after one step: up to the first gear that brings the rpm under maxRpm when at or
// above it, then down to the last gear (counting down) that keeps it over minRpm when at or
// below it. Unchanged when no gear fits.
int32_t ShiftGear(int32_t current, float engineRpm, float wheelRpm, const std::vector<float>& ratios, float maxRpm,
                  float minRpm);

// Damage of running into something at `speed` (units a second): perUnit × speed, cut to a whole number.
int32_t ClashDamage(int32_t perUnit, float speed);

// The tank after `dt` seconds at `throttle` (full throttle burns `perSecond`).
float FuelAfter(float fuel, float throttle, float dt, float perSecond);
// The tank after a refill, never above `capacity`; a refill that is not a positive number adds nothing.
float Refilled(float fuel, float amount, float capacity);

}  // namespace vehicle
}  // namespace vantor::game
