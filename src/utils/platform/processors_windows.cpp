#include "utils/platform/processors.hpp"

#include <windows.h>

namespace tarvin::utils::platform {

std::size_t logical_processor_count() noexcept {
  // Every processor group counts, not only the one the process started in.
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? count : 1;
}

}  // namespace tarvin::utils::platform
