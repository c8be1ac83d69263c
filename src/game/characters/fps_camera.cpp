/*
 * Moves the item view each frame towards its rest position, less a smoothed sway, plus the aim
 * offset. The sway comes from how far the root and this object have turned since the forward
 * directions stored by the previous Update, so those are overwritten only after the sway is
 * computed.
 */
#include "game/characters/fps_camera.h"

#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"

namespace vantor::game {

void FPSCamera::Reflect(Reflector<FPSCamera>& r) {
    r.field("MainCamera", &FPSCamera::MainCamera);
    r.field("FPSItemView", &FPSCamera::FPSItemView);
    r.field("Root", &FPSCamera::Root);
    r.field("HorizonSway", &FPSCamera::HorizonSway);
    r.field("VerticalSway", &FPSCamera::VerticalSway);
    r.message("Aim", &FPSCamera::Aim);
}

void FPSCamera::Awake() {
    if (!MainCamera) MainCamera.Reset(object().GetComponent<Camera>());
}

void FPSCamera::Start() {
    if (!Root) Root.Reset(&object().root());
    if (SceneObject* view = FPSItemView.get()) positionTmpOffset = view->transform().localPosition();
}

void FPSCamera::Update() {
    SceneObject* view = FPSItemView.get();
    if (!view) return;
    const float dt = world().clock().deltaTime();
    const Transform& own = transform();
    const SceneObject* root = Root.get();
    if (root) {
        // The dot product is the sine of the turn: with the root turned 30° right since the last
        // frame it is -0.5, so h is -0.2 at the default sway.
        float h = glm::dot(SafeNormalize(root->transform().right()), SafeNormalize(rootDirTmp)) * HorizonSway;
        float v = glm::dot(SafeNormalize(own.up()), SafeNormalize(fpsDirTmp)) * VerticalSway;
        if (aimOffset != Vec3(0, 0, 0)) h = v = 0.0f;  // steady sights
        rootDirHDot = Lerp(rootDirHDot, h, Clamp01(dt * 10.0f));
        rootDirVDot = Lerp(rootDirVDot, v, Clamp01(dt * 10.0f));
        swayOffset = Vec3(rootDirHDot, rootDirVDot, swayOffset.z);
    }
    Transform& vt = view->transform();
    const Vec3 target = positionTmpOffset - swayOffset + aimOffset;
    // Clamp01 keeps a frame longer than 0.2 s from overshooting the target.
    vt.SetLocalPosition(vt.localPosition() + (target - vt.localPosition()) * Clamp01(dt * 5.0f));
    if (root) {
        rootDirTmp = root->transform().forward();
        fpsDirTmp = own.forward();
    }
}

}  // namespace vantor::game
