/*
 * Reads a regular file through one descriptor that the object alone owns. open wraps the
 * descriptor before checking it, so a refused file is closed on return. state and read_at work on
 * the descriptor, not the path, so after a rename or replacement they still answer for the file
 * first opened.
 */
#include "utils/platform/read_only_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvin::utils::platform {

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::filesystem::path& path) {
  int fd;
  // Without blocking: opening a FIFO planted where a file belongs would wait for a writer.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  ReadOnlyFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last_os_error());
  // A read-only open of a directory succeeds on Linux, so it has to be refused here.
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_os(EISDIR));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(IoError::custom(IoError::Kind::InvalidInput, "not a regular file"));
  return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    // The source keeps -1, which close skips, so the descriptor is closed once.
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::expected<FileState, IoError> ReadOnlyFile::state() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0)
    return std::unexpected(IoError::last_os_error());
  return FileState{
      static_cast<std::uint64_t>(info.st_size),
      {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
}

std::expected<std::size_t, IoError> ReadOnlyFile::read_at(std::uint64_t offset,
                                                          std::span<std::byte> buffer) const {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // pread takes its own offset and leaves the descriptor's position alone, so calls do not
    // depend on each other. With 60 bytes left and a buffer of 100, the first round gets 60, the
    // second 0, and 60 is returned.
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer.data() + filled,
                                buffer.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace tarvin::utils::platform
