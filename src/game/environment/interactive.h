#pragma once
// Small world objects a player meets: networked doors with a key and a cool-down, interactive
// objects that show a caption while looked at (the door opener is one), a spinning decoration
// and the full-screen fade with its loading picture.
#include <string>

#include "engine/ref.h"
#include "engine/reflect.h"
#include "net/network_component.h"

namespace vantor {
class Animator;
class SceneObject;
}  // namespace vantor

namespace vantor::game {

class CharacterSystem;

class DoorFrame : public net::NetworkComponent {
    VANTOR_COMPONENT(DoorFrame, net::NetworkComponent)
public:
    Ref<Animator> animator;
    net::SyncVar<bool> IsOpen{false};
    double timeTemp = 0;
    float Cooldown = 0.5f;
    std::string DoorKey;

    void Start() override;
    void OnStartClient() override;
    // Server: toggles when `key` is the door's and the cool-down has passed (strictly).
    void AccessDoor(const std::string& key);
    void Access(CharacterSystem* character);
    void AccessOwnKey() { Access(nullptr); }  // for bound controls and scripts
    void OnDoorOpen(bool open);

    static void Reflect(Reflector<DoorFrame>& r);
};

class ObjectTrigger : public Component {
    VANTOR_COMPONENT(ObjectTrigger, Component)
public:
    std::string ActiveText = "Interactive";
    bool ShowInfo = false;
    float DistanceLimit = 2.0f;
    Vec3 Offset{0, 0, 0};
    Ref<CharacterSystem> characterTemp;

    virtual void OnStay() {}
    virtual void OnExit();
    virtual void GetInfo() { ShowInfo = true; }
    virtual void Pickup(CharacterSystem* character);

    void Update() override;
    void FixedUpdate() override { ShowInfo = false; }
    void OnGUI() override;

    static void Reflect(Reflector<ObjectTrigger>& r);
};

class DoorOpener : public ObjectTrigger {
    VANTOR_COMPONENT(DoorOpener, ObjectTrigger)
public:
    Ref<DoorFrame> Door;

    void Pickup(CharacterSystem* character) override;

    static void Reflect(Reflector<DoorOpener>& r) { r.field("Door", &DoorOpener::Door); }
};

// Swings the door's leaf on its hinge as the door's animation state says ("IsOpen").
class DoorSwing : public Component {
    VANTOR_COMPONENT(DoorSwing, Component)
public:
    Ref<SceneObject> Hinge;
    float OpenAngle = 100.0f;  // degrees about the vertical
    float Speed = 300.0f;      // degrees per second
    float angle = 0;

    void Start() override;
    void Update() override;
    bool opened();

    static void Reflect(Reflector<DoorSwing>& r) {
        r.field("Hinge", &DoorSwing::Hinge);
        r.field("OpenAngle", &DoorSwing::OpenAngle);
        r.field("Speed", &DoorSwing::Speed);
    }
};

class Rotation : public Component {
    VANTOR_COMPONENT(Rotation, Component)
public:
    Vec3 Axis{0, 1, 0};
    void Update() override;
    static void Reflect(Reflector<Rotation>& r) { r.field("Axis", &Rotation::Axis); }
};

class FadeComponent : public Component {
    VANTOR_COMPONENT(FadeComponent, Component)
public:
    AssetRef BG;
    AssetRef LoadingBG;
    float Alpha = 0;
    float alphaTarget = 0;
    float Delay = 0.5f;
    int draws = 0;  // full-screen pictures drawn (tests read it)

    void Start() override { alphaTarget = Alpha; }
    void Update() override;
    void OnGUI() override;
    void Fade(float start, float end, float delay);
    void Fade(float start, float end) { Fade(start, end, 1.0f); }

    static void Reflect(Reflector<FadeComponent>& r);
};

}  // namespace vantor::game
