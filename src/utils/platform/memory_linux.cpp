/*
 * Multiplies the system's count of physical pages by its page size.
 */
#include "utils/platform/memory.hpp"

#include <limits>

#include <unistd.h>

namespace tarvin::utils::platform {

std::optional<std::uint64_t> total_physical_memory_bytes() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot determine; refusing zero also keeps the division below
  // defined.
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  const auto p = static_cast<std::uint64_t>(pages);
  const auto s = static_cast<std::uint64_t>(page_size);
  if (p > std::numeric_limits<std::uint64_t>::max() / s) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return p * s;
}

}  // namespace tarvin::utils::platform
