#pragma once
// One outgoing ENet connection to the service: the match-making client and the relay
// transports each own one.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace vantor::matchmaking {

class EnetLink {
public:
    enum class Event { Connected, Received, Disconnected };
    // channel and data for Received; the peer's close code for Disconnected.
    using Handler = std::function<void(Event, uint8_t channel, std::span<const uint8_t> data, uint32_t code)>;

    EnetLink() = default;
    ~EnetLink();
    EnetLink(const EnetLink&) = delete;
    EnetLink& operator=(const EnetLink&) = delete;

    // Starts connecting; false (with error) when the address does not resolve or no socket.
    bool Open(const std::string& address, uint16_t port, std::string* error);
    // Drains every event that has arrived; waits up to timeoutMs for the first one.
    void Service(const Handler& handler, int timeoutMs = 0);
    bool Send(uint8_t channel, std::span<const uint8_t> bytes);
    void Flush();
    // Says goodbye and waits at most waitMs for the service to hear it, then drops the link.
    void Close(int waitMs = 50);

    bool open() const { return host_ != nullptr; }
    bool connected() const { return connected_; }
    float RoundTripMs() const;

private:
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    bool connected_ = false;
};

}  // namespace vantor::matchmaking
