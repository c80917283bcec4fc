/*
 * Passes the swap to replace_file and returns its result.
 */
#include "utils/platform/running_executable.hpp"

#include "utils/platform/file_io.hpp"

namespace tarvin::utils::platform {

std::expected<void, IoError> replace_running_executable(const std::filesystem::path& replacement,
                                                        const std::filesystem::path& executable) {
  return replace_file(replacement, executable);
}

// No old copy is set aside on Linux, so the cleanup has nothing to remove.
void remove_replaced_executable(const std::filesystem::path& /*executable*/) noexcept {}

}  // namespace tarvin::utils::platform
