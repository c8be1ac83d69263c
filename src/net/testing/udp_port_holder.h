#pragma once
// Holds a UDP port on every interface while it lives, so tests can show what works when the
// port is taken. `held` is false when someone else already has it (taken all the same).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vantor::net::testing {

struct UdpPortHolder {
    int fd = -1;
    bool held = false;
    explicit UdpPortHolder(uint16_t port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        held = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }
    ~UdpPortHolder() {
        if (fd >= 0) close(fd);
    }
    UdpPortHolder(const UdpPortHolder&) = delete;
    UdpPortHolder& operator=(const UdpPortHolder&) = delete;
};

}  // namespace vantor::net::testing
