#pragma once
#include <cstdint>

#include "engine/ref.h"
#include "net/network_component.h"

namespace vantor::game {

class CharacterSystem;

// Food and water of a character: they fall on the server, their lack hurts, and consumables
// raise them (with health) through the owner's commands.
class CharacterLiving : public NetworkComponent {
    VANTOR_COMPONENT(CharacterLiving, NetworkComponent)
public:
    SyncVar<int32_t> Hungry{100};
    int32_t HungryMax = 100;
    SyncVar<int32_t> Water{100};
    int32_t WaterMax = 100;
    Ref<CharacterSystem> character;

    void Start() override;
    void Update() override;

    void Eating(int32_t num);
    void Drinking(int32_t num);
    void Healing(int32_t num);
    void Respawn();

    void stomachUpdate();
    void hungryUpdate();
    void thirstilyUpdate();

    void CmdEatUpdate(int32_t num);
    void CmdDrinkUpdate(int32_t num);
    void CmdHealthUpdate(int32_t num);

    static void Reflect(Reflector<CharacterLiving>& r);
};

}  // namespace vantor::game
