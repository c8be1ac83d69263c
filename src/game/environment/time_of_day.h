#pragma once
// The time of day: the level's day-and-night cycle that colours sky, fog, ambient light and
// sun from 256 × 1 ramp pictures, and the session's environment that keeps the time (and the
// felled trees) the same on every peer.
#include <string>

#include "engine/ref.h"
#include "engine/reflect.h"
#include "game/environment/environment_rules.h"
#include "net/network_component.h"

namespace vantor {
class Light;
}

namespace vantor::game {

class DayNightCycle : public Component {
    VANTOR_COMPONENT(DayNightCycle, Component)
public:
    Ref<Light> DirectionLight;
    AssetRef SkyColors;       // sky tint and fog
    AssetRef LightColor;      // sun
    AssetRef AmbientColor;    // ambient light
    AssetRef HorizonColors;   // optional: the sky at the horizon (else the fog colour)
    float TimePerDay = 2;
    float Timer = 0;
    double timeTemp = 0;
    float fade = 0;
    float MaxFade = 20;
    bool FadeOnTime = true;
    bool Freeze = false;
    bool LightRotation = false;

    void Start() override;
    void Update() override;
    // Sun turn and colours for the current `Timer` (every frame, frozen or not).
    void ApplyColors();

    static void Reflect(Reflector<DayNightCycle>& r);
};

class EnvironmentManager : public net::NetworkComponent {
    VANTOR_COMPONENT(EnvironmentManager, net::NetworkComponent)
public:
    Ref<DayNightCycle> dayNight;
    Ref<Component> Trees;  // TreesManager
    net::SyncVar<float> dayTimeSync{0.0f};
    net::SyncVar<std::string> TreesCutData{std::string()};

    void Start() override;
    void Update() override;
    void OnStartLocalPlayer() override;
    // Server only: the felled trees every peer applies.
    void UpdateTrees(const std::string& treecutdata);
    void OnTreesChanged(const std::string& treecutdata);

    static void Reflect(Reflector<EnvironmentManager>& r);

private:
    bool treesLooked_ = false;
};

// The client's `--time-of-day`: every day-and-night cycle of this world starts frozen at `t`.
void HoldTimeOfDay(World& world, float t);

}  // namespace vantor::game
