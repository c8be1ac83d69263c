#pragma once
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"

namespace vantor::physics {
struct Collision;
}

namespace vantor::game {

// Plays one of its sounds when the object bounces off something.
class BoundFX : public Component {
    VANTOR_COMPONENT(BoundFX, Component)
public:
    Ref<Component> Audiosource;
    std::vector<AssetRef> Sounds;

    void Awake() override;
    void OnCollisionEnter(const physics::Collision& collision);

    static void Reflect(Reflector<BoundFX>& r);
};

}  // namespace vantor::game
