#pragma once
#include <string>
#include <vector>

#include "game/combat/fps_item_action.h"
#include "physics/physics_types.h"

namespace vantor::game {

// A held item that places `Item` (a wall, a box, a fire) on an accepting placing area in reach,
// with a local preview where it would go.
class FPSItemPlacing : public FPSItemAction {
    VANTOR_COMPONENT(FPSItemPlacing, FPSItemAction)
public:
    TemplateRef ItemIndicator;
    bool PlacingNormal = true;
    AssetRef SoundPlaced;
    float Ranged = 4.0f;
    std::vector<std::string> KeyPair{""};
    Ref<SceneObject> preplacingObject;
    Ref<SceneObject> objectToSnap;

    void Start() override;
    void Update() override;
    void OnDestroy() override;
    void OnAction() override;
    // The placing ray: the nearest hit on an area that accepts `KeyPair`, or an empty hit (distance 0).
    physics::RaycastHit GoundPlacing();
    // Where the object would go for `hit`: the snapping area's pose, else the hit point, turned
    // along the normal when `PlacingNormal` is set (else `own`).
    void PlacePose(const physics::RaycastHit& hit, const Quat& own, Vec3& position, Quat& rotation) const;

    static void Reflect(Reflector<FPSItemPlacing>& r);

private:
    Quat previewOwn_ = QuatIdentity();  // the indicator template's own turn
};

}  // namespace vantor::game
