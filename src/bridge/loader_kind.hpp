#pragma once

// The loader a local instance runs on, as commands and events between the halves name it.

#include <cstdint>

namespace tarvin::bridge {

// The byte is what travels.
enum class LoaderKind : std::uint8_t { Vanilla = 0, Fabric = 1, Forge = 2, NeoForge = 3 };

}  // namespace tarvin::bridge
