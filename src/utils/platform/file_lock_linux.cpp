#include "utils/platform/file_lock.hpp"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarvin::utils::platform {

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

// Polled rather than blocking, so a stop request or the end of the patience is seen while
// another process holds it. Nothing when `give_up` said so first.
template <class GiveUp>
std::expected<bool, IoError> lock_polled(int fd, GiveUp give_up) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(IoError::last_os_error());
    if (give_up()) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

std::expected<int, IoError> open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return fd;
}

}  // namespace

std::expected<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path,
                                                   std::stop_token stop) {
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  FileLock lock(*fd);
  auto locked = lock_polled(*fd, [&] { return stop.stop_requested(); });
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (!*locked) {
    return std::unexpected(IoError::custom(IoError::Kind::Interrupted, "lock wait stopped"));
  }
  return lock;
}

std::expected<std::optional<FileLock>, IoError> FileLock::try_acquire(
    const std::filesystem::path& path, std::chrono::milliseconds patience) {
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  FileLock lock(*fd);
  const auto give_up_at = std::chrono::steady_clock::now() + patience;
  auto locked = lock_polled(*fd, [&] { return std::chrono::steady_clock::now() >= give_up_at; });
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (!*locked) return std::nullopt;
  return std::optional<FileLock>(std::move(lock));
}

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
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));  // closing drops the lock
  handle_ = -1;
}

}  // namespace tarvin::utils::platform
