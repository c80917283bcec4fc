#pragma once

// How much memory the machine has.

#include <cstdint>
#include <optional>

namespace tarvin::utils::platform {

// The machine's physical memory in bytes as the system reports it (saturated at the largest
// value); none when it reports none.
std::optional<std::uint64_t> total_physical_memory_bytes() noexcept;

}  // namespace tarvin::utils::platform
