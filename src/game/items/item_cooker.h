#pragma once
#include <vector>

#include "engine/ref.h"
#include "game/items/item_crafter.h"
#include "net/network_component.h"

namespace vantor::game {

class CharacterInventory;

// A fire or stove: on the server it keeps turning the ingredients lying in its container's
// inventory into results, one batch per recipe every recipe time.
class ItemCooker : public NetworkComponent {
    VANTOR_COMPONENT(ItemCooker, NetworkComponent)
public:
    Ref<CharacterInventory> inventory;
    std::vector<ItemCrafter> ItemMixes;
    float UpdateInterval = 1.0f;
    double timeTmp = 0.0;

    void Start() override;
    void Update() override;

    static void Reflect(Reflector<ItemCooker>& r) {
        r.field("ItemMixes", &ItemCooker::ItemMixes);
        r.field("UpdateInterval", &ItemCooker::UpdateInterval);
    }
};

}  // namespace vantor::game
