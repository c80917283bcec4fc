#include "utils/archive/detail/zip_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "utils/platform/file_io.hpp"

namespace tarvin::utils::detail {

std::expected<std::FILE*, IoError> open_archive_file(const std::filesystem::path& path,
                                                     std::size_t buffer_size) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::unexpected(IoError::last_os_error());
  // A full buffer is set before the first read, so the reader sees blocks of this size.
  std::setvbuf(file, nullptr, _IOFBF, buffer_size);
  return file;
}

std::expected<NewFile, IoError> NewFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, IoError> NewFile::write(std::span<const std::byte> bytes) {
  return platform::write_all(static_cast<int>(handle_), bytes);
}

std::expected<void, IoError> NewFile::close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // Writes go straight to the system, so the close is where a deferred failure (a full quota on
  // a network file system) shows.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace tarvin::utils::detail
