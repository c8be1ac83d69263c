/*
 * Opens a link item's address and then lets the normal item pick-up run. Pickup resolves the link
 * to a full address and passes it to the world's own opener if one was set, or else to the desktop
 * through a child process. The choice of opener is kept per world, so SetOpener affects only the
 * world it is given.
 */
#include "game/items/link_active.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/log.h"
#include "engine/world.h"

extern char** environ;

namespace vantor::game {

namespace {
struct LinkOpenerState {
    // Kept apart from opener so that an installed but empty function means "open nothing" rather
    // than "use the desktop".
    bool custom = false;
    LinkActive::Opener opener;
};

// A leading '-' is refused because the opener program would read it as an option. The unsigned
// char matters: bytes of 0x80 and above would be negative in a signed char and fail the 0x20 test.
bool SafeAddress(const std::string& a) {
    if (a.empty() || a.size() > 2048 || a[0] == '-') return false;
    for (unsigned char c : a)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}
}  // namespace

void LinkActive::SetOpener(World& world, Opener opener) {
    auto& s = world.Statics<LinkOpenerState>();
    s.custom = true;
    s.opener = std::move(opener);
}

bool LinkActive::OpenWithPlatform(const std::string& address) {
    if (!SafeAddress(address)) {
        Debug::LogWarning("Refused to open link: " + address);
        return false;
    }
    std::string prog = "xdg-open";
    std::string arg = address;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawnp returns its error code directly, so rc goes to strerror instead of errno.
    if (rc != 0) {
        Debug::LogWarning(std::string("Could not open link: ") + std::strerror(rc));
        return false;
    }
    // The opener hands the address to the desktop and exits; reap it off the frame loop.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::string LinkActive::ResolvedLink() const {
    if (Link.empty() || Link.find("://") != std::string::npos) return Link;
    std::string base = world().assetsDir();
    if (!base.empty() && base.back() != '/') base += '/';
    return "file://" + base + Link;
}

void LinkActive::Pickup(Component* character) {
    if (taken()) return;  // the link opens once, with the one pick-up that delivers
    std::string address = ResolvedLink();
    if (!address.empty()) {
        auto& s = world().Statics<LinkOpenerState>();
        if (s.custom) {
            if (s.opener) s.opener(address);
        } else {
            OpenWithPlatform(address);
        }
    }
    ItemData::Pickup(character);
}

}  // namespace vantor::game
