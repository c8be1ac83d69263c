/*
 * Checks records of the shared match table and opens that table from a URL. StoredMatchProblem
 * stops at the first bad field and returns its description, so an empty result means every test
 * passed. OpenMatchStore takes the URL apart by hand and hands on host and port only when both are
 * well formed. Whether a Redis client exists is settled at build time.
 */
#include "matchmaking/match_store.h"

#include <cstdlib>

#include "matchmaking/protocol.h"

namespace vantor::matchmaking {

#if VANTOR_HAVE_HIREDIS
std::unique_ptr<MatchStore> OpenRedisStore(const std::string& host, int port, std::string& error,
                                           std::shared_ptr<spdlog::logger> log);
#endif

std::string StoredMatchProblem(const StoredMatch& m) {
    // "" when the text may be used, else what is wrong with it.
    auto text = [](const char* what, const std::string& s, size_t limit, bool needed) -> std::string {
        if (needed && s.empty()) return std::string(what) + ": empty";
        if (s.size() > limit)
            return std::string(what) + ": " + std::to_string(s.size()) + " bytes (at most " + std::to_string(limit) + ")";
        if (!IsPrintable(s)) return std::string(what) + ": control characters";
        return {};
    };
    if (m.id == 0) return "no id";
    if (auto p = text("name", m.name, kMaxNameBytes, true); !p.empty()) return p;
    if (m.maxSize < 1 || m.maxSize > kMaxMatchSize) return "max size out of range";
    // The line above has already bounded maxSize, so it can serve as the limit here: with maxSize
    // 8, sizes 0 and 9 are refused.
    if (m.size < 1 || m.size > m.maxSize) return "size out of range";
    // A libsodium password hash ("$argon2id$..."), or nothing for a public match.
    if (!m.passwordHash.empty()) {
        if (auto p = text("password hash", m.passwordHash, kMaxPasswordHashBytes, true); !p.empty()) return p;
        if (m.passwordHash[0] != '$') return "password hash: not one";
    }
    if (auto p = text("relay address", m.relayAddress, kMaxAddressBytes, true); !p.empty()) return p;
    if (m.relayPort == 0) return "relay port: 0";
    if (auto p = text("instance", m.instance, kMaxInstanceBytes, true); !p.empty()) return p;
    if (auto p = text("host address", m.hostAddress, kMaxAddressBytes, false); !p.empty()) return p;
    if (m.created < 0) return "creation time before 1970";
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
    // strtol stops at the first character it cannot use, so 6379x leaves `end` on the x. An empty
    // port leaves it on the terminator and needs its own test.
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
