/*
 * Drives a car on the server and presents it on every peer. Controller stores the driver's input;
 * the server's Update turns it into gear, fuel, steering and wheel torques, then clears it, while
 * clients make the body kinematic and apply the synchronised steering angle and engine pitch. The
 * visible wheels and the chase camera work from poses, so they also move where nothing is
 * simulated. Anti-roll forces act on non-kinematic bodies, and the damage trigger turns the car's
 * velocity into a damage message for what it hits.
 */
#include "game/vehicles/car_control.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/audio/audio.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/text.h"
#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/characters/damage_package.h"
#include "game/characters/fps_camera.h"
#include "game/vehicles/vehicle.h"
#include "physics/collider.h"
#include "physics/layer_matrix.h"
#include "physics/physics_world.h"
#include "physics/rigidbody.h"
#include "physics/wheel_collider.h"

namespace vantor::game {

using physics::WheelCollider;

// ---- CarControl -----------------------------------------------------------------------------

void CarControl::Reflect(Reflector<CarControl>& r) {
    r.field("Type", &CarControl::Type);
    r.field("Wheel_FL", &CarControl::Wheel_FL);
    r.field("Wheel_FR", &CarControl::Wheel_FR);
    r.field("Wheel_RL", &CarControl::Wheel_RL);
    r.field("Wheel_RR", &CarControl::Wheel_RR);
    r.field("GearRatio", &CarControl::GearRatio);
    r.field("CurrentGear", &CarControl::CurrentGear);
    r.field("EngineTorque", &CarControl::EngineTorque);
    r.field("MaxEngineRPM", &CarControl::MaxEngineRPM);
    r.field("MinEngineRPM", &CarControl::MinEngineRPM);
    r.field("SteerAngle", &CarControl::SteerAngle);
    r.field("COM", &CarControl::COM);
    r.field("maxSpeed", &CarControl::maxSpeed);
    r.field("skidAudio", &CarControl::skidAudio);
    // Only these two values are synchronised. Speed and EngineRPM are not, so a client has to
    // derive what it shows from the car's movement.
    r.sync("steerAngleTemp", &CarControl::steerAngleTemp);
    r.sync("audiopitch", &CarControl::audiopitch);
}

physics::Rigidbody* CarControl::Body() {
    // Looked up on first use and cached; while nothing is found, the next call searches again.
    if (!body_) body_.Reset(GetComponent<physics::Rigidbody>());
    return body_.get();
}

AudioSource* CarControl::EngineAudio() {
    if (!engine_) engine_.Reset(GetComponent<AudioSource>());
    return engine_.get();
}

void CarControl::Awake() {
    NetworkComponent::Awake();
    car_.Reset(GetComponent<Car>());
    // ServerStep clamps the gear to size - 1 and indexes the list, so it must hold at least one
    // ratio.
    if (GearRatio.empty()) GearRatio = {1.0f};
    CurrentGear = std::clamp(CurrentGear, 0, static_cast<int32_t>(GearRatio.size()) - 1);
    if (physics::Rigidbody* rb = Body(); rb && COM) {
        const Vec3 local = COM->transform().localPosition();
        // The marker's local position does not include the car's own scale, so it is applied here:
        // an offset of -0.3 on a car scaled by 2 becomes -0.6.
        rb->SetCenterOfMass(local * transform().localScale());
    }
}

// Only stores the input. ServerStep uses it once and clears it, so it has to be supplied again for
// every frame in which the driver holds a control.
void CarControl::Controller(const Vec2& input, bool brake) {
    inputAxis = input;
    inputBrake = brake;
}

void CarControl::StartEngine(bool start) { IsEngineStarted = start; }

std::vector<WheelCollider*> CarControl::Wheels() const {
    return {Wheel_FL.get(), Wheel_FR.get(), Wheel_RL.get(), Wheel_RR.get()};
}

void CarControl::Update() {
    physics::Rigidbody* rb = Body();
    if (isServer()) {
        ServerStep();
    } else {
        if (AudioSource* a = EngineAudio()) a->pitch = audiopitch;
        // Only the front wheels steer, so the rear ones need no angle from the server.
        for (WheelCollider* w : {Wheel_FL.get(), Wheel_FR.get()})
            if (w) w->steerAngle = steerAngleTemp;
        // The server simulates; a client's copy only follows its pose.
        if (rb && !rb->isKinematic) rb->SetKinematic(true);
    }
    latestMotorInput = motorInput;
}

// The order matters: wheel speed gives the engine speed, that picks the gear, and the gear's ratio
// then sets the torque. Input is cleared only after everything has read it.
void CarControl::ServerStep() {
    physics::Rigidbody* rb = Body();
    WheelCollider* fl = Wheel_FL.get();
    WheelCollider* fr = Wheel_FR.get();
    WheelCollider* rl = Wheel_RL.get();
    WheelCollider* rr = Wheel_RR.get();
    if (rb) {
        if (rb->isKinematic) rb->SetKinematic(false);
        const float v = glm::length(rb->velocity());
        // From metres per second to km/h: 10 m/s gives a Speed of 36 and, below, a drag of 0.1, so
        // resistance grows with speed.
        Speed = v * 3.6f;
        rb->SetDrag(v / 100.0f);
    }
    const float flRpm = fl ? fl->rpm() : 0.0f;
    const float frRpm = fr ? fr->rpm() : 0.0f;
    const size_t gear = static_cast<size_t>(std::clamp(CurrentGear, 0, static_cast<int32_t>(GearRatio.size()) - 1));
    // Engine speed follows the front wheels, not the throttle: wheels at 200 and 220 rpm with a
    // ratio of 3 give 630. A stopped engine reads 0.
    EngineRPM = IsEngineStarted ? (flRpm + frRpm) / 2.0f * GearRatio[gear] : 0.0f;
    CurrentGear = vehicle::ShiftGear(CurrentGear, EngineRPM, flRpm, GearRatio, MaxEngineRPM, MinEngineRPM);
    motorInput = inputAxis.y;
    // An empty tank gives no throttle; the brakes still hold.
    if (Car* c = car_.get()) {
        // Fuel is used only with the engine running and some throttle applied; idling costs
        // nothing.
        if (c->Fuel.get() <= 0.0f) motorInput = 0.0f;
        else if (IsEngineStarted && motorInput != 0.0f)
            c->Fuel = vehicle::FuelAfter(c->Fuel, motorInput, world().clock().deltaTime(), c->FuelUse);
    }
    // The absolute value makes reversing sound like driving forward. 1500 of 3000 rpm gives 1.5,
    // and the cap holds it at 2 beyond the maximum.
    float pitch = std::fabs(EngineRPM / MaxEngineRPM) + 1.0f;
    pitch = std::min(pitch, 2.0f);
    const float steer = SteerAngle * inputAxis.x;
    steerAngleTemp = steer;
    if (fl) fl->steerAngle = steer;
    if (fr) fr->steerAngle = steer;

    // Clamped anew because ShiftGear may have changed the gear since the first index was taken;
    // the torque uses the new ratio.
    const size_t g = static_cast<size_t>(std::clamp(CurrentGear, 0, static_cast<int32_t>(GearRatio.size()) - 1));
    const vehicle::WheelTorques drive =
        vehicle::DriveTorques(Type, EngineTorque, GearRatio[g], motorInput, Speed, maxSpeed, IsEngineStarted);
    // The front left wheel's present brake torque is an input here, so this must come before the
    // set calls overwrite it.
    const vehicle::WheelTorques brake =
        vehicle::BrakeTorques(inputBrake, IsEngineStarted, fl ? fl->brakeTorque : 0.0f);
    auto set = [](WheelCollider* w, float motor, float brakeTorque) {
        if (!w) return;
        w->motorTorque = motor;
        w->brakeTorque = brakeTorque;
    };
    set(fl, drive.fl, brake.fl);
    set(fr, drive.fr, brake.fr);
    set(rl, drive.rl, brake.rl);
    set(rr, drive.rr, brake.rr);

    if (AudioSource* skid = skidAudio.get()) {
        physics::WheelHit hit;
        // The rear right wheel alone decides the skid sound. The slip is read only after
        // GetGroundHit has filled the hit.
        skid->SetEnabled(rr && rr->GetGroundHit(hit) && std::fabs(hit.sidewaysSlip) > 10.0f);
    }
    // Without this, a driver who leaves or stops sending would keep the last throttle and brake
    // applied.
    inputAxis = Vec2(0, 0);
    inputBrake = false;
    if (AudioSource* a = EngineAudio()) a->pitch = pitch;
    audiopitch = pitch;
    // Read back from the front left wheel, so clients receive the angle that wheel really has;
    // without the wheel the computed one is sent.
    steerAngleTemp = fl ? fl->steerAngle : steer;
}

// ---- WheelAlignment -------------------------------------------------------------------------

void WheelAlignment::Reflect(Reflector<WheelAlignment>& r) {
    r.field("CorrespondingCollider", &WheelAlignment::CorrespondingCollider);
    r.field("SlipPrefab", &WheelAlignment::SlipPrefab);
    r.field("RotationValue", &WheelAlignment::RotationValue);
}

// Places the wheel by its own raycast and rolls it by the collider's rpm or, failing that, by the
// distance covered. The rotation is applied before RotationValue advances, so each step of the
// roll shows one frame later.
void WheelAlignment::Update() {
    WheelCollider* w = CorrespondingCollider.get();
    if (!w) return;
    const Transform& ct = w->transform();
    const Vec3 centre = ct.position();
    const Vec3 up = ct.up();
    // The lowest point the tyre can reach: a suspension of 0.3 and a radius of 0.4 make the ray
    // 0.7 long.
    const float reach = w->suspensionDistance + w->radius;
    // The nearest ground below, not the car's own parts.
    const auto* car = w->object().GetComponentInParent<Vehicle>();
    const Transform* own = car ? &car->transform() : &w->transform().root();
    std::vector<physics::RaycastHit> hits;
    physics::PhysicsWorld::Get(world()).RaycastAll(centre, -up, hits, reach, physics::kAllLayers,
                                                   physics::QueryTriggers::Ignore);
    const physics::RaycastHit* ground = nullptr;
    for (const physics::RaycastHit& h : hits) {
        if (!h.object || h.object->transform().IsChildOf(*own)) continue;
        // The nearest hit is picked by comparison, so the order in which the hits arrive does not
        // matter.
        if (!ground || h.distance < ground->distance) ground = &h;
    }
    // On the ground the wheel's centre sits one radius above the contact point; in the air it
    // hangs at full suspension length.
    transform().SetPosition(ground ? ground->point + up * w->radius : centre - up * w->suspensionDistance);
    transform().SetRotation(ct.rotation() * EulerDegrees(RotationValue, w->steerAngle, 0.0f));

    float rpm = w->rpm();
    const float dt = world().clock().deltaTime();
    // A client's copy is not simulated: roll by how far the wheel went.
    if (rpm == 0.0f && hasLast_ && dt > 0 && w->radius > 0) {
        const float along = glm::dot(centre - lastCentre_, ct.forward());
        // Distance over time, divided by the circumference, gives turns per second. At 5 m/s with
        // a radius of 0.4 that is about 1.99 turns, or 119 rpm; driving backwards gives a negative
        // value.
        rpm = along / dt / (2.0f * glm::pi<float>() * w->radius) * 60.0f;
    }
    lastCentre_ = centre;
    hasLast_ = true;
    // One rpm is 6 degrees per second: 100 rpm over 0.02 s adds 12 degrees. The remainder keeps
    // the angle small, so precision does not fade on long drives.
    RotationValue = std::fmod(RotationValue + rpm * 6.0f * dt, 360.0f);

    physics::WheelHit hit;
    if (!SlipPrefab.empty() && w->GetGroundHit(hit) && std::fabs(hit.sidewaysSlip) > 10.0f) {
        try {
            // A mark is made in every frame the wheel slides beyond the limit; a failed one is
            // logged and the wheel carries on.
            world().Instantiate(SlipPrefab, hit.point, QuatIdentity());
        } catch (const std::exception& e) {
            world().log().error("skid mark '{}' could not be made: {}", SlipPrefab.path, e.what());
        }
    }
}

// ---- AntiRoll -------------------------------------------------------------------------------

void AntiRoll::Reflect(Reflector<AntiRoll>& r) {
    r.field("WheelL", &AntiRoll::WheelL);
    r.field("WheelR", &AntiRoll::WheelR);
    r.field("antiRoll", &AntiRoll::antiRoll);
}

// Compares how far the two springs of an axle are extended and counters the difference. Kinematic
// bodies are skipped, which leaves out the clients' copies.
void AntiRoll::FixedUpdate() {
    WheelCollider* l = WheelL.get();
    WheelCollider* r = WheelR.get();
    auto* rb = GetComponent<physics::Rigidbody>();
    if (!l || !r || !rb || rb->isKinematic) return;
    auto travel = [](WheelCollider& w, physics::WheelHit& hit) {
        // An airborne wheel counts as fully extended, 1; a missing suspension length does too,
        // which avoids dividing by zero.
        if (!w.GetGroundHit(hit) || w.suspensionDistance <= 0) return 1.0f;
        // The contact point's depth below the wheel, less the radius, as a share of the
        // suspension: 0.5 deep with radius 0.4 and length 0.3 gives about 0.33.
        return (-w.transform().InverseTransformPoint(hit.point).y - w.radius) / w.suspensionDistance;
    };
    physics::WheelHit hl, hr;
    const float tl = travel(*l, hl);
    const float tr = travel(*r, hr);
    const float force = (tl - tr) * antiRoll;
    // With travel 0.2 on the left, 0.6 on the right and antiRoll 5000, force is -2000: the body is
    // pushed up on the compressed left and down on the right. A wheel off the ground passes on no
    // force.
    if (l->isGrounded()) rb->AddForceAtPosition(l->transform().up() * -force, l->transform().position());
    if (r->isGrounded()) rb->AddForceAtPosition(r->transform().up() * force, r->transform().position());
}

// ---- CarDamage ------------------------------------------------------------------------------

void CarDamage::Reflect(Reflector<CarDamage>& r) {
    r.field("ClashSound", &CarDamage::ClashSound);
    r.field("ClashDamage", &CarDamage::ClashDamage);
    r.field("Root", &CarDamage::Root);
    r.field("VelocityThreshold", &CarDamage::VelocityThreshold);
    r.message("OnTriggerEnter", &CarDamage::OnTriggerEnter);
}

// A Root set in the level is kept; otherwise the car is found among the parents. Without either,
// OnTriggerEnter does nothing.
void CarDamage::Awake() {
    if (!Root) Root.Reset(object().GetComponentInParent<Car>());
    object().SetLayer(kLayer);
    physics::IgnoreLayerCollision(world(), kLayer, kLayer);
}

void CarDamage::OnTriggerEnter(physics::Collider* other) {
    Car* car = Root.get();
    if (!other || !car) return;
    auto* rb = car->GetComponent<physics::Rigidbody>();
    if (!rb) return;
    // The car's own parts and passengers, and other triggers (hit zones, areas), are not run into.
    if (other->isTrigger || other->transform().IsChildOf(car->transform())) return;
    // What was hit: the damageable thing the collider belongs to (a car in a group of cars),
    // else the top of its hierarchy.
    auto* hurt = other->object().GetComponentInParent<DamageManager>();
    SceneObject& hitRoot = hurt ? hurt->object() : other->object().root();
    const Vec3 v = rb->velocity();
    const float speed = glm::length(v);
    // The sound depends on VelocityThreshold alone and comes before the damage test, so a clash
    // can be heard without hurting.
    if (!ClashSound.empty() && speed > VelocityThreshold)
        if (auto* audio = car->GetComponent<AudioSource>()) audio->PlayOneShot(ClashSound);
    DamagePackage pack;
    pack.Position = transform().position();
    pack.Direction = v * 2.0f;
    pack.Normal = SafeNormalize(v);
    pack.Damage = vehicle::ClashDamage(ClashDamage, speed);
    // The first seat counts as the driver's, so the damage carries that passenger's id, or an
    // empty one if there is no such seat.
    pack.ID = car->Seats.empty() || !car->Seats.front() ? std::string() : car->Seats.front()->PassengerID;
    pack.Team = "car";
    pack.DamageType = 0;
    // Brushing past a standing car hurts nobody (and makes nobody cry out).
    if (pack.Damage <= 0) return;
    world().SendMessage(hitRoot, "DirectDamage", pack);
}

// ---- ChaseCamera ----------------------------------------------------------------------------

void ChaseCamera::Reflect(Reflector<ChaseCamera>& r) {
    r.field("Distance", &ChaseCamera::Distance);
    r.field("Height", &ChaseCamera::Height);
    r.field("LookHeight", &ChaseCamera::LookHeight);
    r.field("Damping", &ChaseCamera::Damping);
}

bool ChaseCamera::LocalPlayerIn(const Vehicle& vehicle) {
    for (const Ref<Seat>& s : vehicle.Seats)
        if (const Seat* seat = s.get())
            if (const CharacterDriver* p = seat->passenger.get(); p && p->isLocalPlayer()) return true;
    return false;
}

// Follows the car only while the local player sits in it. It runs after the Update calls, so the
// car's position for the frame is already settled by them.
void ChaseCamera::LateUpdate() {
    auto* cam = GetComponent<Camera>();
    const auto* v = object().GetComponentInParent<Vehicle>();
    const bool on = cam && v && LocalPlayerIn(*v);
    if (cam && cam->enabled() != on) cam->SetEnabled(on);
    if (!on) {
        // Reached every frame while the camera is off; repeating it is harmless because the item
        // view reference is emptied the first time.
        OnDisable();
        return;
    }
    if (!following_) ShowHeldItem(*v, false);
    const Transform& car = v->transform();
    const float dt = world().clock().deltaTime();
    if (following_ && dt > 0) {
        // Measured from the pose: 0.5 m in 0.02 s is 25 m/s, or 90 km/h. The first followed frame
        // is skipped, as lastCar_ is not set yet.
        const float kmh = glm::length(car.position() - lastCar_) / dt * 3.6f;
        // Closes part of the gap each frame, 8 percent at 0.02 s, to steady the number; the limit
        // of 1 prevents overshooting in frames longer than 0.25 s.
        shownSpeed_ += (kmh - shownSpeed_) * std::min(1.0f, dt * 4.0f);
    }
    lastCar_ = car.position();
    Vec3 back = car.forward();
    // Only the heading counts, so the camera does not dip or climb with the car's nose. A car
    // pointing straight up leaves no heading, hence the fallback below.
    back.y = 0;
    back = SafeNormalize(back);
    if (back == Vec3(0, 0, 0)) back = kForward;
    const Vec3 target = car.position() - back * Distance + kUp * Height;
    // The first frame jumps straight to the target. Later ones ease in at a pace that does not
    // depend on the frame rate: Damping 6 over 1/60 s covers about 9.5 percent of the way.
    const float k = following_ ? 1.0f - std::exp(-Damping * dt) : 1.0f;
    const Vec3 at = transform().position() + (target - transform().position()) * k;
    transform().SetPosition(at);
    const Vec3 look = car.position() + kUp * LookHeight - at;
    // A camera right at the look point has no direction to turn to and keeps its rotation.
    if (glm::length(look) > 1e-3f) transform().SetRotation(LookRotation(look, kUp));
    following_ = true;
}

void ChaseCamera::OnDisable() {
    // Restores the view through the stored reference rather than the seats, since the player may
    // have left the seat or the car may be going away.
    if (SceneObject* view = hiddenItemView_.get()) view->SetActive(true);
    hiddenItemView_.Reset();
    following_ = false;
    shownSpeed_ = 0;
}

void ChaseCamera::ShowHeldItem(const Vehicle& vehicle, bool show) {
    for (const Ref<Seat>& s : vehicle.Seats) {
        const Seat* seat = s.get();
        const CharacterDriver* p = seat ? seat->passenger.get() : nullptr;
        if (!p || !p->isLocalPlayer()) continue;
        for (FPSCamera* fc : p->object().GetComponentsInChildren<FPSCamera>(true))
            if (SceneObject* view = fc->FPSItemView.get()) {
                view->SetActive(show);
                // Remembered only when hiding, so OnDisable knows what to show again.
                if (!show) hiddenItemView_.Reset(view);
            }
    }
}

// Draws only while following and only for a Car with its control. Fuel is rounded up, so 0.2 left
// still shows as 1 and 0 appears only once the tank is empty.
void ChaseCamera::OnGUI() {
    if (!following_) return;
    const auto* c = object().GetComponentInParent<Car>();
    const CarControl* control = c ? c->car.get() : nullptr;
    if (!c || !control) return;
    // The server's speed is not synchronised; the pose is, so every peer can tell how fast it goes.
    const std::string text = c->VehicleName + "   " + FormatInt(static_cast<int64_t>(shownSpeed_)) + " km/h   Fuel " +
                             FormatInt(static_cast<int64_t>(std::ceil(c->Fuel.get()))) + "/" +
                             FormatInt(static_cast<int64_t>(c->FuelMax)) + "   F: get out";
    GuiStyle& style = Gui::skin().label;
    style.alignment = TextAnchor::MiddleCenter;
    Gui::Label(StatusLineRect({static_cast<float>(Screen::width()), static_cast<float>(Screen::height())}), text);
}

Rect ChaseCamera::StatusLineRect(Vec2 screen) {
    // The bar takes the bottom 64 units of a 1280 x 720 layout scaled by the smaller ratio.
    const float scale = std::max(0.1f, std::min(screen.x / 1280.0f, screen.y / 720.0f));
    const float bottom = screen.y - (64.0f + 10.0f) * scale;
    // At 1920 x 1080 the scale is 1.5 and bottom is 969, so the line starts at x 560, y 939. Its
    // own size stays 800 x 30 at any scale.
    return Rect{screen.x / 2 - 400, bottom - 30, 800, 30};
}

}  // namespace vantor::game
