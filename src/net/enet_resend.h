#pragma once
// Caps how long ENet waits before sending a reliable packet again. ENet doubles the wait at every
// loss, without end: on a link that loses a quarter of its packets each way, one packet in sixty
// is lost five times running and then waits most of a minute; such packets fill the window,
// nothing new goes out, nothing is acknowledged, and the link is closed as silent. Capped, a lost
// packet goes again every few round trips at the most. Header only: the match-making links use
// it too.
#include <enet/enet.h>

#include "net/link_rules.h"

namespace vantor::net {

inline void CapResendWaits(ENetPeer* peer) {
    // Also while connecting: the handshake's own packets double their waits the same way.
    if (!peer || peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE) return;
    const uint32_t cap = ResendCapMs(static_cast<float>(peer->roundTripTime), static_cast<float>(peer->roundTripTimeVariance));
    for (ENetListIterator it = enet_list_begin(&peer->sentReliableCommands); it != enet_list_end(&peer->sentReliableCommands);
         it = enet_list_next(it)) {
        auto* command = reinterpret_cast<ENetOutgoingCommand*>(it);
        if (command->roundTripTimeout <= cap) continue;
        command->roundTripTimeout = cap;
        // ENet looks at its sent packets again only from this time on.
        const uint32_t due = command->sentTime + cap;
        if (static_cast<int32_t>(due - peer->nextTimeout) < 0) peer->nextTimeout = due;
    }
}

}  // namespace vantor::net
