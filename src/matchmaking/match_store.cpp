#include "matchmaking/match_store.h"

#include <cstdlib>

namespace vantor::matchmaking {

#if VANTOR_HAVE_HIREDIS
std::unique_ptr<MatchStore> OpenRedisStore(const std::string& host, int port, std::string& error);
#endif

std::unique_ptr<MatchStore> OpenMatchStore(const std::string& url, std::string& error) {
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
    return OpenRedisStore(host, static_cast<int>(port), error);
#else
    error = "this build has no Redis client (install libhiredis-dev and build again)";
    return nullptr;
#endif
}

}  // namespace vantor::matchmaking
