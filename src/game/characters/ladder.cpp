#include "game/characters/ladder.h"

#include "engine/scene_object.h"
#include "game/characters/fps_controller.h"
#include "physics/collider.h"

namespace vantor::game {

void Ladder::Reflect(Reflector<Ladder>& r) { r.message("OnTriggerStay", &Ladder::OnTriggerStay); }

void Ladder::OnTriggerStay(physics::Collider* other) {
    if (!other || other->destroyed() || !isActiveAndEnabled()) return;
    // Only the collider on the controller's own object: a body's hit zones below it do not
    // climb the character again.
    if (auto* fps = other->object().GetComponent<FPSController>(); fps && fps->isActiveAndEnabled())
        fps->Climb(fps->inputDirection.z);
}

}  // namespace vantor::game
