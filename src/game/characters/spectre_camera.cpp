/*
 * Follows a target object with a camera that eases its rotation but jumps straight to its
 * position. LookingAtObject chooses the target, and each Update takes the look point from the
 * target's ragdoll if it has one, otherwise from the target itself. Active only switches the
 * camera and listener components, so Update does not depend on it.
 */
#include "game/characters/spectre_camera.h"

#include <cmath>

#include "engine/audio/audio.h"
#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/core/type_lookup.h"

namespace vantor::game {

namespace {

Quat Nlerp(const Quat& from, const Quat& to, float t) {
    // q and -q are the same rotation; flipping the sign when the dot product is negative takes the
    // shorter way round.
    const Quat target = glm::dot(from, to) < 0 ? -to : to;
    const Quat q = from * (1.0f - t) + target * t;
    const float len2 = glm::dot(q, q);
    // A blend close to zero length cannot be normalised, so the end rotation is used instead.
    return len2 > 1e-12f ? q / std::sqrt(len2) : to;
}

// The root of the ragdoll a body carries (a RagdollReplace), or none.
SceneObject* RagdollRoot(SceneObject& body) {
    Component* ragdoll = GetComponentByTypeName(body, "RagdollReplace");
    if (!ragdoll) return nullptr;
    // RootRagdoll may be declared as an object reference or as a component reference, so both are
    // tried.
    if (SceneObject* root = ObjectRefField(ragdoll, "RootRagdoll")) return root;
    Component* c = ComponentRefField(ragdoll, "RootRagdoll");
    return c ? &c->object() : nullptr;
}

}  // namespace

void SpectreCamera::Reflect(Reflector<SpectreCamera>& r) {
    r.field("LookAtPosition", &SpectreCamera::LookAtPosition);
    r.field("PositionOffset", &SpectreCamera::PositionOffset);
    r.field("LookAtObject", &SpectreCamera::LookAtObject);
    r.message("Active", &SpectreCamera::Active);
    r.message("LookingAt", &SpectreCamera::LookingAt);
    r.message("LookingAtObject", &SpectreCamera::LookingAtObject);
}

void SpectreCamera::Start() {
    LookAtPosition = 10.0f * transform().forward();
    if (!audioList) audioList.Reset(object().GetComponent<AudioListener>());
}

void SpectreCamera::Active(bool active) {
    if (auto* cam = object().GetComponent<Camera>()) cam->SetEnabled(active);
    // audioList is filled in Start; the lookup covers an Active message that arrives earlier.
    if (AudioListener* listener = audioList ? audioList.get() : object().GetComponent<AudioListener>())
        listener->SetEnabled(active);
}

void SpectreCamera::LookingAtObject(SceneObject* obj) {
    // A new body may or may not carry a ragdoll of its own.
    if (obj != LookAtObject.get()) useragdoll = false;
    LookAtObject.Reset(obj);
}

void SpectreCamera::Update() {
    lookAtSomething = false;
    if (SceneObject* target = LookAtObject.get()) {
        lookAtSomething = true;
        // Once a ragdoll has been seen, the body's own position is ignored. If the ragdoll later
        // disappears, the camera holds its last point.
        if (!useragdoll) LookAtPosition = target->transform().position();
        if (SceneObject* root = RagdollRoot(*target)) {
            useragdoll = true;
            LookAtPosition = root->transform().position();
        }
    }
    // Without a target the camera stays put, even if LookingAt has changed the point.
    if (!lookAtSomething) return;
    Transform& tr = transform();
    const Vec3 toTarget = LookAtPosition - tr.position();
    // The direction is measured before the move below, from last frame's position. For a target at
    // rest with the default offset (0, 2, 3) it is (0, -2, -3). A zero vector could not be
    // normalised.
    if (glm::length2(toTarget) > 1e-10f) {
        // A frame of 0.02 s turns a fifth of the way; from 0.1 s upwards the turn is completed at
        // once.
        const float t = Clamp01(world().clock().deltaTime() * 10.0f);
        tr.SetRotation(Nlerp(tr.rotation(), LookRotation(glm::normalize(toTarget), kUp), t));
    }
    tr.SetPosition(LookAtPosition + PositionOffset);
}

}  // namespace vantor::game
