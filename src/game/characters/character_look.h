#pragma once
// The look of a character beyond its kind: the spine bent with the player's view, a dead body
// that settles and freezes, step sounds, and limbs posed from the animation state.
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "net/network_component.h"

namespace vantor {
class Animator;
}

namespace vantor::game {

class CharacterMotor;
class CharacterSystem;

class CharacterAnimation : public NetworkComponent {
    VANTOR_COMPONENT(CharacterAnimation, NetworkComponent)
public:
    Ref<Component> animator;
    Ref<SceneObject> upperSpine;
    Ref<SceneObject> headCamera;
    Quat CameraRotation{1, 0, 0, 0};
    Ref<CharacterSystem> character;
    SyncVar<Quat> rotationSync{Quat(1, 0, 0, 0)};
    Quat rotationLate{1, 0, 0, 0};
    Quat rotationLastTrip{1, 0, 0, 0};
    double timeLastTrip = 0, latencyTime = 0, timeTmpsending = 0;

    void Start() override;
    void Update() override;
    void CmdCameraUpdate(const net::PackedRotation& quaternion);
    void RpcRotation(const net::PackedRotation& quaternion);

    static void Reflect(Reflector<CharacterAnimation>& r);

private:
    bool started_ = false;
};

class RagdollReplace : public Component {
    VANTOR_COMPONENT(RagdollReplace, Component)
public:
    float DisableDelay = 5.0f;
    Ref<SceneObject> RootRagdoll;
    double timeTemp = 0;

    void Awake() override;
    void Update() override;
    // The first part with a physics body, depth first in child order.
    void FindRoot(SceneObject& dst);
    // Every body kinematic, every collider gone.
    void FindRigidBody(SceneObject& dst);

    static void Reflect(Reflector<RagdollReplace>& r) {
        r.field("DisableDelay", &RagdollReplace::DisableDelay);
        r.field("RootRagdoll", &RagdollReplace::RootRagdoll);
    }

private:
    bool FindRootIn(SceneObject& dst);
};

class CharacterFootStep : public Component {
    VANTOR_COMPONENT(CharacterFootStep, Component)
public:
    Ref<Component> audios;
    Ref<CharacterMotor> motor;
    float delay = 0;
    std::vector<AssetRef> FoodSteps;
    float Delay = 3.0f;

    void Start() override;
    void Update() override;
    void PlaySound();

    static void Reflect(Reflector<CharacterFootStep>& r) {
        r.field("FoodSteps", &CharacterFootStep::FoodSteps);
        r.field("Delay", &CharacterFootStep::Delay);
    }
};

// Swings the limb objects (LeftArm, RightArm, LeftLeg, RightLeg) of a primitive body from the
// animator's current state: "Walk" swings legs and arms, "Attack" strikes with the arms,
// "Dead" lays the body down. `Quadruped` swings the legs in diagonal pairs (arms are the
// front legs). States are matched by their name's start ("Walk", "WalkFast"...).
class LimbPoser : public Component {
    VANTOR_COMPONENT(LimbPoser, Component)
public:
    float Swing = 35.0f;       // degrees each way for legs in the walk
    float ArmSwing = 25.0f;
    float ArmsForward = 0.0f;  // degrees the arms are held forward (zombies reach out)
    bool Quadruped = false;

    void Start() override;
    void LateUpdate() override;

    static void Reflect(Reflector<LimbPoser>& r) {
        r.field("Swing", &LimbPoser::Swing);
        r.field("ArmSwing", &LimbPoser::ArmSwing);
        r.field("ArmsForward", &LimbPoser::ArmsForward);
        r.field("Quadruped", &LimbPoser::Quadruped);
    }

private:
    struct Limb {
        Ref<SceneObject> obj;
        Quat rest{1, 0, 0, 0};
    };
    Limb limbs_[4];  // left arm, right arm, left leg, right leg
    Ref<SceneObject> model_;
    Quat modelRest_{1, 0, 0, 0};
    Vec3 modelRestPos_{0, 0, 0};
    Ref<Component> animator_;
};

}  // namespace vantor::game
