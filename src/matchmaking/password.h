#pragma once
// Match passwords are kept only as salted hashes and checked in constant time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::matchmaking {

// Returns the encoded hash (salt and parameters included), or "" when hashing failed.
std::string HashPassword(std::string_view password);
bool VerifyPassword(const std::string& hash, std::string_view password);

// Random bytes as lowercase hex (2 * bytes characters), from the system's secure source.
std::string RandomToken(size_t bytes);
uint64_t RandomU64();
// Constant-time equality of two texts of the same length; false when lengths differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace vantor::matchmaking
