#pragma once

// How much work the machine can do at once.

#include <cstddef>

namespace tarvin::utils::platform {

// The logical processors this process may run on, as the system reports them; at least 1.
std::size_t logical_processor_count() noexcept;

}  // namespace tarvin::utils::platform
