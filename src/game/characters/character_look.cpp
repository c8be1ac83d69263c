/*
 * Drives what is seen and heard of a character from its state. The owner's camera pitch bends a
 * spine bone and travels by command and rpc to the other peers, which blend between the poses they
 * receive. A dead body is frozen once it comes to rest, footsteps follow the distance covered, and
 * limbs are turned from the animator's state and time. The four components work independently:
 * each finds its references in Awake or Start and then acts from its per-frame method.
 */
#include "game/characters/character_look.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/animation/animator.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_system.h"
#include "game/characters/fps_camera.h"
#include "game/characters/presentation.h"
#include "game/core/type_lookup.h"
#include "physics/collider.h"
#include "physics/rigidbody.h"

namespace vantor::game {

namespace {

// A quaternion and its negative are the same rotation, so the target is negated when the dot
// product is negative and the blend takes the shorter way. Blending shortens the result, which is
// scaled back to unit length; if almost nothing is left, the function returns the end pose and
// avoids dividing by zero.
Quat NlerpQuat(const Quat& from, const Quat& to, float t) {
    const Quat target = glm::dot(from, to) < 0 ? -to : to;
    const Quat q = from * (1.0f - t) + target * t;
    const float len2 = glm::dot(q, q);
    return len2 > 1e-12f ? q / std::sqrt(len2) : to;
}

// substr cuts the count to what is there, so a name shorter than the prefix simply compares
// unequal.
bool Starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// ---- spine pose ----

void CharacterAnimation::Reflect(Reflector<CharacterAnimation>& r) {
    r.field("upperSpine", &CharacterAnimation::upperSpine);
    r.field("headCamera", &CharacterAnimation::headCamera);
    r.sync("rotationSync", &CharacterAnimation::rotationSync);
    r.command("CmdCameraUpdate", &CharacterAnimation::CmdCameraUpdate, Channel::Unreliable);
    r.rpc("RpcRotation", &CharacterAnimation::RpcRotation, Channel::Unreliable);
}

void CharacterAnimation::Start() {
    SceneObject& self = object();
    animator.Reset(GetComponentByTypeName(self, "Animator"));
    character.Reset(self.GetComponent<CharacterSystem>());
    if (!headCamera) {
        if (auto* cam = self.GetComponentInChildren<FPSCamera>(true)) headCamera.Reset(&cam->object());
    }
    if (SceneObject* spine = upperSpine.get()) {
        CameraRotation = spine->transform().rotation();
        rotationSync.raw() = CameraRotation;
    }
    started_ = true;
}

void CharacterAnimation::Update() {
    SceneObject* spine = upperSpine.get();
    CharacterSystem* c = character.get();
    if (!started_ || !animator || !c || !spine) return;
    const double now = world().clock().time();
    Transform& st = spine->transform();
    if (c->IsMine || isLocalPlayer()) {
        const Vec3 local = ToEulerDegrees(st.localRotation());
        const float pitch = headCamera ? ToEulerDegrees(headCamera->transform().rotation()).x : 0.0f;
        // Only the z angle is replaced, by the camera's x angle with its sign turned: 20 degrees
        // on the camera give -20 here. The x and y angles stay as the bone has them.
        CameraRotation = EulerDegrees(local.x, local.y, -pitch);
        // The rate counts sends per second: at 10, more than 0.1 seconds must pass between two
        // commands. Zero or less sends nothing and keeps the division valid.
        if (c->currentSendingRate > 0 && now > timeTmpsending + 1.0 / c->currentSendingRate) {
            Command(&CharacterAnimation::CmdCameraUpdate, CameraRotation);
            timeTmpsending = now;
        }
    } else {
        // Two poses in one frame leave no time between them: take the latest as it is.
        const float t = latencyTime > 0 ? std::clamp(static_cast<float>((now - timeLastTrip) / latencyTime), 0.0f, 1.0f)
                                        : 1.0f;
        CameraRotation = NlerpQuat(rotationLate, rotationSync.get(), t);
    }
    if (IsFinite(CameraRotation)) st.SetLocalRotation(CameraRotation);
    if (auto* clips = GetComponentByTypeName(animator->object(), "Animation")) {
        auto* player = static_cast<Animation*>(clips);
        if (AnimationState* state = player->GetState(player->clip)) state->AddMixingTransform(st);
    }
}

// Passes the owner's pose on to the clients. The limit is on the squared length, so a quaternion
// shorter than 0.5 is dropped, the all-zero one included, because it describes no usable rotation.
void CharacterAnimation::CmdCameraUpdate(const net::PackedRotation& packed) {
    const Quat& quaternion = packed;
    if (!IsFinite(quaternion) || glm::dot(quaternion, quaternion) < 0.25f) return;
    Rpc(&CharacterAnimation::RpcRotation, packed);
}

void CharacterAnimation::RpcRotation(const net::PackedRotation& packed) {
    const Quat& quaternion = packed;
    const double now = world().clock().time();
    // The order matters: the pose that was latest becomes the start of the blend, and the time
    // since it came becomes the blend's length, so both must be read before they are overwritten.
    rotationLate = rotationLastTrip;
    latencyTime = now - timeLastTrip;
    timeLastTrip = now;
    rotationLastTrip = quaternion;
    // The call reaches every client itself; a late joiner gets the value with its spawn.
    rotationSync.raw() = quaternion;
}

// ---- dead body ----

void RagdollReplace::Awake() {
    timeTemp = world().clock().time();
    if (!RootRagdoll) FindRoot(object());
}

// Tests only the descendants, not dst itself. Returning true ends the search at every level, so a
// later body cannot replace the first one found.
bool RagdollReplace::FindRootIn(SceneObject& dst) {
    for (Transform* child : dst.transform().children()) {
        SceneObject& o = child->object();
        if (o.GetComponent<physics::Rigidbody>()) {
            RootRagdoll.Reset(&o);
            return true;
        }
        if (FindRootIn(o)) return true;
    }
    return false;
}

void RagdollReplace::FindRoot(SceneObject& dst) { FindRootIn(dst); }

void RagdollReplace::FindRigidBody(SceneObject& dst) {
    if (auto* body = dst.GetComponent<physics::Rigidbody>()) body->SetKinematic(true);
    for (auto& c : dst.components()) {
        // Components already destroyed can still be in the list, so they are passed over.
        if (!c->destroyed() && dynamic_cast<physics::Collider*>(c.get())) world().Destroy(*c);
    }
    // The loop walks a copy, so it does not depend on the child list staying unchanged during the
    // recursion.
    std::vector<Transform*> children = dst.transform().children();
    for (Transform* child : children) FindRigidBody(child->object());
}

void RagdollReplace::Update() {
    if (world().clock().time() < timeTemp + DisableDelay) return;
    const SceneObject* root = RootRagdoll.get();
    const physics::Rigidbody* body = root ? root->GetComponent<physics::Rigidbody>() : nullptr;
    if (body) {
        const Vec3 v = body->velocity();
        if (glm::dot(v, v) > 0.01f) return;
    }
    FindRigidBody(object());
    world().Destroy(*this);
}

// ---- step sounds ----

void CharacterFootStep::Start() {
    motor.Reset(object().GetComponent<CharacterMotor>());
    if (!audios) audios.Reset(FindAudioSource(object()));
}

void CharacterFootStep::PlaySound() { PlayRandomClip(audios.get(), FoodSteps, world().random()); }

// delay holds distance, not time: speed times frame time is added until Delay is reached. With a
// Delay of 3, moving at 4 units per second gives a sound about every 0.75 seconds. Distance also
// builds up in the air, but the sound waits for the ground.
void CharacterFootStep::Update() {
    const CharacterMotor* m = motor.get();
    if (!m) return;
    const float speed = glm::length(m->movement.velocity);
    if (m->isActiveAndEnabled() && m->IsGrounded() && delay >= Delay) {
        PlaySound();
        delay = 0;
    }
    if (delay < Delay) delay += speed * world().clock().deltaTime();
}

// ---- limbs ----

void LimbPoser::Start() {
    static constexpr const char* kNames[4] = {"LeftArm", "RightArm", "LeftLeg", "RightLeg"};
    SceneObject& self = object();
    for (int i = 0; i < 4; ++i) {
        // Each name gets its own walk through the hierarchy, and the first match ends it. The last
        // child is popped first, so among objects of the same name a later sibling wins. A limb
        // not found stays empty and is skipped when posing.
        std::vector<SceneObject*> stack{&self};
        while (!stack.empty() && !limbs_[i].obj) {
            SceneObject* o = stack.back();
            stack.pop_back();
            if (o != &self && o->name() == kNames[i]) {
                limbs_[i].obj.Reset(o);
                limbs_[i].rest = o->transform().localRotation();
                break;
            }
            for (Transform* child : o->transform().children()) stack.push_back(&child->object());
        }
    }
    if (Transform* model = self.transform().Find("Model")) {
        model_.Reset(&model->object());
        modelRest_ = model->localRotation();
        modelRestPos_ = model->localPosition();
    }
    animator_.Reset(GetComponentByTypeName(self, "Animator"));
}

// Every pose is built from the rest values saved in Start, never from the last frame's result, so
// the angles cannot add up over time.
void LimbPoser::LateUpdate() {
    auto* anim = dynamic_cast<Animator*>(animator_.get());
    if (!anim || !anim->runtimeController()) return;
    const std::string state = anim->currentStateName();
    const float t = anim->normalizedTime();
    float angle[4] = {0, 0, 0, 0};  // about each limb's x axis; negative swings forward
    float lie = 0;
    float spread = 0;
    if (Starts(state, "Walk") || Starts(state, "Run")) {
        // One unit of t is one full swing. At t = 0.25 s is 1, so with the default values the left
        // leg stands at 35 degrees and the right at -35, while the left arm is at -25 and the
        // right at 25.
        const float s = std::sin(t * 6.2831853f);
        if (Quadruped) {
            angle[0] = angle[3] = Swing * s;
            angle[1] = angle[2] = -Swing * s;
        } else {
            angle[2] = Swing * s;
            angle[3] = -Swing * s;
            angle[0] = -ArmSwing * s - ArmsForward;
            angle[1] = ArmSwing * s - ArmsForward;
        }
    } else if (Starts(state, "Attack") || Starts(state, "Shoot")) {
        // The clamp keeps a state that runs past its end from striking again. At t = 0.5 k is 1,
        // and a biped's arms are 70 degrees beyond ArmsForward.
        const float k = std::sin(std::clamp(t, 0.0f, 1.0f) * 3.1415927f);  // raise, strike, back
        if (Quadruped) {
            angle[0] = angle[1] = -Swing * 1.5f * k;
            angle[2] = angle[3] = Swing * 0.5f * k;
        } else {
            angle[0] = angle[1] = -ArmsForward - 70.0f * k;
        }
    } else if (Starts(state, "Dead") || Starts(state, "Die")) {
        const float k = std::clamp(t, 0.0f, 1.0f);
        // Halfway through, at t = 0.5, the body leans 22.5 degrees and the limbs are spread by 20.
        lie = 90.0f * k * k;  // topples faster as it goes
        spread = 40.0f * k;
        if (!Quadruped) angle[0] = angle[1] = -150.0f * k;
    } else if (!Quadruped) {
        angle[0] = angle[1] = -ArmsForward;
    }
    // Only meshes hang on the limbs: a world no one sees skips them. The hit zones ride on the
    // model, so that one is posed everywhere.
    for (int i = 0; i < 4 && !world().drawsNothing(); ++i) {
        SceneObject* o = limbs_[i].obj.get();
        if (!o) continue;
        const float side = (i % 2 == 0) ? -1.0f : 1.0f;
        // Multiplied on the right, the swing turns about the limb's own x axis; the spread,
        // multiplied on the left, turns about the parent's z axis, with opposite signs for the
        // left and right limbs.
        Quat q = limbs_[i].rest * AngleAxisDegrees(angle[i], Vec3(1, 0, 0));
        if (spread != 0) q = AngleAxisDegrees(side * spread, Vec3(0, 0, 1)) * q;
        o->transform().SetLocalRotation(q);
    }
    if (SceneObject* m = model_.get()) {
        // Quadrupeds fall on their side, humans on their back.
        const Vec3 axis = Quadruped ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
        // Unchanged, it is left alone: a touch would make every hit zone under it sync again.
        const Quat q = glm::normalize(AngleAxisDegrees(-lie, axis) * modelRest_);
        // The model is lifted as it topples, by 0.25 units at the full 90 degrees.
        const Vec3 p = modelRestPos_ + Vec3(0, 0.25f * lie / 90.0f, 0);
        Transform& t = m->transform();
        if (t.localRotation() != q) t.SetLocalRotation(q);
        if (t.localPosition() != p) t.SetLocalPosition(p);
    }
}

}  // namespace vantor::game
