#pragma once

// How much work the machine can do at once.

#include <cstddef>
#include <optional>

namespace tarvin::utils::platform {

// The logical processors this process may run on, as the system reports them; none when it
// reports none.
std::optional<std::size_t> reported_logical_processor_count() noexcept;

// As reported_logical_processor_count, 1 when the system reports none.
inline std::size_t logical_processor_count() noexcept {
  return reported_logical_processor_count().value_or(1);
}

}  // namespace tarvin::utils::platform
