#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "utils/platform/detail/file_lock_system.hpp"

namespace tarvin::utils::platform::detail {

std::expected<std::intptr_t, IoError> open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return fd;
}

std::expected<bool, IoError> try_lock_file(std::intptr_t file) {
  if (::flock(static_cast<int>(file), LOCK_EX | LOCK_NB) == 0) return true;
  // An interrupted call is tried again after the poll's pause, as a busy lock is.
  if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(IoError::last_os_error());
  return false;
}

void close_lock_file(std::intptr_t file) noexcept { ::close(static_cast<int>(file)); }

}  // namespace tarvin::utils::platform::detail
