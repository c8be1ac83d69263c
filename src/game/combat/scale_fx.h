#pragma once
#include "engine/component.h"
#include "engine/math.h"

namespace vantor::game {

// A visual puff: scales its object from `From` to `To` over `Time` seconds, then hides it.
class ScaleFX : public Component {
    VANTOR_COMPONENT(ScaleFX, Component)
public:
    Vec3 From{0.1f, 0.1f, 0.1f};
    Vec3 To{1.0f, 1.0f, 1.0f};
    float Time = 0.5f;

    void Start() override;
    void Update() override;

    static void Reflect(Reflector<ScaleFX>& r) {
        r.field("From", &ScaleFX::From);
        r.field("To", &ScaleFX::To);
        r.field("Time", &ScaleFX::Time);
    }

private:
    double started_ = 0.0;
};

}  // namespace vantor::game
