#pragma once
// A link driven by hand instead of a socket: what arrives is queued by the caller and handed
// out on the next Service(), what is sent is kept. For unit tests and fuzzing of the client
// and the relay transports.
#include <deque>
#include <vector>

#include "matchmaking/enet_link.h"

namespace vantor::matchmaking {

class ScriptedLink final : public Link {
public:
    struct Arrival {
        Event event;
        uint8_t channel = 0;
        std::vector<uint8_t> data;
        uint32_t code = 0;
    };
    struct Sent {
        uint8_t channel;
        std::vector<uint8_t> data;
    };

    std::deque<Arrival> arrivals;
    std::vector<Sent> sent;
    bool failOpen = false;

    bool Open(const std::string&, uint16_t, std::string* error) override {
        if (failOpen) {
            if (error) *error = "cannot open";
            return false;
        }
        open_ = true;
        connected_ = false;
        return true;
    }
    void Service(const Handler& handler, int) override {
        while (open_ && !arrivals.empty()) {
            Arrival a = std::move(arrivals.front());
            arrivals.pop_front();
            if (a.event == Event::Connected) {
                if (connected_) continue;  // a real link connects once
                connected_ = true;
            }
            if (a.event == Event::Received && !connected_) continue;
            if (a.event == Event::Disconnected) open_ = connected_ = false;
            handler(a.event, a.channel, a.data, a.code);
        }
    }
    bool Send(uint8_t channel, std::span<const uint8_t> bytes) override {
        if (!connected_) return false;
        sent.push_back({channel, {bytes.begin(), bytes.end()}});
        return true;
    }
    void Flush() override {}
    void Close(int) override {
        open_ = connected_ = false;
        arrivals.clear();
    }
    bool open() const override { return open_; }
    bool connected() const override { return connected_; }
    float RoundTripMs() const override { return 0.0f; }

private:
    bool open_ = false;
    bool connected_ = false;
};

}  // namespace vantor::matchmaking
