#pragma once
// What the session needs from an internet match-making service. The service's own client
// (src/matchmaking) implements it; answers are delivered on the world's thread from Poll().
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantor::net {

struct MatchInfo {
    uint64_t networkId = 0;
    uint64_t nodeId = 0;
    int domain = 0;
    std::string relayAddress{};
    uint16_t relayPort = 0;
    std::string accessToken{};  // presented to the relay to prove admission
};

struct MatchSummary {
    uint64_t networkId = 0;
    std::string name{};
    int currentSize = 0;
    int maxSize = 0;
    bool isPrivate = false;
};

struct CreateMatchRequest {
    std::string name{};
    int size = 0;
    bool advertise = true;
    std::string password{};
    std::string publicAddress{};
    std::string privateAddress{};
    int eloScore = 0;
    int requestDomain = 0;
};

struct ListMatchesRequest {
    int page = 0;
    int pageSize = 10;  // at most 50
    std::string nameFilter{};
    bool includePrivate = true;
    int eloScore = 0;
    int requestDomain = 0;
};

struct JoinMatchRequest {
    uint64_t networkId = 0;
    std::string password{};
    std::string publicAddress{};
    std::string privateAddress{};
    int eloScore = 0;
    int requestDomain = 0;
};

// Every answer: success, an extended-info text (the reason on failure), and the result.
using CreateMatchCallback = std::function<void(bool success, const std::string& extendedInfo, const MatchInfo&)>;
using ListMatchesCallback =
    std::function<void(bool success, const std::string& extendedInfo, const std::vector<MatchSummary>&)>;
using JoinMatchCallback = std::function<void(bool success, const std::string& extendedInfo, const MatchInfo&)>;
using BasicCallback = std::function<void(bool success, const std::string& extendedInfo)>;

class MatchmakingClient {
public:
    virtual ~MatchmakingClient() = default;
    virtual void CreateMatch(const CreateMatchRequest& req, CreateMatchCallback cb) = 0;
    virtual void ListMatches(const ListMatchesRequest& req, ListMatchesCallback cb) = 0;
    virtual void JoinMatch(const JoinMatchRequest& req, JoinMatchCallback cb) = 0;
    virtual void DropConnection(uint64_t networkId, BasicCallback cb) = 0;
    // The host's heartbeat for its match; a service that stops hearing it closes the match.
    virtual void RenewMatch(uint64_t networkId, BasicCallback cb) {
        (void)networkId;
        if (cb) cb(false, "renewals are not supported");
    }
    // Delivers the answers that arrived; called once per frame by the session.
    virtual void Poll() = 0;
};

}  // namespace vantor::net
