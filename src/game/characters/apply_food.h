#pragma once
#include <cstdint>

#include "engine/component.h"

namespace vantor::game {

// The effect of a consumable: created on the character that uses it, it raises food, water and
// health through the character's needs, then removes itself.
class ApplyFood : public Component {
    VANTOR_COMPONENT(ApplyFood, Component)
public:
    int32_t FoodPlus = 10;
    int32_t DrinkPlus = 10;
    int32_t HealthPlus = 10;

    void Start() override;

    static void Reflect(Reflector<ApplyFood>& r) {
        r.field("FoodPlus", &ApplyFood::FoodPlus);
        r.field("DrinkPlus", &ApplyFood::DrinkPlus);
        r.field("HealthPlus", &ApplyFood::HealthPlus);
    }
};

// The effect of a fuel item: refuels the nearest vehicle within reach, then removes itself.
class FuelApplying : public Component {
    VANTOR_COMPONENT(FuelApplying, Component)
public:
    float FuelPlus = 100.0f;
    float MinDistance = 2.0f;

    void Start() override;

    static void Reflect(Reflector<FuelApplying>& r) {
        r.field("FuelPlus", &FuelApplying::FuelPlus);
        r.field("MinDistance", &FuelApplying::MinDistance);
    }
};

}  // namespace vantor::game
