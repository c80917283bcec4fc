/*
 * Reads the physical total from GlobalMemoryStatusEx.
 */
#include "utils/platform/memory.hpp"

#include <windows.h>

namespace tarvin::utils::platform {

std::optional<std::uint64_t> total_physical_memory_bytes() noexcept {
  MEMORYSTATUSEX status{};
  // The call fails unless dwLength holds the structure's size beforehand.
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.ullTotalPhys);
}

}  // namespace tarvin::utils::platform
