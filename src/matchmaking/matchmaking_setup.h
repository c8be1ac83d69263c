#pragma once
// Hands the session layer the match-making pieces: its client for the service, and relay
// transports for the matches it creates or joins.
#include <cstdint>
#include <string>

#include "matchmaking/matchmaking_client.h"
#include "net/network_session.h"

namespace vantor::matchmaking {

// Host side (server == true) or client side relay transport for a match.
net::MatchTransportFactory RelayTransportFactory();

// Makes every session in this process reach the service at address:port for its matches.
void UseMatchmakingService(const std::string& address, uint16_t port, ClientOptions options = {});

}  // namespace vantor::matchmaking
