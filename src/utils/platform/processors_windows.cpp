#include "utils/platform/processors.hpp"

#include <windows.h>

namespace tarvin::utils::platform {

std::optional<std::size_t> reported_logical_processor_count() noexcept {
  // Every processor group counts, not only the one the process started in.
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) return std::nullopt;
  return count;
}

}  // namespace tarvin::utils::platform
