#pragma once
#include <cstdint>

namespace vantor::game {

// The kind of session a start command asks for.
enum class VantorGameType : int32_t { Connect = 0, HostOnline = 1, HostLan = 2, Single = 3 };

}  // namespace vantor::game
