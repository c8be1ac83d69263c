#pragma once
// The session's match-making client: talks to vantor-matchmaker over ENet. Everything happens
// in Poll() on the world's thread; no callback ever runs from inside a request call.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "matchmaking/enet_link.h"
#include "net/matchmaking_client.h"

namespace vantor::matchmaking {

struct ClientOptions {
    // Room for a slow, lossy link (a 1 s round trip with a quarter of the packets lost).
    int connectTimeoutMs = 15000;
    int requestTimeoutMs = 30000;
    // A request whose link to the service is lost or cannot be opened is sent again on a new
    // link this many times, after waits of retryFirstMs, twice that, ... (an answer, even a
    // refusal, is never retried; nor is a request the service may have had and not answered).
    int linkRetries = 3;
    int retryFirstMs = 1000;
};

class EnetMatchmakingClient : public net::MatchmakingClient {
public:
    // `link` stands in for the ENet connection (tests, fuzzing); none means a real one.
    EnetMatchmakingClient(std::string serviceAddress, uint16_t servicePort, ClientOptions options = {},
                          std::unique_ptr<Link> link = nullptr);
    ~EnetMatchmakingClient() override;

    void CreateMatch(const net::CreateMatchRequest& req, net::CreateMatchCallback cb) override;
    void ListMatches(const net::ListMatchesRequest& req, net::ListMatchesCallback cb) override;
    void JoinMatch(const net::JoinMatchRequest& req, net::JoinMatchCallback cb) override;
    void DropConnection(uint64_t networkId, net::BasicCallback cb) override;
    void RenewMatch(uint64_t networkId, net::BasicCallback cb) override;
    void Poll() override;

    // Closes the link to the service; requests still waiting fail on the next Poll.
    void Stop();
    bool connected() const { return link_->connected() && greeted_; }
    size_t pending() const { return pending_.size(); }
    const std::string& serviceAddress() const { return address_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        enum class Kind { Create, List, Join, Drop, Renew } kind;
        Clock::time_point deadline;
        net::CreateMatchCallback onCreate;  // Create and Join
        net::ListMatchesCallback onList;
        net::BasicCallback onDrop;
        std::vector<uint8_t> bytes;  // kept to be sent again on a new link
        int retriesLeft = 0;
        int retried = 0;
        Clock::time_point retryAt{};  // set while it waits for its next try
    };

    // `error` set: the request could not be written and fails with that reason.
    void Queue(Pending p, std::vector<uint8_t> bytes, uint32_t id, const std::string& error);
    bool EnsureLink();
    void OnReceive(std::span<const uint8_t> data);
    void Fail(uint32_t id, const std::string& why);
    void FailAll(const std::string& why);
    // The link went (or never came): requests with tries left wait for a new one, the others fail.
    void LinkLost(const std::string& why);
    void SendOrHold(uint32_t id, const std::vector<uint8_t>& bytes);
    void Deliver(std::function<void()> fn) { ready_.push_back(std::move(fn)); }
    // The relay lives where the service is unless the service names another address.
    void FixRelayAddress(net::MatchInfo& m) const;

    std::string address_;
    uint16_t port_;
    ClientOptions options_;
    std::unique_ptr<Link> link_;
    bool greeted_ = false;
    bool everConnected_ = false;  // a link to the service came up once
    Clock::time_point connectDeadline_{};
    uint32_t nextId_ = 1;
    std::map<uint32_t, Pending> pending_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> unsent_;  // waiting for the link
    std::deque<std::function<void()>> ready_;
};

}  // namespace vantor::matchmaking
