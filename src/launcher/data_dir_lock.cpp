/*
 * Takes the lock that marks a data directory as in use, and words the error for one that another
 * launcher holds. The lock function's own errors are I/O failures only.
 */
#include "launcher/data_dir_lock.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::launcher {

std::string DataDirInUseError::message() const {
  return fmt::format("the data directory {} is in use by another launcher",
                     utils::platform::display_path(data_dir_));
}

std::string DataDirInUseError::debug() const {
  return fmt::format("DataDirInUse {{ data_dir: {} }}",
                     utils::debug_quote(utils::platform::display_path(data_dir_)));
}

std::expected<std::optional<utils::platform::FileLock>, utils::IoError> lock_data_dir(
    const std::filesystem::path& data_dir, std::chrono::milliseconds patience) {
  std::error_code error;
  // The directory must exist first because the lock file lies inside it. One that already exists
  // is no error, so later starts pass through here too.
  std::filesystem::create_directories(data_dir, error);
  if (error) return std::unexpected(utils::IoError::from_error_code(error));
  return utils::platform::FileLock::try_acquire(data_dir / kDataDirLockFile, patience);
}

}  // namespace tarvin::launcher
