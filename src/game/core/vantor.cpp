#include "game/core/vantor.h"

#include "engine/world.h"
#include "game/core/type_lookup.h"
#include "game/session/network_sync_object.h"
#include "game/session/player_manager.h"

namespace vantor::game {

namespace registry {

Storage& Current() {
    if (World* w = World::Current()) return w->Statics<Storage>();
    thread_local Storage detached;
    return detached;
}

Component* Read(size_t slot) { return slot < kEntries ? Current().entries[slot].get() : nullptr; }

void Write(size_t slot, Component* c) {
    if (slot < kEntries) Current().entries[slot].Reset(c);
}

}  // namespace registry

NetworkSyncObject* Vantor::NetworkObject() {
    World* w = World::Current();
    return w ? w->FindObjectOfType<NetworkSyncObject>() : nullptr;
}

void Vantor::Boot(World& world) {
    World::Scope scope(world);
    // The order in which the boot looks the managers up.
    // A manager kept alive from an earlier scene wins over a fresh copy that the new scene brings.
    auto fill = [&](auto& entry) {
        Component* chosen = nullptr;
        if (const TypeInfo* type = FindType(entry.typeName())) {
            world.ForEachOfType(*type, false, [&](Component* c) {
                if (!chosen || (!chosen->object().scene().empty() && c->object().scene().empty())) chosen = c;
            });
        }
        entry.SetComponent(chosen);
    };
    fill(gameNetwork);
    fill(gameManager);
    fill(characterManager);
    fill(itemManager);
    fill(itemCraftManager);
    fill(playerManager);
    fill(playerSave);
    fill(levelManager);
    fill(aiManager);
    fill(Hud);
    // The level's own switches, before a game mode's wake-up changes them.
    if (PlayerManager* pm = playerManager.get()) pm->RememberLevelValues();
}

}  // namespace vantor::game
