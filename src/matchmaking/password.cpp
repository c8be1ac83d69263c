#include "matchmaking/password.h"

#include <sodium.h>

#include <cstdint>
#include <mutex>

namespace vantor::matchmaking {

namespace {
void EnsureSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no secure random source: nothing here is safe
    });
}
}  // namespace

// Argon2id at libsodium's minimum limits (1 pass, 8 KiB). A match password protects one
// short-lived session and the service hashes on its only thread, so a join must stay cheap;
// the salt still makes every stored hash unique.
std::string HashPassword(std::string_view password) {
    EnsureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0)
        return {};
    return std::string(out);
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
    EnsureSodium();
    if (hash.empty()) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomToken(size_t bytes) {
    EnsureSodium();
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    sodium_memzero(raw.data(), raw.size());
    return hex;
}

uint64_t RandomU64() {
    EnsureSodium();
    uint64_t v = 0;
    randombytes_buf(&v, sizeof v);
    return v;
}

bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vantor::matchmaking
