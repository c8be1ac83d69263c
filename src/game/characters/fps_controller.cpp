/*
 * Turns look, move and item commands into work on the character's parts. Start fills the
 * references that are still empty and records the base rotation and the normal field of view.
 * Update then runs ViewStep while the mouse is locked and the character belongs to this player.
 * Look, kick and zoom commands store values that the next ViewStep reads, while movement, seat and
 * item commands are passed on at once.
 */
#include "game/characters/fps_controller.h"

#include <algorithm>
#include <cmath>

#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_system.h"
#include "game/characters/fps_camera.h"
#include "game/characters/fps_services.h"
#include "game/characters/look_rules.h"
#include "game/characters/player_view.h"
#include "game/core/mouse_lock.h"
#include "game/core/type_lookup.h"
#include "game/items/character_inventory.h"
#include "physics/rigidbody.h"

namespace vantor::game {

namespace {

// The part on `obj` that implements `I`: the given component first, then any on the object.
template <class I>
I* FindPart(SceneObject& obj, Component* first) {
    // dynamic_cast gives null for null, so `first` may be null and the search moves on to the
    // object's components.
    if (auto* i = dynamic_cast<I*>(first)) return i;
    for (auto& c : obj.components())
        if (!c->destroyed())
            if (auto* i = dynamic_cast<I*>(c.get())) return i;
    return nullptr;
}

// A null or destroyed driver is skipped silently; a live one without the interface is noted.
// Either way the caller gets null and drops the call.
SeatDriver* AsDriver(Component* driver) {
    if (!driver || driver->destroyed()) return nullptr;
    auto* d = dynamic_cast<SeatDriver*>(driver);
    if (!d) NoteMissingOnce(driver->world(), "the seat controls of CharacterDriver");
    return d;
}

// The typed interface comes first and the message is the fallback, so `fn` and `name` must stand
// for the same action. A miss is noted under the item's type name and the message together, which
// keeps different items apart in the log.
void CallItem(Component* item, void (HeldItemControls::*fn)(), const char* name) {
    if (!item || item->destroyed()) return;
    if (auto* controls = dynamic_cast<HeldItemControls*>(item)) {
        (controls->*fn)();
        return;
    }
    if (!CallMessage(item, name))
        NoteMissingOnce(item->world(), std::string(item->GetType().name) + "." + name);
}

}  // namespace

void FPSController::Reflect(Reflector<FPSController>& r) {
    r.field("FPSViewPart", &FPSController::FPSViewPart);
    r.field("FPSCamera", &FPSController::FPSCamera);
    r.field("sensitivityX", &FPSController::sensitivityX);
    r.field("sensitivityY", &FPSController::sensitivityY);
    r.field("minimumX", &FPSController::minimumX);
    r.field("maximumX", &FPSController::maximumX);
    r.field("minimumY", &FPSController::minimumY);
    r.field("maximumY", &FPSController::maximumY);
    r.field("delayMouse", &FPSController::delayMouse);
    r.field("fovTemp", &FPSController::fovTemp);
    r.message("Move", &FPSController::Move);
    r.message("Jump", &FPSController::Jump);
    r.message("Boost", &FPSController::Boost);
    r.message("Climb", &FPSController::Climb);
    r.message("OutVehicle", &FPSController::OutVehicle);
    r.message("Aim", &FPSController::Aim);
    r.message("FaceTowards", &FPSController::FaceTowards);
    // Zoom is overloaded, so the cast has to pick the one-argument version; the bare name would be
    // ambiguous.
    r.message("Zoom", static_cast<void (FPSController::*)(float)>(&FPSController::Zoom));
    r.message("Kick", &FPSController::Kick);
    r.message("Stun", &FPSController::Stun);
    r.message("HideGun", &FPSController::HideGun);
    r.message("Reload", &FPSController::Reload);
    r.message("Interactive", &FPSController::Interactive);
    r.message("Checking", &FPSController::Checking);
}

float FPSController::ClampAngle(float angle, float min, float max) { return look::ClampAngle(angle, min, max); }

void FPSController::Start() {
    SceneObject& self = object();
    if (!character) character.Reset(self.GetComponent<CharacterSystem>());
    if (!Driver) Driver.Reset(GetComponentByTypeName(self, "CharacterDriver"));
    if (!pv) pv.Reset(self.GetComponent<PlayerView>());
    if (!FPSCamera) {
        // Inside this class the member FPSCamera hides the component type of the same name, hence
        // the game:: prefix.
        if (game::FPSCamera* eye = pv ? pv->FPScamera.get() : nullptr) {
            Camera* cam = eye->MainCamera ? eye->MainCamera.get() : eye->object().GetComponent<Camera>();
            FPSCamera.Reset(cam);
            FPSViewPart.Reset(&eye->object());
        }
    }
    if (!motor) motor.Reset(self.GetComponent<CharacterMotor>());
    // ViewStep sets the rotation from the look angles, so physics must not turn the body as well.
    if (auto* body = self.GetComponent<physics::Rigidbody>()) body->SetFreezeRotation(true);
    // ViewStep builds its rotations on this base, so angles of 0 mean the orientation held at
    // start.
    originalRotation = transform().localRotation();
    // fovTemp is the unzoomed view that ZoomStep falls back to and divides by; without a camera
    // both fields keep their earlier values.
    if (Camera* cam = FPSCamera.get()) fovTemp = fovTarget = cam->fieldOfView;
}

void FPSController::Update() {
    if (!MouseLock::MouseLocked()) return;
    const CharacterSystem* ch = character.get();
    if (!ch || !ch->IsMine) return;
    ViewStep(world().clock().deltaTime());
}

void FPSController::ViewStep(float dt) {
    // Zoom goes first because its multiplier scales the look input below. With fovTarget 20 and
    // fovTemp 40 the mouse turns the view at half speed.
    const look::Zoom z = look::ZoomStep(zooming, fovTarget, fovTemp);
    fovTarget = z.fovTarget;
    sensitivityXMult = sensitivityYMult = z.sensitivityMult;
    if (Camera* cam = FPSCamera.get()) cam->fieldOfView = look::ApproachFov(cam->fieldOfView, fovTarget);

    if (PlayerView* view = pv.get())
        if (game::FPSCamera* eye = view->FPScamera.get()) eye->Aim(aimPosition);
    // The boost decays with dt but the kick by a fixed share per call, so ViewStep(0) leaves the
    // boost alone and still shrinks the kick.
    if (CharacterMotor* m = motor.get()) m->boostMults = look::DecayBoost(m->boostMults, dt);
    kickPower = look::DecayKick(kickPower);

    look::Angles a{rotationX, rotationY, rotationXtemp, rotationYtemp};
    look::SmoothLook(a,
                     Vec2(mouseDirection.x * sensitivityX * sensitivityXMult,
                          mouseDirection.y * sensitivityY * sensitivityYMult),
                     delayMouse, look::Limits{minimumX, maximumX, minimumY, maximumY});
    rotationX = a.rotationX;
    rotationY = a.rotationY;
    rotationXtemp = a.rotationXtemp;
    rotationYtemp = a.rotationYtemp;

    // Recoil comes on top of the clamped angles.
    const Quat yaw = look::Yaw(rotationX + kickPower.x);
    // The kick is never written back to rotationX or rotationY. With rotationY at a limit of 60
    // and a kick of 5 the view pitches to 65, then settles back to 60 as the kick fades.
    const Quat pitch = look::Pitch(rotationY + kickPower.y);
    SceneObject* part = FPSViewPart.get();
    // A separate view part takes the pitch and leaves the character with yaw alone, so looking up
    // does not tilt the body. Otherwise one transform takes both, with pitch on the right so that
    // it tilts about the already turned sideways axis and adds no roll.
    if (part && part != &object()) {
        part->transform().SetLocalRotation(originalRotation * pitch);
        transform().SetLocalRotation(originalRotation * yaw);
    } else {
        transform().SetLocalRotation(originalRotation * yaw * pitch);
    }
}

void FPSController::FaceTowards(const std::string& objectName) {
    const CharacterSystem* ch = character.get();
    if (!ch || !ch->IsMine) return;  // only the local player's own view turns
    const Vec3 eye = Eye().position();
    const SceneObject* nearest = nullptr;
    float best = 0;
    for (SceneObject* root : world().RootObjects()) {
        root->VisitHierarchy(false, [&](SceneObject& o) {
            // Comparing roots leaves out the character's own hierarchy, where a part with the same
            // name would otherwise win by being closest.
            if (o.name() == objectName && &o.root() != &object().root()) {
                const float d = glm::distance(o.transform().position(), eye);
                // `best` starts at 0, so the first match has to be let in by the null test. Of two
                // equally distant matches the earlier one stays.
                if (!nearest || d < best) {
                    nearest = &o;
                    best = d;
                }
            }
            return true;
        });
    }
    if (!nearest) {
        world().log().info("nothing named \"{}\" to face", objectName);
        return;
    }
    const Vec3 to = nearest->transform().position() - eye;
    const Vec3 base = originalRotation * kForward;
    // The angle is the target's bearing less that of the base forward, because ViewStep applies
    // yaw on top of originalRotation. The loops then choose the equivalent angle within 180 of
    // rotationX, so the number does not jump a turn: at rotationX 170, a yaw of -170 becomes 190.
    float yaw = glm::degrees(std::atan2(to.x, to.z) - std::atan2(base.x, base.z));
    while (yaw - rotationX > 180.0f) yaw -= 360.0f;
    while (yaw - rotationX < -180.0f) yaw += 360.0f;
    const float pitch = glm::degrees(std::atan2(to.y, std::sqrt(to.x * to.x + to.z * to.z)));
    // Setting the smoothed angles and their targets alike leaves no gap to ease over, so the turn
    // happens in the ViewStep below.
    rotationX = rotationXtemp = yaw;
    rotationY = rotationYtemp = std::clamp(pitch, minimumY, maximumY);
    ViewStep(0.0f);
}

// A missing or destroyed driver, or one without the seat interface, counts as not seated, and
// nothing is logged, unlike in AsDriver.
bool FPSController::Seated() const {
    const SeatDriver* d = dynamic_cast<const SeatDriver*>(Driver.get());
    return d && !Driver->destroyed() && d->IsSeated();
}

// Input goes either to walking or to the seat, never to both. Move is not called while seated, so
// inputDirection keeps its last walking value.
void FPSController::MoveCommand(const Vec3& direction, bool jump) {
    if (!Seated()) {
        Move(direction);
        Jump(jump);
    } else {
        Drive(Vec2(direction.x, direction.z), jump);
    }
}

void FPSController::Move(const Vec3& directionVector) {
    CharacterSystem* ch = character.get();
    if (!ch) return;
    // Stored before shaping because Ladder passes its z on as the climb speed.
    inputDirection = directionVector;
    const Vec3 shaped = look::ShapeMoveInput(directionVector);
    const SceneObject* part = FPSViewPart.get();
    // Only the turn about the vertical axis is used; with the full rotation, looking down would
    // point forward input into the ground.
    const Quat facing = look::YawOf(part ? part->transform().rotation() : transform().rotation());
    ch->MoveTo(facing * shaped);
}

void FPSController::Jump(bool jump) {
    if (CharacterMotor* m = motor.get()) m->inputJump = jump;
}

void FPSController::Boost(float mult) {
    if (CharacterMotor* m = motor.get()) m->boostMults = mult;
}

void FPSController::Climb(float speed) {
    if (CharacterMotor* m = motor.get()) m->Climb(speed);
}

void FPSController::Drive(const Vec2& axis, bool jump) {
    if (SeatDriver* d = AsDriver(Driver.get())) d->Drive(axis, jump);
}

void FPSController::OutVehicle() {
    if (SeatDriver* d = AsDriver(Driver.get())) d->OutVehicle();
}

// Each call toggles. On the call that ends the zoom the given value has no lasting effect, since
// the next ViewStep replaces fovTarget with fovTemp.
void FPSController::Zoom(float zoom) {
    fovTarget = zoom;
    zooming = !zooming;
}

void FPSController::Zoom(float zoom, const Vec3& offset) {
    fovTarget = zoom;
    aimPosition = offset;
    const bool was = zooming;
    zooming = !zooming;
    // ViewStep hands aimPosition to the eye each time, and a non-zero offset suppresses the sway
    // there, so leaving the zoom must clear it.
    if (was) aimPosition = Vec3(0, 0, 0);
}

// The argument means visible: true shows the gun and false hides it.
void FPSController::HideGun(bool visible) {
    game::FPSCamera* eye = pv ? pv->FPScamera.get() : nullptr;
    if (!eye) return;
    eye->SetEnabled(visible);
    // One camera draws everything here, so the held models go with the item view.
    if (SceneObject* view = eye->FPSItemView.get()) view->SetActive(visible);
}

// The character, its inventory and the item can each be absent; null is a valid result, which
// CallItem ignores.
Component* FPSController::FPSItem() const {
    const CharacterSystem* ch = character.get();
    const CharacterInventory* inv = ch ? ch->inventory.get() : nullptr;
    Component* item = inv ? inv->FPSEquipment.get() : nullptr;
    return item && !item->destroyed() ? item : nullptr;
}

// No earlier state is remembered: a caller that passes the button every frame makes the item
// receive Trigger repeatedly while it is held and OnTriggerRelease repeatedly while it is not.
void FPSController::Trigger1(bool fire) {
    Component* item = FPSItem();
    if (fire) CallItem(item, &HeldItemControls::Trigger, "Trigger");
    else CallItem(item, &HeldItemControls::OnTriggerRelease, "OnTriggerRelease");
}

void FPSController::Trigger2(bool fire) {
    Component* item = FPSItem();
    if (fire) CallItem(item, &HeldItemControls::Trigger2, "Trigger2");
    else CallItem(item, &HeldItemControls::OnTrigger2Release, "OnTrigger2Release");
}

void FPSController::Reload() { CallItem(FPSItem(), &HeldItemControls::Reload, "Reload"); }

const Transform& FPSController::Eye() const {
    if (const Camera* cam = FPSCamera.get()) return cam->transform();
    if (const SceneObject* part = FPSViewPart.get()) return part->transform();
    return transform();
}

void FPSController::Interactive() {
    CharacterSystem* ch = character.get();
    // Interaction needs an inventory and is dropped silently without one; Checking has no such
    // condition.
    if (!ch || !ch->inventory) return;
    const Transform& eye = Eye();
    if (auto* requests = FindPart<CharacterLookRequests>(object(), ch)) requests->Interactive(eye.position(), eye.forward());
    else NoteMissingOnce(world(), "CharacterSystem.Interactive");
}

void FPSController::Checking() {
    CharacterSystem* ch = character.get();
    if (!ch) return;
    const Transform& eye = Eye();
    if (auto* requests = FindPart<CharacterLookRequests>(object(), ch)) requests->Checking(eye.position(), eye.forward());
    else NoteMissingOnce(world(), "CharacterSystem.Checking");
}

}  // namespace vantor::game
