/*
 * Turns a refused item command into a session refusal, with a kind built from the command name and
 * a message naming the object, its net id and the connection.
 */
#include "game/items/item_audit.h"

#include "engine/log.h"
#include "engine/scene_object.h"
#include "net/network_component.h"
#include "net/network_session.h"

namespace vantor::game {

void AuditItemRefusal(const net::NetworkComponent& on, const char* call, const std::string& why) {
    // Without a client connection the message shows -1.
    const NetworkConnection* from = on.connectionToClient();
    // "refused <call>": the kind its summary lines name.
    on.RefuseCommand(std::string("refused ") + call,
                     fmt::format("{} for '{}' (net id {}, connection {}) refused: {}", call, on.object().name(),
                                 on.netId(), from ? from->connectionId() : -1, why));
}

}  // namespace vantor::game
