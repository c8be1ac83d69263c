#pragma once
#include <string>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"

namespace vantor {
class Camera;
class SceneObject;
class Transform;
}  // namespace vantor

namespace vantor::game {

class CharacterMotor;
class CharacterSystem;
class PlayerView;

// The local player's hold on the character: look angles with smoothing, zoom, recoil and boost,
// and the dispatch of moving, jumping, firing, reloading, interaction and driving.
class FPSController : public Component {
    VANTOR_COMPONENT(FPSController, Component)
public:
    Ref<CharacterSystem> character;
    Ref<CharacterMotor> motor;
    Vec3 inputDirection{0, 0, 0};  // last raw move input (x sideways, z forward)
    Vec2 mouseDirection{0, 0};     // look input of this frame
    Ref<SceneObject> FPSViewPart;  // pitches with the view
    Ref<Camera> FPSCamera;         // the eye; its field of view zooms
    float sensitivityXMult = 1.0f;
    float sensitivityYMult = 1.0f;
    float sensitivityX = 15.0f;
    float sensitivityY = 15.0f;
    float minimumX = -360.0f;
    float maximumX = 360.0f;
    float minimumY = -60.0f;
    float maximumY = 60.0f;
    float delayMouse = 0.5f;
    float rotationX = 0.0f;
    float rotationY = 0.0f;
    float rotationXtemp = 0.0f;
    float rotationYtemp = 0.0f;
    Quat originalRotation{1, 0, 0, 0};
    Vec2 kickPower{0, 0};  // recoil added to yaw (x) and pitch (y)
    float fovTemp = 40.0f;
    float fovTarget = 40.0f;
    Vec3 aimPosition{0, 0, 0};
    bool zooming = false;
    Ref<Component> Driver;  // the vehicle seat link (kind "CharacterDriver")
    Ref<PlayerView> pv;

    void Start() override;
    void Update() override;

    // The view step: zoom, boost and recoil decay, look angles, the turn of character and view.
    void ViewStep(float dt);

    void MoveCommand(const Vec3& direction, bool jump);
    void Move(const Vec3& directionVector);
    void Jump(bool jump);
    void Boost(float mult);
    void Climb(float speed);
    void Drive(const Vec2& axis, bool jump);
    void OutVehicle();
    void Aim(const Vec2& direction) { mouseDirection = direction; }
    // Turns the view at once to the nearest active object of that name (scripted players and bots).
    void FaceTowards(const std::string& objectName);
    void Zoom(float zoom);
    void Zoom(float zoom, const Vec3& offset);
    void Kick(const Vec2& power) { kickPower = power; }
    void Stun(float val) { kickPower.y = val; }
    void HideGun(bool visible);
    Component* FPSItem() const;
    void Trigger1(bool fire);
    void Trigger2(bool fire);
    void Reload();
    void Interactive();
    void Checking();
    // Sitting in a vehicle seat.
    bool Seated() const;
    // Where the view looks from: the eye camera, else the view part, else the character.
    const Transform& Eye() const;

    static float ClampAngle(float angle, float min, float max);

    static void Reflect(Reflector<FPSController>& r);
};

}  // namespace vantor::game
