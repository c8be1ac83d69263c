#pragma once
// One outgoing connection to the service: the match-making client and the relay transports
// each own one. Link is what they need of it; EnetLink is the real one, on a UDP socket.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace vantor::matchmaking {

class Link {
public:
    enum class Event { Connected, Received, Disconnected };
    // channel and data for Received; the peer's close code for Disconnected.
    using Handler = std::function<void(Event, uint8_t channel, std::span<const uint8_t> data, uint32_t code)>;

    virtual ~Link() = default;
    // Starts connecting; false (with error) when the address does not resolve or no socket.
    virtual bool Open(const std::string& address, uint16_t port, std::string* error) = 0;
    // Drains every event that has arrived; waits up to timeoutMs for the first one. A
    // Disconnected event leaves the link closed.
    virtual void Service(const Handler& handler, int timeoutMs = 0) = 0;
    virtual bool Send(uint8_t channel, std::span<const uint8_t> bytes) = 0;
    virtual void Flush() = 0;
    // Says goodbye and waits at most waitMs for the service to hear it, then drops the link.
    virtual void Close(int waitMs = 50) = 0;

    virtual bool open() const = 0;
    virtual bool connected() const = 0;
    virtual float RoundTripMs() const = 0;
};

class EnetLink final : public Link {
public:
    EnetLink() = default;
    // Sends from this local address (port 0: any free one) instead of the one routing picks:
    // a machine with several addresses, or tests that play many hosts on 127.0.0.N.
    explicit EnetLink(std::string localAddress) : localAddress_(std::move(localAddress)) {}
    ~EnetLink() override;
    EnetLink(const EnetLink&) = delete;
    EnetLink& operator=(const EnetLink&) = delete;

    bool Open(const std::string& address, uint16_t port, std::string* error) override;
    void Service(const Handler& handler, int timeoutMs = 0) override;
    bool Send(uint8_t channel, std::span<const uint8_t> bytes) override;
    void Flush() override;
    void Close(int waitMs = 50) override;

    bool open() const override { return host_ != nullptr; }
    bool connected() const override { return connected_; }
    float RoundTripMs() const override;

private:
    std::string localAddress_;
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    std::chrono::steady_clock::time_point refitAt_{};
    bool connected_ = false;
};

}  // namespace vantor::matchmaking
