#pragma once
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "net/network_component.h"

namespace vantor::game {

// The session's shared object: players list, score keeper, chat log and environment live on
// its scene object. The server creates one per session.
class NetworkSyncObject : public NetworkComponent {
    VANTOR_COMPONENT(NetworkSyncObject, NetworkComponent)
public:
    Ref<Component> playersManager;  // PlayersManager
    Ref<Component> scoreManager;    // ScoreManager
    Ref<Component> chatLog;         // ChatLog
    Ref<Component> environment;     // EnvironmentManager

    void Awake() override;

    static void Reflect(Reflector<NetworkSyncObject>& r) {
        r.field("playersManager", &NetworkSyncObject::playersManager);
        r.field("scoreManager", &NetworkSyncObject::scoreManager);
        r.field("chatLog", &NetworkSyncObject::chatLog);
        r.field("environment", &NetworkSyncObject::environment);
    }
};

}  // namespace vantor::game
