#pragma once
// Vehicles: networked things with hit points and seats. The server seats whoever asks on the
// first free seat and tells everyone through one synchronised text; each peer keeps the seated
// characters on their seats every frame. `CharacterDriver` is the character's side of it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "game/characters/damage_manager.h"
#include "game/characters/fps_services.h"
#include "net/network_component.h"

namespace vantor::game {

class CharacterDriver;
class CharacterSystem;
class CarControl;
class Vehicle;

// A seat point inside a vehicle.
class Seat : public Component {
    VANTOR_COMPONENT(Seat, Component)
public:
    Ref<Vehicle> VehicleRoot;  // the Vehicle on the hierarchy root when unset
    std::string SeatID = "S1";
    std::string PassengerID;   // net id of the seated character in decimal, or empty
    bool IsDriver = false;
    Ref<CharacterDriver> passenger;

    void Awake() override;
    // Releases everyone sitting here.
    void CleanSeat();
    static void Reflect(Reflector<Seat>& r);
};

class Vehicle : public DamageManager {
    VANTOR_COMPONENT(Vehicle, DamageManager)
public:
    std::vector<Ref<Seat>> Seats;  // all seats in the hierarchy when empty
    std::string VehicleName;
    SyncVar<std::string> VehicleID;
    bool incontrol = false;
    SyncVar<std::string> SeatsData;
    SyncVar<Vec3> positionSync;
    SyncVar<Quat> rotationSync{Quat(1, 0, 0, 0)};
    bool hasDriver = false;
    bool ShowInfo = false;

    void OnStartClient() override;
    void OnStartServer() override;
    void OnDestroyed() override;
    virtual void Pickup(Component* character);
    virtual void Drive(const Vec2& input, bool brake);

    void Awake() override;
    void Update() override;
    void FixedUpdate() override;
    void OnGUI() override;

    void GetInTheVehicle(CharacterDriver* driver, int32_t seatID);
    void GetOutTheVehicle(CharacterDriver* driver);
    int32_t FindOpenSeatID() const;
    void GenSeatsData();
    void OnSeatDataChanged(const std::string& seatsdata);
    void GetInfo();

    // The per-frame steps shared by the kinds (damage step, seats, pose).
    void VehicleStep();
    void UpdateSeats();

    static void Reflect(Reflector<Vehicle>& r);

private:
    // Once a second at debug level: where it is and who sits in it (operators and tests follow it).
    void Report();
    double nextReport_ = 0;
};

// The drivable kind: passes the driver's input to its CarControl on the server.
class Car : public Vehicle {
    VANTOR_COMPONENT(Car, Vehicle)
public:
    Ref<CarControl> car;
    Vec2 inputTemp{0, 0};
    bool brakeTemp = false;
    // The tank: full throttle burns FuelUse a second; an empty tank gives no throttle.
    SyncVar<float> Fuel{60.0f};
    float FuelMax = 100.0f;
    float FuelUse = 0.5f;

    void Awake() override;
    void Update() override;
    void Drive(const Vec2& input, bool brake) override;
    // A fuel item used nearby: the server fills the tank; a client asks the server through its player.
    void ApplyFuel(float amount);

    static void Reflect(Reflector<Car>& r);
};

// On every character: its seat, and the requests about vehicles.
class CharacterDriver : public net::NetworkComponent, public SeatDriver {
    VANTOR_COMPONENT(CharacterDriver, NetworkComponent)
public:
    // How far from a car a refill may be asked for (the fuel item reaches 3).
    static constexpr float kRefuelReach = 6.0f;
    static constexpr double kReentryDelay = 0.5;  // seconds

    Ref<Seat> DrivingSeat;
    Ref<CharacterSystem> character;
    Ref<Vehicle> CurrentVehicle;

    void Update() override;

    // SeatDriver (first-person control).
    bool IsSeated() const override { return DrivingSeat.get() != nullptr; }
    void Drive(const Vec2& input, bool brake) override;
    void OutVehicle() override;

    void PickupCarCallback(Component* car);
    void NoVehicle();
    void Refuel(Vehicle& car, float amount);

    void CmdDrive(const Vec2& input, bool brake);
    void CmdOutVehicle();
    void RpcOutVehicle();
    void CmdRequstToGetCar(uint32_t carid);
    void RpcCarCallback(uint32_t carid, uint32_t driverid, int32_t seatid);
    void CmdRefuel(uint32_t carid, float amount);

    static void Reflect(Reflector<CharacterDriver>& r);

private:
    CharacterSystem* Character();
    // Server: when the character last got out. F leaves and interacts in one frame; the
    // interaction's ray then finds the car just left, which must not take it back.
    double leftAt_ = -1.0;
};

void RegisterVehicleTypes();

}  // namespace vantor::game
