#include "matchmaking/match_store.h"

#include <cstdlib>

#include "matchmaking/protocol.h"

namespace vantor::matchmaking {

#if VANTOR_HAVE_HIREDIS
std::unique_ptr<MatchStore> OpenRedisStore(const std::string& host, int port, std::string& error,
                                           std::shared_ptr<spdlog::logger> log);
#endif

std::string StoredMatchProblem(const StoredMatch& m) {
    auto text = [](const std::string& s, size_t limit, bool needed) {
        return s.size() <= limit && (!needed || !s.empty()) && IsPrintable(s);
    };
    if (m.id == 0) return "no id";
    if (!text(m.name, kMaxNameBytes, true)) return "bad name";
    if (m.maxSize < 1 || m.maxSize > kMaxMatchSize) return "max size out of range";
    if (m.size < 1 || m.size > m.maxSize) return "size out of range";
    // A libsodium password hash ("$argon2id$..."), or nothing for a public match.
    if (!m.passwordHash.empty() && (!text(m.passwordHash, kMaxPasswordHashBytes, true) || m.passwordHash[0] != '$'))
        return "bad password hash";
    if (!text(m.relayAddress, kMaxAddressBytes, true)) return "bad relay address";
    if (m.relayPort == 0) return "bad relay port";
    if (!text(m.instance, kMaxInstanceBytes, true)) return "bad instance name";
    if (!text(m.hostAddress, kMaxAddressBytes, false)) return "bad host address";
    if (m.created < 0) return "bad creation time";
    return {};
}

std::unique_ptr<MatchStore> OpenMatchStore(const std::string& url, std::string& error,
                                           std::shared_ptr<spdlog::logger> log) {
    const std::string scheme = "redis://";
    size_t colon = url.rfind(':');
    if (url.compare(0, scheme.size(), scheme) != 0 || colon == std::string::npos || colon <= scheme.size()) {
        error = "--store wants redis://HOST:PORT, not '" + url + "'";
        return nullptr;
    }
    std::string host = url.substr(scheme.size(), colon - scheme.size());
    std::string portText = url.substr(colon + 1);
    char* end = nullptr;
    long port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || port < 1 || port > 65535) {
        error = "--store wants redis://HOST:PORT, not '" + url + "'";
        return nullptr;
    }
#if VANTOR_HAVE_HIREDIS
    return OpenRedisStore(host, static_cast<int>(port), error, std::move(log));
#else
    (void)log;
    error = "this build has no Redis client (install libhiredis-dev and build again)";
    return nullptr;
#endif
}

}  // namespace vantor::matchmaking
