#pragma once
#include "engine/component.h"
#include "engine/ref.h"

namespace vantor::game {

class FPSController;

// The cross drawn over the first-person view, its aiming variant and the hit marker.
class Crosshair : public Component {
    VANTOR_COMPONENT(Crosshair, Component)
public:
    Ref<FPSController> fpsController;
    AssetRef CrosshairImg;
    AssetRef CrosshairZoomImg;
    AssetRef CrosshairHit;
    float HitDuration = 0.2f;
    float timeTemp = 0;  // game time of the last confirmed hit

    void Start() override;
    void OnGUI() override;
    // Shows the hit marker now.
    void Hit();
    bool HitShown() const;

    static void Reflect(Reflector<Crosshair>& r);
};

}  // namespace vantor::game
