#pragma once
// The service on a real UDP port: one ENet host carries both the match-making requests and the
// relay links, feeding them to a MatchService.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "matchmaking/match_service.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace vantor::matchmaking {

struct ServerOptions {
    std::string bind = "127.0.0.1";
    uint16_t port = 7700;          // 0 picks a free port
    size_t maxPeers = 1024;        // links (control and relay) at once
    size_t maxPeersPerAddress = 128;  // so one machine cannot take every slot
    std::string relayAddress;      // named in match information; "" = the bound address
    size_t maxQueuedCommands = 8192;  // per link; a receiver this far behind is dropped
    ServiceConfig service;
};

class MatchmakerServer : private ServiceOutput {
public:
    MatchmakerServer(ServerOptions options, std::shared_ptr<spdlog::logger> log);
    ~MatchmakerServer() override;
    MatchmakerServer(const MatchmakerServer&) = delete;
    MatchmakerServer& operator=(const MatchmakerServer&) = delete;

    bool Start(std::string* error = nullptr);
    uint16_t port() const { return port_; }
    // Waits up to timeoutMs for traffic, handles everything that arrived and sends the answers.
    void Service(int timeoutMs);
    // Serves until `stop` turns true.
    void Run(const std::atomic<bool>& stop);
    // Closes every match and link and gives the goodbyes a moment to leave.
    void Stop();

    MatchService& service() { return *service_; }

private:
    void Send(PeerId peer, uint8_t channel, std::vector<uint8_t> bytes) override;
    void Close(PeerId peer, CloseCode code, bool graceful) override;
    static int64_t NowMs();

    ServerOptions options_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<MatchService> service_;
    ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    PeerId nextPeer_ = 1;
    std::unordered_map<PeerId, ENetPeer*> peers_;
    std::unordered_map<PeerId, uint32_t> sendsSinceCheck_;
    int64_t lastTickMs_ = 0;
};

}  // namespace vantor::matchmaking
