/*
 * Takes an exclusive lock on a file by opening it, then trying the lock again and again until it
 * is won or the caller's condition ends the wait. Both ways in share the polling loop and differ
 * in when they give up. The open handle carries the lock: the value that owns it closes it, and
 * closing ends the lock.
 */
#include "utils/platform/file_lock.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "utils/platform/detail/file_lock_system.hpp"

namespace tarvin::utils::platform {
namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

// Polled rather than blocking, so a stop request or the end of the patience is seen while
// another process holds it. False when `give_up` said so first.
template <class GiveUp>
std::expected<bool, IoError> lock_polled(std::intptr_t file, GiveUp give_up) {
  while (true) {
    auto locked = detail::try_lock_file(file);
    if (!locked || *locked) return locked;
    // Asked only after a failed try, so a free lock is won even with a patience of zero or a stop
    // already requested.
    if (give_up()) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

std::expected<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path,
                                                   std::stop_token stop) {
  auto file = detail::open_lock_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Owns the handle before the wait starts, so the failing returns below close it.
  FileLock lock(*file);
  auto locked = lock_polled(*file, [&] { return stop.stop_requested(); });
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (!*locked) {
    return std::unexpected(IoError::custom(IoError::Kind::Interrupted, "lock wait stopped"));
  }
  return lock;
}

std::expected<std::optional<FileLock>, IoError> FileLock::try_acquire(
    const std::filesystem::path& path, std::chrono::milliseconds patience) {
  auto file = detail::open_lock_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  FileLock lock(*file);
  // With 50 ms the tries fall at about 0, 20, 40 and 60 ms, and the last one ends the wait.
  const auto give_up_at = std::chrono::steady_clock::now() + patience;
  auto locked = lock_polled(*file, [&] { return std::chrono::steady_clock::now() >= give_up_at; });
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (!*locked) return std::nullopt;
  return std::optional<FileLock>(std::move(lock));
}

// The -1 left in the source keeps its destructor from closing the handle again.
FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
  if (handle_ == -1) return;
  detail::close_lock_file(handle_);
  handle_ = -1;
}

}  // namespace tarvin::utils::platform
