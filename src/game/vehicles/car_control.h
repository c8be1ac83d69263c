#pragma once
// The car's machinery: the engine and gears turning throttle, steering and brake into wheel
// torques (simulated on the server only), the visible wheels, the anti-roll bar, the damage of
// running into things, and the driver's chase camera.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gui/gui_style.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "engine/templates.h"
#include "game/vehicles/vehicle_rules.h"
#include "net/network_component.h"

namespace vantor {
class AudioSource;
class Camera;
}  // namespace vantor

namespace vantor::physics {
class Collider;
class Rigidbody;
class WheelCollider;
}  // namespace vantor::physics

namespace vantor::game {

class Car;
class Vehicle;

class CarControl : public net::NetworkComponent {
    VANTOR_COMPONENT(CarControl, NetworkComponent)
public:
    MortorType Type = MortorType::Rear;
    Ref<physics::WheelCollider> Wheel_FL, Wheel_FR, Wheel_RL, Wheel_RR;
    std::vector<float> GearRatio;
    int32_t CurrentGear = 0;
    float EngineTorque = 600.0f;
    float MaxEngineRPM = 3000.0f;
    float MinEngineRPM = 1000.0f;
    float SteerAngle = 10.0f;
    Ref<SceneObject> COM;
    float Speed = 0;  // km/h
    float maxSpeed = 150.0f;
    Ref<AudioSource> skidAudio;
    float EngineRPM = 0;
    float motorInput = 0;
    bool IsEngineStarted = false;
    Vec2 inputAxis{0, 0};
    bool inputBrake = false;
    SyncVar<float> steerAngleTemp{0.0f};
    SyncVar<float> audiopitch{0.0f};
    float latestMotorInput = 0;

    void Awake() override;
    void Update() override;

    void Controller(const Vec2& input, bool brake);
    void StartEngine(bool start);
    // The wheels in the order front left, front right, rear left, rear right (null where unset).
    std::vector<physics::WheelCollider*> Wheels() const;

    static void Reflect(Reflector<CarControl>& r);

private:
    void ServerStep();
    physics::Rigidbody* Body();
    AudioSource* EngineAudio();
    Ref<physics::Rigidbody> body_;
    Ref<AudioSource> engine_;
    Ref<Car> car_;
};

// Places a visible wheel where its collider's wheel is and rolls it.
class WheelAlignment : public Component {
    VANTOR_COMPONENT(WheelAlignment, Component)
public:
    Ref<physics::WheelCollider> CorrespondingCollider;
    TemplateRef SlipPrefab;
    float RotationValue = 0;  // degrees

    void Update() override;
    static void Reflect(Reflector<WheelAlignment>& r);

private:
    Vec3 lastCentre_{0, 0, 0};
    bool hasLast_ = false;
};

// Pushes the body down on the compressed side of one axle.
class AntiRoll : public Component {
    VANTOR_COMPONENT(AntiRoll, Component)
public:
    Ref<physics::WheelCollider> WheelL, WheelR;
    float antiRoll = 5000.0f;

    void FixedUpdate() override;
    static void Reflect(Reflector<AntiRoll>& r);
};

// A trigger round the car: what it runs into is hurt by the car's speed.
class CarDamage : public Component {
    VANTOR_COMPONENT(CarDamage, Component)
public:
    // The layer of these triggers; two cars' triggers do not meet (the bodies do).
    static constexpr int kLayer = 9;
    AssetRef ClashSound;
    int32_t ClashDamage = 2;
    Ref<Car> Root;
    float VelocityThreshold = 3.0f;

    void Awake() override;
    void OnTriggerEnter(physics::Collider* other);
    static void Reflect(Reflector<CarDamage>& r);
};

// The camera behind and above the car while this device's player sits in it.
class ChaseCamera : public Component {
    VANTOR_COMPONENT(ChaseCamera, Component)
public:
    float Distance = 7.0f;
    float Height = 2.8f;
    float LookHeight = 1.2f;
    float Damping = 6.0f;

    void LateUpdate() override;
    void OnDisable() override;  // a wreck or a removed car gives the player's item view back
    // The driving line at the bottom of the screen: speed, fuel and how to get out.
    void OnGUI() override;
    // This device's player sits in `vehicle`.
    static bool LocalPlayerIn(const Vehicle& vehicle);
    // Where the driver's status line goes in a window of `screen` pixels (from the top left):
    // centred above the HUD's shortcut bar, which scales with the window like the rest of it.
    static Rect StatusLineRect(Vec2 screen);
    static void Reflect(Reflector<ChaseCamera>& r);

private:
    // The first-person item view of the local player in the car: hidden from behind the car.
    void ShowHeldItem(const Vehicle& vehicle, bool show);
    bool following_ = false;
    Ref<SceneObject> hiddenItemView_;
    Vec3 lastCar_{0, 0, 0};
    float shownSpeed_ = 0;
};

}  // namespace vantor::game
