#pragma once
#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"

namespace vantor {
class Camera;
class SceneObject;
}  // namespace vantor

namespace vantor::game {

// The first-person eye: holds the item view, which sways against the turn of the view and
// moves to the sights while aiming.
class FPSCamera : public Component {
    VANTOR_COMPONENT(FPSCamera, Component)
public:
    Ref<Camera> MainCamera;          // the eye camera (the one on this object when not set)
    Ref<SceneObject> FPSItemView;    // holds the first-person item models
    Ref<SceneObject> Root;           // the top of the hierarchy when not set
    float HorizonSway = 0.4f;
    float VerticalSway = 0.4f;
    Vec3 aimOffset{0, 0, 0};
    Vec3 swayOffset{0, 0, 0};
    Vec3 positionTmpOffset{0, 0, 0};  // rest position of the item view
    Vec3 rootDirTmp{0, 0, 0};         // forward directions of the previous frame
    Vec3 fpsDirTmp{0, 0, 0};
    float rootDirHDot = 0.0f;
    float rootDirVDot = 0.0f;

    void Awake() override;
    void Start() override;
    void Update() override;

    void Aim(const Vec3& offset) { aimOffset = offset; }

    static void Reflect(Reflector<FPSCamera>& r);
};

}  // namespace vantor::game
