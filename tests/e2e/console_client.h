#pragma once
// The server console over its admin socket, for the operator's end-to-end tests.
#include <sys/socket.h>
#include <sys/time.h>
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
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    std::string Ask(const std::string& line) {
        std::string l = line + "\n";
        (void)send(fd, l.data(), l.size(), MSG_NOSIGNAL);
        std::string out;
        char c;
        while (recv(fd, &c, 1, 0) == 1) {
            out += c;
            if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) return out.substr(0, out.size() - 2);
        }
        return out + "<no answer>";
    }
    ~Console() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace e2e
