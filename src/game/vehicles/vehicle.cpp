/*
 * Keeps characters on vehicle seats and carries their driving, leaving and refuelling requests to
 * the server. Each seat's PassengerID is the state the rest follows: requests only change that id,
 * and UpdateSeats then attaches or releases the character on every peer. The server packs the ids
 * into SeatsData, and clients unpack that text into their own seats. Driving input goes from
 * CharacterDriver through CmdDrive to Car::Drive, which stores it for the next Car::Update. The
 * server publishes its pose, and clients ease towards it in VehicleStep. Awake must fill the seat
 * list before any of this runs, since seats are known by their index.
 */
#include "game/vehicles/vehicle.h"

#include <cmath>

#include <spdlog/spdlog.h>

#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/vehicles/car_control.h"
#include "game/vehicles/vehicle_rules.h"
#include "net/network_identity.h"
#include "net/network_session.h"
#include "physics/character_controller.h"

namespace vantor::game {

namespace {

// q and -q are the same rotation, so the sign is flipped when the dot product is negative and the
// average follows the shorter arc. For unit inputs the average is then at least about 0.71 long,
// so the fallback to the target only matters for degenerate values such as zero quaternions.
Quat HalfwayTo(const Quat& from, Quat to) {
    if (glm::dot(from, to) < 0) to = -to;
    const Quat q = from * 0.5f + to * 0.5f;
    const float len = glm::length(q);
    return len > 1e-6f ? q / len : to;
}

// An unset seat still gives an empty entry, so that index i here stays index i in Seats.
std::vector<std::string> PassengerIds(const std::vector<Ref<Seat>>& seats) {
    std::vector<std::string> ids;
    ids.reserve(seats.size());
    for (const Ref<Seat>& s : seats) ids.push_back(s ? s->PassengerID : std::string());
    return ids;
}

SceneObject* LocalObject(const net::NetworkComponent& c, uint32_t netId) {
    net::NetworkSession* s = c.session();
    return s ? s->FindLocalObject(netId) : nullptr;
}

void SetMovementCollider(SceneObject& character, bool on) {
    if (auto* cc = character.GetComponent<physics::CharacterController>()) cc->SetEnabled(on);
}

// A refused request of a driver's client: through the session's aggregation and refusal
// budget, so a flood of them closes the connection.
void RefuseDriverCommand(const net::NetworkComponent& c, const char* call, const char* why) {
    const net::NetworkConnection* from = c.connectionToClient();
    c.RefuseCommand(std::string(call) + " refused",
                    fmt::format("{} for '{}' (net id {}, connection {}) refused: {}", call, c.object().name(),
                                c.netId(), from ? from->connectionId() : -1, why));
}

}  // namespace

// ---- Seat -----------------------------------------------------------------------------------

void Seat::Reflect(Reflector<Seat>& r) {
    r.field("VehicleRoot", &Seat::VehicleRoot);
    r.field("SeatID", &Seat::SeatID);
    r.field("PassengerID", &Seat::PassengerID);
    r.field("IsDriver", &Seat::IsDriver);
}

void Seat::Awake() {
    // The vehicle above the seat (the level may group its vehicles under one object).
    if (!VehicleRoot) VehicleRoot.Reset(object().GetComponentInParent<Vehicle>());
}

// Finds occupants in two ways, as children of the seat and through the passenger reference,
// because either link can exist without the other. UpdateSeats calls it every frame for an empty
// seat, so it must do nothing when nobody is there.
void Seat::CleanSeat() {
    // Copy first: leaving changes the children.
    std::vector<CharacterDriver*> below;
    for (Transform* child : transform().children())
        if (auto* d = child->object().GetComponent<CharacterDriver>()) below.push_back(d);
    for (CharacterDriver* d : below) {
        d->transform().SetParent(nullptr);
        d->DrivingSeat.Reset();
    }
    // A passenger detached just above has no parent or seat left, so NoVehicle then only turns its
    // collider on and clears CurrentVehicle.
    if (CharacterDriver* p = passenger.get()) {
        p->NoVehicle();
        passenger.Reset();
    }
}

// ---- Vehicle --------------------------------------------------------------------------------

void Vehicle::Reflect(Reflector<Vehicle>& r) {
    r.field("Seats", &Vehicle::Seats);
    r.field("VehicleName", &Vehicle::VehicleName);
    // Change bits 512, 1024, 2048 and 4096, after those of DamageManager.
    r.sync("VehicleID", &Vehicle::VehicleID);
    r.sync("SeatsData", &Vehicle::SeatsData, &Vehicle::OnSeatDataChanged);
    r.sync("positionSync", &Vehicle::positionSync);
    r.sync("rotationSync", &Vehicle::rotationSync);
    r.message("Pickup", &Vehicle::Pickup);
    r.message("GetInfo", &Vehicle::GetInfo);
}

void Vehicle::Awake() {
    DamageManager::Awake();
    // The order found here numbers the seats. It has to be the same on server and clients, because
    // SeatsData names seats by position only.
    if (Seats.empty())
        for (Seat* s : object().GetComponentsInChildren<Seat>(true)) Seats.emplace_back(s);
    // Starts the synced pose at the placed one, so that a client does not blend towards a default
    // pose before it has a real one.
    positionSync.raw() = transform().position();
    rotationSync.raw() = transform().rotation();
}

void Vehicle::OnStartServer() {
    VehicleID = FormatInt(netId());
    positionSync = transform().position();
    rotationSync = transform().rotation();
    GenSeatsData();
}

// Applies the seat text the client holds at its start, so passengers who sat down before it joined
// are seated by the next UpdateSeats.
void Vehicle::OnStartClient() {
    DamageManager::OnStartClient();
    OnSeatDataChanged(SeatsData.get());
}

void Vehicle::OnDestroyed() {
    for (Ref<Seat>& s : Seats)
        if (Seat* seat = s.get()) seat->CleanSeat();
}

void Vehicle::Pickup(Component* character) {
    if (!character || character->destroyed()) return;
    // Typed as Component* to match the parameter of CharacterDriver::PickupCarCallback, which
    // receives this message by name.
    Component* self = this;
    world().SendMessage(character->object(), "PickupCarCallback", self, SendOptions::RequireReceiver);
}

void Vehicle::Drive(const Vec2&, bool) {}

void Vehicle::Update() {
    VehicleStep();
    bool driven = false;
    for (const Ref<Seat>& s : Seats)
        if (const Seat* seat = s.get(); seat && seat->IsDriver && seat->passenger) driven = true;
    // Looks for a passenger on a seat marked IsDriver, which is stricter than hasDriver: that one
    // is set by a passenger on any seat.
    if (!driven) incontrol = false;
}

// Cleared on every physics step, so the label lasts only while something keeps sending GetInfo.
void Vehicle::FixedUpdate() { ShowInfo = false; }

void Vehicle::Report() {
    const double now = world().clock().realtimeSinceStartup();
    if (now < nextReport_ || !world().log().should_log(spdlog::level::debug)) return;
    nextReport_ = now + 1.0;
    const Vec3 p = transform().position();
    world().log().debug("vehicle \"{}\" net {} at ({}, {}, {}) hp {} seats \"{}\"", VehicleName, netId(),
                        FormatFixed(p.x, 2), FormatFixed(p.y, 2), FormatFixed(p.z, 2), HP.get(), SeatsData.get());
}

void Vehicle::VehicleStep() {
    DamageUpdate();
    UpdateSeats();
    Report();
    Transform& tr = transform();
    if (isServer()) {
        positionSync = tr.position();
        rotationSync = tr.rotation();
        return;  // the server's pose is the body's own
    }
    if (!identity() || !identity()->isSpawned()) return;
    // Covers half of the remaining gap each frame: 8 units off becomes 4, then 2, then 1. The
    // speed of the easing therefore depends on the frame rate.
    tr.SetPosition((tr.position() + positionSync.get()) * 0.5f);
    tr.SetRotation(HalfwayTo(tr.rotation(), rotationSync.get()));
}

// Makes the scene match the PassengerIDs, and is repeated every frame so that late objects and
// changed ids are picked up without further events. With id "17", object 17 is looked up, parented
// to the seat and held there; once the id is empty, CleanSeat lets it go.
void Vehicle::UpdateSeats() {
    hasDriver = false;
    for (Ref<Seat>& s : Seats) {
        Seat* seat = s.get();
        if (!seat) continue;
        // A wreck keeps nobody: its passengers get out before it goes.
        if (!IsAlive && isServer()) seat->PassengerID.clear();
        if (seat->PassengerID.empty()) {
            seat->CleanSeat();
            continue;
        }
        const std::optional<uint32_t> id = vehicle::ParseNetId(seat->PassengerID);
        SceneObject* obj = id ? LocalObject(*this, *id) : nullptr;
        CharacterDriver* driver = obj ? obj->GetComponent<CharacterDriver>() : nullptr;
        if (!driver) {
            // The server has every object: a passenger it does not know has left the game.
            if (isServer()) seat->PassengerID.clear();
            continue;  // a client waits until the object is there
        }
        Transform& ct = obj->transform();
        if (ct.parent() != &seat->transform()) ct.SetParent(&seat->transform());
        // Set every frame, not just on parenting, so that the character cannot drift off the seat.
        // Its rotation is left alone.
        ct.SetPosition(seat->transform().position());
        driver->CurrentVehicle.Reset(this);
        // Off for as long as the character sits; NoVehicle turns it on again.
        SetMovementCollider(*obj, false);
        driver->DrivingSeat.Reset(seat);
        seat->passenger.Reset(driver);
        hasDriver = true;
        const auto* ch = obj->GetComponent<CharacterSystem>();
        // A dead passenger loses only the id here; the release follows in the next pass, through
        // the empty id branch.
        if (ch && !ch->IsAlive) seat->PassengerID.clear();
    }
    // Comes after the loop so that the text includes every id cleared in this pass.
    if (isServer()) GenSeatsData();
}

// Only records who sits where; UpdateSeats does the attaching. It does not test whether the seat
// is taken, so the number must come from FindOpenSeatID or from the server. The -1 of a full
// vehicle ends at the range check.
void Vehicle::GetInTheVehicle(CharacterDriver* driver, int32_t seatID) {
    if (!driver || seatID < 0 || seatID >= static_cast<int32_t>(Seats.size())) return;
    Seat* seat = Seats[static_cast<size_t>(seatID)].get();
    if (!seat) return;
    driver->CurrentVehicle.Reset(this);
    seat->PassengerID = FormatInt(driver->netId());
    seat->passenger.Reset(driver);
}

// Clears just the id. The character itself is released by NoVehicle or by the next UpdateSeats.
void Vehicle::GetOutTheVehicle(CharacterDriver* driver) {
    if (!driver) return;
    const std::string id = FormatInt(driver->netId());
    world().log().info("Get out this car {}", id);
    for (Ref<Seat>& s : Seats)
        if (Seat* seat = s.get(); seat && seat->PassengerID == id) {
            seat->PassengerID.clear();
            break;
        }
}

int32_t Vehicle::FindOpenSeatID() const { return vehicle::FirstFreeSeat(PassengerIds(Seats)); }

// With 17 on the first of three seats and 23 on the third, the text is "17,,23,". Clients return
// early, as their text comes from the server.
void Vehicle::GenSeatsData() {
    if (!isServer()) return;
    SeatsData = vehicle::SeatsText(PassengerIds(Seats));
}

void Vehicle::OnSeatDataChanged(const std::string& seatsdata) {
    SeatsData = seatsdata;
    // A text with fewer fields than there are seats changes no seat: "17," is ignored by a vehicle
    // with three.
    const auto ids = vehicle::ReadSeatsText(seatsdata, Seats.size());
    if (!ids) return;
    for (size_t i = 0; i < Seats.size(); ++i)
        if (Seat* seat = Seats[i].get()) seat->PassengerID = (*ids)[i];
}

void Vehicle::GetInfo() { ShowInfo = true; }

void Vehicle::OnGUI() {
    if (!ShowInfo || ChaseCamera::LocalPlayerIn(*this)) return;  // no offer to get into the car one sits in
    Camera* cam = Camera::main(world());
    if (!cam) return;
    const Vec3 screen = cam->WorldToScreenPoint(transform().position());
    // A point behind the camera has no meaningful place on the screen.
    if (screen.z <= 0) return;
    GuiStyle& style = Gui::skin().label;
    style.alignment = TextAnchor::MiddleCenter;
    // The label's y is measured from the opposite edge to the projected point: at a height of
    // 1080, a y of 300 becomes 780.
    Gui::Label(Rect{screen.x, static_cast<float>(Screen::height()) - screen.y, 200, 60}, "Get in\n" + VehicleName);
}

// ---- Car ------------------------------------------------------------------------------------

void Car::Reflect(Reflector<Car>& r) {
    r.field("FuelMax", &Car::FuelMax);
    r.field("FuelUse", &Car::FuelUse);
    r.sync("Fuel", &Car::Fuel);
    r.message("ApplyFuel", &Car::ApplyFuel);
}

void Car::Awake() {
    Vehicle::Awake();
    car.Reset(GetComponent<CarControl>());
}

// Replaces Vehicle::Update and so calls VehicleStep itself. That comes last, so hasDriver is still
// the result of the previous frame's seat update when the engine is set.
void Car::Update() {
    CarControl* c = car.get();
    if (c && isServer() && incontrol) c->Controller(inputTemp, brakeTemp);
    if (c) c->StartEngine(hasDriver);
    VehicleStep();
}

void Car::Drive(const Vec2& input, bool brake) {
    brakeTemp = brake;
    inputTemp = input;
    // Zero input without the brake counts as not in control, and Update then makes no Controller
    // call.
    incontrol = input != Vec2(0, 0) || brake;
}

// On a client the request travels through the local player's Refuel and CmdRefuel, and comes back
// to this method on the server. There, 90 plus 25 with a FuelMax of 100 gives 100.
void Car::ApplyFuel(float amount) {
    if (isServer()) {
        Fuel = vehicle::Refilled(Fuel, amount, FuelMax);
        return;
    }
    for (CharacterDriver* d : world().FindObjectsOfType<CharacterDriver>())
        if (d->isLocalPlayer()) {
            d->Refuel(*this, amount);
            return;
        }
}

// ---- CharacterDriver --------------------------------------------------------------------------

void CharacterDriver::Reflect(Reflector<CharacterDriver>& r) {
    r.command("CmdDrive", &CharacterDriver::CmdDrive, Channel::Reliable);
    r.command("CmdOutVehicle", &CharacterDriver::CmdOutVehicle, Channel::Reliable);
    r.rpc("RpcOutVehicle", &CharacterDriver::RpcOutVehicle, Channel::Reliable);
    r.command("CmdRequstToGetCar", &CharacterDriver::CmdRequstToGetCar, Channel::Reliable);
    r.rpc("RpcCarCallback", &CharacterDriver::RpcCarCallback, Channel::Reliable);
    r.command("CmdRefuel", &CharacterDriver::CmdRefuel, Channel::Reliable);
    // Vehicle::Pickup sends to this name and requires a receiver, so the two strings must stay
    // equal.
    r.message("PickupCarCallback", &CharacterDriver::PickupCarCallback);
    r.message("NoVehicle", &CharacterDriver::NoVehicle);
}

CharacterSystem* CharacterDriver::Character() {
    if (!character) character.Reset(GetComponent<CharacterSystem>());
    return character.get();
}

void CharacterDriver::Update() { Character(); }

void CharacterDriver::Drive(const Vec2& input, bool brake) { Command(&CharacterDriver::CmdDrive, input, brake); }

void CharacterDriver::OutVehicle() {
    // Only a seated character has anything to leave (F also interacts).
    if (DrivingSeat || CurrentVehicle) Command(&CharacterDriver::CmdOutVehicle);
}

void CharacterDriver::PickupCarCallback(Component* car) {
    auto* v = dynamic_cast<Vehicle*>(car);
    if (!v || v->destroyed()) return;
    // The interaction ray runs on the server, which asks for the seat itself.
    if (isServer()) CmdRequstToGetCar(v->netId());
    else Command(&CharacterDriver::CmdRequstToGetCar, v->netId());
}

// Undoes what UpdateSeats set up. The seat and the exit point are read before detaching and
// resetting, since both are lost afterwards. A character without a parent is not moved.
void CharacterDriver::NoVehicle() {
    Transform& tr = transform();
    Seat* seat = DrivingSeat.get();
    if (tr.parent()) {
        // The owner steps out beside its seat, upright, clear of the body.
        const bool place = seat && hasAuthority();
        Vec3 out = tr.position();
        if (place) {
            Transform& st = seat->transform();
            const Transform& car = seat->VehicleRoot ? seat->VehicleRoot->transform() : st.root();
            // The exit is on the seat's own side: a local x of -0.4 gives 1.8 units to the car's
            // left, while 0 counts as right. The car's axis is used, so a turned seat does not
            // change the direction.
            const float side = st.localPosition().x < 0 ? -1.0f : 1.0f;
            out = st.position() + car.right() * (side * 1.8f) + kUp * 0.3f;
        }
        tr.SetParent(nullptr);
        if (place) {
            tr.SetPosition(out);
            const Vec3 f = tr.forward();
            // Drops the tilt taken over from the car by flattening the view direction. Looking
            // almost straight up or down leaves no usable heading, and the rotation then stays as
            // it is.
            if (std::fabs(f.x) + std::fabs(f.z) > 1e-4f) tr.SetRotation(LookRotation(Vec3(f.x, 0, f.z), kUp));
        }
    }
    SetMovementCollider(object(), true);
    CurrentVehicle.Reset();
    DrivingSeat.Reset();
}

void CharacterDriver::Refuel(Vehicle& car, float amount) { Command(&CharacterDriver::CmdRefuel, car.netId(), amount); }

void CharacterDriver::CmdDrive(const Vec2& input, bool brake) {
    Seat* seat = DrivingSeat.get();
    if (!seat || !seat->IsDriver) return;
    Vehicle* v = seat->VehicleRoot.get();
    if (!v) return;
    // Tested before the clamp because NaN passes through std::clamp unchanged. Finite input is cut
    // to the range, so (3, -0.5) arrives as (1, -0.5).
    if (!std::isfinite(input.x) || !std::isfinite(input.y)) return;
    v->Drive(Vec2(std::clamp(input.x, -1.0f, 1.0f), std::clamp(input.y, -1.0f, 1.0f)), brake);
}

void CharacterDriver::CmdOutVehicle() {
    // The vehicle the character sits in (its nearest vehicle above).
    auto* v = object().GetComponentInParent<Vehicle>();
    if (!v) return;
    v->GetOutTheVehicle(this);
    // Starts the delay that CmdRequstToGetCar checks.
    leftAt_ = world().clock().time();
    Rpc(&CharacterDriver::RpcOutVehicle);
    // A server without a player of its own gets no remote call: out here too, at once.
    if (!isClient()) NoVehicle();
}

void CharacterDriver::RpcOutVehicle() {
    // The seat is free here too at once, or the seat update would take the character back
    // before the server's next seat text arrives.
    if (Vehicle* v = CurrentVehicle.get()) v->GetOutTheVehicle(this);
    // Must follow the lines above, because it clears the CurrentVehicle they read.
    NoVehicle();
}

void CharacterDriver::CmdRequstToGetCar(uint32_t carid) {
    SceneObject* obj = LocalObject(*this, carid);
    auto* v = obj ? obj->GetComponent<Vehicle>() : nullptr;
    if (!v) return;
    // After leaving at 10.0 s, a request at 10.3 s is dropped and one at 10.5 s goes on. It
    // returns without a refusal, as an ordinary key press leads here. A negative leftAt_ means the
    // character has not left a vehicle yet.
    if (leftAt_ >= 0 && world().clock().time() - leftAt_ < kReentryDelay) return;  // the same F that left
    // A client names the car itself: only one within reach, and only for a free, live character.
    CharacterSystem* ch = Character();
    // The first reason that applies is the one reported. Reach is measured between the two origins
    // and ends at 6 + 4 = 10 units.
    const char* why = nullptr;
    if (!v->IsAlive) why = "the vehicle is wrecked";
    else if (ch && !ch->IsAlive) why = "the character is dead";
    else if (DrivingSeat || CurrentVehicle) why = "the character is seated already";
    else if (glm::distance(transform().position(), v->transform().position()) > kRefuelReach + 4.0f)
        why = "the vehicle is out of reach";
    if (why) {
        RefuseDriverCommand(*this, "CmdRequstToGetCar", why);
        return;
    }
    // The id is written at once, so a second request in the same frame finds the next free seat.
    // When the vehicle is full the -1 is still sent out, and RpcCarCallback stops on it.
    const int32_t seat = v->FindOpenSeatID();
    v->GetInTheVehicle(this, seat);
    v->GenSeatsData();
    Rpc(&CharacterDriver::RpcCarCallback, carid, netId(), seat);
}

// Repeats the server's seating on the client without waiting for the seat text. If the vehicle is
// not there yet, nothing happens and the text does the seating later.
void CharacterDriver::RpcCarCallback(uint32_t carid, uint32_t, int32_t seatid) {
    world().log().debug("Found a car netID({}) callback : Find open seat = {}", carid, seatid);
    if (seatid == -1) return;
    SceneObject* obj = LocalObject(*this, carid);
    if (auto* v = obj ? obj->GetComponent<Vehicle>() : nullptr) v->GetInTheVehicle(this, seatid);
}

void CharacterDriver::CmdRefuel(uint32_t carid, float amount) {
    SceneObject* obj = LocalObject(*this, carid);
    auto* car = obj ? obj->GetComponent<Car>() : nullptr;
    if (!car) return;
    const char* why = nullptr;
    // A single refill may be as large as the whole tank: with a FuelMax of 100, 100 passes and 101
    // is refused. The finite test comes first because comparisons with NaN are false and would let
    // it through.
    if (!std::isfinite(amount) || amount <= 0 || amount > car->FuelMax) why = "the amount is not a refill";
    else if (glm::distance(transform().position(), car->transform().position()) > kRefuelReach)
        why = "the car is out of reach";
    if (why) {
        RefuseDriverCommand(*this, "CmdRefuel", why);
        return;
    }
    car->ApplyFuel(amount);
}

}  // namespace vantor::game

namespace vantor::game {

// Covers the car's part components as well as the classes above; a new vehicle component needs its
// own line here.
void RegisterVehicleTypes() {
    TypeOf<Seat>();
    TypeOf<Vehicle>();
    TypeOf<Car>();
    TypeOf<CharacterDriver>();
    TypeOf<CarControl>();
    TypeOf<WheelAlignment>();
    TypeOf<AntiRoll>();
    TypeOf<CarDamage>();
    TypeOf<ChaseCamera>();
}

}  // namespace vantor::game
