#include "game/items/item_audit.h"

#include "engine/log.h"

#include "engine/scene_object.h"
#include "net/network_component.h"
#include "net/network_session.h"

namespace vantor::game {

std::string ItemRefusalKind(const char* call) { return std::string("refused ") + call; }

void AuditItemRefusal(const net::NetworkComponent& on, const char* call, const std::string& why) {
    const NetworkConnection* from = on.connectionToClient();
    on.RefuseCommand(ItemRefusalKind(call),
                     fmt::format("{} for '{}' (net id {}, connection {}) refused: {}", call, on.object().name(),
                                 on.netId(), from ? from->connectionId() : -1, why));
}

}  // namespace vantor::game
