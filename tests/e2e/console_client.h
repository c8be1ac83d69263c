#pragma once
// The server console over its admin socket, for the operator's end-to-end tests.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace e2e {

// One console connection: a line out, the answer (up to its empty line) back.
struct Console {
    int fd = -1;
    bool Open(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};

}  // namespace e2e
