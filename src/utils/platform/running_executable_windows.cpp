#include "utils/platform/running_executable.hpp"

#include <utility>

#include <windows.h>

namespace tarvin::utils::platform {
namespace {

std::filesystem::path aside_path(const std::filesystem::path& executable) {
  std::filesystem::path aside = executable;
  aside += L".old";
  return aside;
}

IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

}  // namespace

std::expected<void, IoError> replace_running_executable(const std::filesystem::path& replacement,
                                                        const std::filesystem::path& executable) {
  const std::filesystem::path aside = aside_path(executable);
  // A leftover of an earlier update that the last start could not remove is overwritten.
  if (!MoveFileExW(executable.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(last_error());
  }
  if (!MoveFileExW(replacement.c_str(), executable.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    IoError error = last_error();
    MoveFileExW(aside.c_str(), executable.c_str(), MOVEFILE_REPLACE_EXISTING);
    return std::unexpected(std::move(error));
  }
  return {};
}

void remove_replaced_executable(const std::filesystem::path& executable) noexcept {
  try {
    DeleteFileW(aside_path(executable).c_str());
  } catch (...) {  // the path could not be built: nothing to remove
  }
}

}  // namespace tarvin::utils::platform
