/*
 * Fills each reference that is still empty with the component of the matching type name on the
 * same scene object, keeping references already assigned.
 */
#include "game/session/network_sync_object.h"

#include "game/core/type_lookup.h"

namespace vantor::game {

void NetworkSyncObject::Awake() {
    NetworkComponent::Awake();
    auto fill = [&](Ref<Component>& ref, const char* kind) {
        if (!ref) ref = GetComponentByTypeName(object(), kind);
    };
    fill(playersManager, "PlayersManager");
    fill(scoreManager, "ScoreManager");
    fill(chatLog, "ChatLog");
    fill(environment, "EnvironmentManager");
}

}  // namespace vantor::game
