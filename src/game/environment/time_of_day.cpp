/*
 * Advances the time of day and colours sky, fog, ambient light and sun from ramp pictures sampled
 * at that time. DayNightCycle steps its clock through environment::StepDay and recolours every
 * frame. EnvironmentManager has the server publish its cycle's Timer in dayTimeSync, and every
 * peer writes the synced value back into its own cycle. Felled trees travel the same way as one
 * string, handed on to the trees component by message.
 */
#include "game/environment/time_of_day.h"

#include <optional>

#include "engine/gui/texture.h"
#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/core/type_lookup.h"

namespace vantor::game {

namespace {
struct HeldTime {
    std::optional<float> t;
};
}  // namespace

// Has to be called before a cycle's Start, the one place that reads the held value.
void HoldTimeOfDay(World& world, float t) { world.Statics<HeldTime>().t = t; }

void DayNightCycle::Reflect(Reflector<DayNightCycle>& r) {
    r.field("DirectionLight", &DayNightCycle::DirectionLight);
    r.field("SkyColors", &DayNightCycle::SkyColors);
    r.field("LightColor", &DayNightCycle::LightColor);
    r.field("AmbientColor", &DayNightCycle::AmbientColor);
    r.field("HorizonColors", &DayNightCycle::HorizonColors);
    r.field("TimePerDay", &DayNightCycle::TimePerDay);
    r.field("Timer", &DayNightCycle::Timer);
    r.field("MaxFade", &DayNightCycle::MaxFade);
    r.field("FadeOnTime", &DayNightCycle::FadeOnTime);
    r.field("Freeze", &DayNightCycle::Freeze);
    r.field("LightRotation", &DayNightCycle::LightRotation);
}

void DayNightCycle::Start() {
    if (const auto& held = world().Statics<HeldTime>().t) {
        Timer = *held;
        Freeze = true;
    }
    // Stepped mode measures from these two marks; without them its first interval would count from
    // clock time zero.
    timeTemp = world().clock().time();
    fade = Timer;
    ApplyColors();
}

void DayNightCycle::Update() {
    // StepDay works on a plain struct, so the three running values are copied in and must all be
    // copied back, or their progress is lost.
    environment::DayClock day{Timer, fade, timeTemp};
    environment::StepDay(day, {TimePerDay, MaxFade, FadeOnTime, Freeze}, world().clock().time(),
                         world().clock().deltaTime());
    Timer = day.Timer;
    fade = day.fade;
    timeTemp = day.timeTemp;
    ApplyColors();
}

void DayNightCycle::ApplyColors() {
    World& w = world();
    Light* sun = DirectionLight.get();
    // Timer covers one day as 0..1, so 0.25 turns the sun 90 degrees about x and 0.5 turns it 180.
    if (LightRotation && sun) sun->transform().SetRotation(EulerDegrees(Vec3(Timer * 360.0f, 0, 0)));
    TextureStore& pictures = Textures(w);
    RenderSettings& rs = RenderSettings::Of(w);
    // When a ramp gives no picture, the setting it feeds keeps its earlier value.
    if (const Texture* sky = pictures.Get(w, SkyColors)) {
        const Color c = sky->GetPixelBilinear(Timer, 0);
        rs.skyTint = c;
        rs.fogColor = c;
    }
    if (const Texture* horizon = pictures.Get(w, HorizonColors)) rs.skyHorizon = horizon->GetPixelBilinear(Timer, 0);
    if (const Texture* ambient = pictures.Get(w, AmbientColor)) rs.ambientLight = ambient->GetPixelBilinear(Timer, 0);
    if (const Texture* light = pictures.Get(w, LightColor); light && sun) sun->color = light->GetPixelBilinear(Timer, 0);
}

void EnvironmentManager::Reflect(Reflector<EnvironmentManager>& r) {
    r.field("dayNight", &EnvironmentManager::dayNight);
    r.sync("dayTimeSync", &EnvironmentManager::dayTimeSync);
    r.sync("TreesCutData", &EnvironmentManager::TreesCutData, &EnvironmentManager::OnTreesChanged);
    r.message("UpdateTrees", &EnvironmentManager::UpdateTrees);
}

void EnvironmentManager::Start() {
    // The trees of a level without them stay absent; looked up once.
    if (!Trees) Trees = FindFirstByTypeName(world(), "TreesManager");
    // Set even when nothing was found, so that OnStartLocalPlayer does not search again.
    treesLooked_ = true;
}

void EnvironmentManager::Update() {
    if (!dayNight) dayNight.Reset(world().FindObjectOfType<DayNightCycle>());
    DayNightCycle* cycle = dayNight.get();
    if (!cycle) return;
    // The server writes before the read below and so keeps its own time; on a client that read
    // replaces the locally stepped Timer.
    if (isServer()) dayTimeSync = cycle->Timer;
    cycle->Timer = dayTimeSync.get();
}

void EnvironmentManager::OnStartLocalPlayer() {
    // The local player can start before this component's Start has run, and the message needs the
    // trees looked up.
    if (!treesLooked_) Start();
    CallMessage(Trees.get(), "OnClientStart");
}

void EnvironmentManager::UpdateTrees(const std::string& treecutdata) {
    if (!isServer()) return;
    TreesCutData = treecutdata;
}

void EnvironmentManager::OnTreesChanged(const std::string& treecutdata) {
    TreesCutData = treecutdata;
    CallMessage(Trees.get(), "UpdateRemovedTrees", treecutdata);
}

}  // namespace vantor::game
