#pragma once

// One data directory has one launcher: the first takes a lock on a file inside it for its whole
// life, and a second one started on the same directory finds it taken and writes nothing there.
// The system drops the lock when the process ends, however it ends.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/platform/file_lock.hpp"

namespace tarvin::launcher {

inline constexpr std::string_view kDataDirLockFile = "launcher.lock";
// How long a start waits for the launcher before it to let go: a restart after an update or a
// wipe starts the new launcher just before the old one ends.
inline constexpr std::chrono::milliseconds kDataDirLockPatience{2000};

// Another launcher holds the data directory.
class DataDirInUseError final : public utils::Error {
 public:
  explicit DataDirInUseError(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  std::string message() const override;
  std::string debug() const override;
  const std::filesystem::path& data_dir() const noexcept { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
};

// Creates the data directory when it is missing (and nothing else) and takes its lock, waiting
// at most `patience`; nothing when another launcher keeps it. The lock is held until the value
// goes.
std::expected<std::optional<utils::platform::FileLock>, utils::IoError> lock_data_dir(
    const std::filesystem::path& data_dir,
    std::chrono::milliseconds patience = kDataDirLockPatience);

}  // namespace tarvin::launcher
