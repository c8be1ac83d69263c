/*
 * Installs two factories in the session layer, one building relay transports for a match and one
 * building clients for the given service.
 */
#include "matchmaking/matchmaking_setup.h"

#include "matchmaking/relay_transport.h"

namespace vantor::matchmaking {

net::MatchTransportFactory RelayTransportFactory() {
    return [](const net::MatchInfo& match, bool server) -> std::unique_ptr<net::Transport> {
        if (server) return std::make_unique<RelayHostTransport>(match);
        return std::make_unique<RelayClientTransport>(match);
    };
}

void UseMatchmakingService(const std::string& address, uint16_t port, ClientOptions options) {
    net::NetworkSession::SetMatchTransportFactory(RelayTransportFactory());
    // Captures by value because the factory can run after this call's arguments are gone.
    net::NetworkSession::SetMatchmakingClientFactory([address, port, options]() -> std::unique_ptr<net::MatchmakingClient> {
        return std::make_unique<EnetMatchmakingClient>(address, port, options);
    });
}

}  // namespace vantor::matchmaking
