/*
 * Runs doors, captions on interactive objects, a spinning decoration and a screen fade, driven
 * largely by per-frame Update and OnGUI calls. A door request ends in AccessDoor, which checks
 * authority, key and cool-down before flipping IsOpen; the animator parameter follows, and
 * DoorSwing reads it to turn the hinge. For captions, Pickup stores the character, Update lets it
 * go once it is too far away, and OnGUI draws while ShowInfo is set. The distance and timing rules
 * come from environment_rules.
 */
#include "game/environment/interactive.h"

#include <algorithm>

#include "engine/animation/animator.h"
#include "engine/gui/gui.h"
#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/environment/environment_rules.h"
#include "net/network_session.h"

namespace vantor::game {

// ---- door ----------------------------------------------------------------------------------

void DoorFrame::Reflect(Reflector<DoorFrame>& r) {
    r.field("animator", &DoorFrame::animator);
    r.field("Cooldown", &DoorFrame::Cooldown);
    r.field("DoorKey", &DoorFrame::DoorKey);
    r.sync("IsOpen", &DoorFrame::IsOpen, &DoorFrame::OnDoorOpen);
    r.message("AccessDoor", &DoorFrame::AccessDoor);
    // The name "Access" leads to the variant without arguments, so a caller by name needs no
    // character.
    r.message("Access", &DoorFrame::AccessOwnKey);
}

void DoorFrame::Start() {
    // An animator that is already set is kept, which makes a repeated call harmless; OnStartClient
    // relies on that to have one before it applies the state.
    if (!animator) animator.Reset(object().GetComponent<Animator>());
}

void DoorFrame::OnStartClient() {
    Start();
    OnDoorOpen(IsOpen.get());  // a late joiner shows the state it was sent
}

void DoorFrame::OnDoorOpen(bool open) {
    IsOpen = open;
    if (Animator* a = animator.get()) a->SetBool("IsOpen", IsOpen.get());
}

void DoorFrame::AccessDoor(const std::string& key) {
    // The server decides; a level open without any session (a viewer) has its doors to itself.
    auto* session = world().FindObjectOfType<net::NetworkSession>();
    if (!isServer() && session && session->isNetworkActive()) return;
    const double now = world().clock().time();
    // With a cool-down of 0.5 and a toggle at 10.0, a request at 10.5 is refused and one at 10.6
    // passes. A refused request leaves timeTemp alone, so it does not extend the wait.
    if (!environment::DoorMayToggle(key == DoorKey, now, timeTemp, Cooldown)) return;
    IsOpen = !IsOpen.get();
    timeTemp = now;
    // Where no hook ran (a dedicated server, a level without a session) the animation follows too.
    if (Animator* a = animator.get()) a->SetBool("IsOpen", IsOpen.get());
}

void DoorFrame::Access(CharacterSystem*) { AccessDoor(DoorKey); }

void DoorSwing::Start() { angle = opened() ? OpenAngle : 0.0f; }

bool DoorSwing::opened() {
    // The animator's parameter takes precedence; the door's own flag counts only when there is no
    // animator or it lacks the parameter.
    if (Animator* a = object().GetComponent<Animator>(); a && a->HasParameter("IsOpen")) return a->GetBool("IsOpen");
    DoorFrame* door = object().GetComponent<DoorFrame>();
    return door && door->IsOpen.get();
}

void DoorSwing::Update() {
    const float target = opened() ? OpenAngle : 0.0f;
    const float step = Speed * world().clock().deltaTime();
    // Moves by at most one step and stops exactly at the target: at speed 300 and dt 0.1 the step
    // is 30, so 90 becomes min(100, 120) = 100.
    angle = target > angle ? std::min(target, angle + step) : std::max(target, angle - step);
    if (SceneObject* hinge = Hinge.get()) hinge->transform().SetLocalRotation(EulerDegrees(0, angle, 0));
}

// ---- interactive objects -------------------------------------------------------------------

void ObjectTrigger::Reflect(Reflector<ObjectTrigger>& r) {
    r.field("ActiveText", &ObjectTrigger::ActiveText);
    r.field("DistanceLimit", &ObjectTrigger::DistanceLimit);
    r.field("Offset", &ObjectTrigger::Offset);
    r.message("GetInfo", &ObjectTrigger::GetInfo);
    r.message("Pickup", &ObjectTrigger::Pickup);
    r.message("OnStay", &ObjectTrigger::OnStay);
    r.message("OnExit", &ObjectTrigger::OnExit);
}

void ObjectTrigger::OnExit() {
    // With no character stored, Update returns early until the next Pickup.
    characterTemp.Reset(nullptr);
    ShowInfo = false;
}

void ObjectTrigger::Pickup(CharacterSystem* character) { characterTemp.Reset(character); }

void ObjectTrigger::Update() {
    CharacterSystem* ch = characterTemp.get();
    if (!ch) return;
    const float d = glm::distance(transform().position(), ch->transform().position() + Offset);
    if (environment::Present(d, DistanceLimit)) OnStay();
    else OnExit();
}

void ObjectTrigger::OnGUI() {
    // FixedUpdate clears ShowInfo, so GetInfo must be called repeatedly to keep the caption up.
    if (!ShowInfo) return;
    Camera* cam = Camera::main(world());
    if (!cam) return;
    const Vec3 screen = cam->WorldToScreenPoint(transform().position() + Offset);  // from the bottom left
    GuiStyle& style = Gui::skin().label;
    style.alignment = TextAnchor::MiddleCenter;
    // The GUI counts y from the top, hence the flip: at height 1080, a point 300 from the bottom
    // is drawn at 780.
    Gui::Label(Rect{screen.x, float(Screen::height()) - screen.y, 200, 60}, ActiveText);
}

void DoorOpener::Pickup(CharacterSystem* character) {
    // Passing the door's own key satisfies the key test, but the authority and cool-down checks
    // still apply.
    if (DoorFrame* door = Door.get()) door->AccessDoor(door->DoorKey);
    ObjectTrigger::Pickup(character);
}

// ---- decoration and fade -------------------------------------------------------------------

void Rotation::Update() {
    const Vec3 d = Axis * world().clock().deltaTime();
    // Multiplying on the right turns about the object's own axes. Axis is in degrees per second,
    // so (0, 1, 0) takes 360 s for a full turn.
    transform().SetLocalRotation(transform().localRotation() * EulerDegrees(d));
}

void FadeComponent::Reflect(Reflector<FadeComponent>& r) {
    r.field("BG", &FadeComponent::BG);
    r.field("LoadingBG", &FadeComponent::LoadingBG);
    r.field("Alpha", &FadeComponent::Alpha);
    r.field("Delay", &FadeComponent::Delay);
}

// Despite its name, delay acts as a rate: a larger value reaches the end sooner.
void FadeComponent::Fade(float start, float end, float delay) {
    Alpha = start;
    alphaTarget = end;
    Delay = delay;
}

void FadeComponent::Update() { Alpha = environment::FadeStep(Alpha, alphaTarget, Delay, world().clock().deltaTime()); }

void FadeComponent::OnGUI() {
    // Without BG nothing is drawn at all, the loading picture included.
    if (BG.empty()) return;
    Gui::depth() = 1;
    const Rect screen{0, 0, float(Screen::width()), float(Screen::height())};
    // The easing closes only a fraction of the gap each frame, so Alpha may linger just above
    // zero; the threshold ends the drawing.
    if (Alpha > 0.01f) {
        Gui::color() = Color(1, 1, 1, Alpha);
        Gui::DrawTexture(screen, BG);
        ++draws;
    }
    // A client whose level has not finished loading (a server's own level is always there).
    auto* session = world().FindObjectOfType<net::NetworkSession>();
    const bool loading = session && session->isNetworkActive() && !session->isServerActive() && !session->isClientConnected();
    if (loading && !LoadingBG.empty()) {
        Gui::DrawTexture(screen, LoadingBG);
        ++draws;
    }
    Gui::depth() = 0;
}

}  // namespace vantor::game
