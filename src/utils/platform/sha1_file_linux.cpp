#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/digest/detail/sha1_reader.hpp"

namespace tarvin::utils::detail {

std::expected<SequentialReader, IoError> SequentialReader::open(const std::filesystem::path& path) {
  int fd;
  // Without blocking: opening a FIFO planted where a file belongs would wait for a writer for ever.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  SequentialReader reader(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_os(EISDIR));
  // A device or a pipe may never end, and none is a stored file.
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));
  }
  // Doubles the read-ahead window.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return reader;
}

SequentialReader::SequentialReader(SequentialReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

SequentialReader::~SequentialReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<std::size_t, IoError> SequentialReader::read(std::span<std::byte> buffer) {
  while (true) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal that arrived mid-read is not a failure of the file.
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

}  // namespace tarvin::utils::detail
