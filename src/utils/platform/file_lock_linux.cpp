#include "utils/platform/file_lock.hpp"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarvin::utils::platform {

std::expected<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path,
                                                   std::stop_token stop) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  FileLock lock(fd);
  // Polled rather than blocking, so a stop request is seen while another process holds it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(IoError::last_os_error());
    if (stop.stop_requested()) {
      return std::unexpected(IoError::custom(IoError::Kind::Interrupted, "lock wait stopped"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lock;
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
