#pragma once
// A bare ENet peer that connects from a loopback address of its choice and then says nothing:
// the half-open connection of the slot tests. With `reconnect`, it connects again as soon as the
// server closes it.
#include <enet/enet.h>

#include <string>

namespace vantor::net::testing {

struct SilentEnetPeer {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    ENetAddress server{};
    bool connected = false;
    int connects = 0, closes = 0;
    bool reconnect = false;

    SilentEnetPeer(const std::string& from, uint16_t port, bool again = false) : reconnect(again) {
        enet_initialize();
        ENetAddress bind{};
        enet_address_set_host_ip(&bind, from.c_str());
        bind.port = 0;
        host = enet_host_create(&bind, 1, 2, 0, 0);
        enet_address_set_host_ip(&server, "127.0.0.1");
        server.port = port;
        Connect();
    }
    ~SilentEnetPeer() {
        if (host) enet_host_destroy(host);
    }
    SilentEnetPeer(const SilentEnetPeer&) = delete;
    SilentEnetPeer& operator=(const SilentEnetPeer&) = delete;

    bool ok() const { return host != nullptr; }
    void Connect() {
        if (host) peer = enet_host_connect(host, &server, 2, 0);
    }
    // Answers ENet's own traffic (acknowledgements, pings), nothing more.
    void Service() {
        if (!host) return;
        ENetEvent e;
        while (enet_host_service(host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) {
                connected = true;
                ++connects;
            } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                connected = false;
                ++closes;
                peer = nullptr;
                if (reconnect) Connect();
            } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(e.packet);
            }
        }
        enet_host_flush(host);
    }
};

}  // namespace vantor::net::testing
