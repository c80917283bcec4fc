#pragma once

// An exclusive lock on a file that other processes honour, held for the life of the value:
//
//   auto lock = platform::FileLock::acquire(work_dir / ".install.lock", stop);
//   if (!lock) return fail(lock.error());   // the file is created when missing
//
//   auto mine = platform::FileLock::try_acquire(data_dir / "launcher.lock", 2s);
//   if (mine && !*mine) say_in_use();        // another process held it all the while
//
// Within one process the lock does not exclude other threads; callers pair it with a mutex.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

class FileLock {
 public:
  // Waits until the lock is free. A stop request ends the wait with an Interrupted error.
  static std::expected<FileLock, IoError> acquire(const std::filesystem::path& path,
                                                  std::stop_token stop = {});
  // Waits at most `patience` for the lock; nothing when another process still holds it then.
  static std::expected<std::optional<FileLock>, IoError> try_acquire(
      const std::filesystem::path& path, std::chrono::milliseconds patience = {});

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) noexcept : handle_(handle) {}
  void release() noexcept;
  std::intptr_t handle_ = -1;
};

}  // namespace tarvin::utils::platform
