#include "game/characters/apply_food.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_living.h"
#include "game/characters/character_system.h"
#include "game/core/type_lookup.h"

namespace vantor::game {

// Start rather than Awake: the use parents the effect under the character after creating it.
void ApplyFood::Start() {
    SceneObject& top = object().root();
    if (top.GetComponent<CharacterSystem>()) {
        if (auto* living = top.GetComponent<CharacterLiving>()) {
            living->Eating(FoodPlus);
            living->Drinking(DrinkPlus);
            living->Healing(HealthPlus);
        }
    }
    world().Destroy(object());
}

void FuelApplying::Start() {
    World& w = world();
    if (const TypeInfo* carKind = FindTypeNoted("CarControl")) {
        const Vec3 here = transform().position();
        SceneObject* nearest = nullptr;
        float best = MinDistance;  // strictly closer; on a tie the first found stays
        w.ForEachOfType(*carKind, false, [&](Component* car) {
            // The vehicle's position relative to its parent, as the fuel rule has it.
            const float d = glm::distance(car->transform().localPosition(), here);
            if (d < best) {
                best = d;
                nearest = &car->object();
            }
        });
        if (nearest) w.SendMessage(*nearest, "ApplyFuel", FuelPlus);
    }
    w.Destroy(object());
}

}  // namespace vantor::game
