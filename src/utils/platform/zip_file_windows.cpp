#include "utils/archive/detail/zip_file.hpp"

#include <cstdint>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace tarvin::utils::detail {

std::expected<std::FILE*, IoError> open_archive_file(const std::filesystem::path& path,
                                                     std::size_t buffer_size) {
  // Opened by hand for the system's own error; the C runtime keeps only its errno.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return std::unexpected(IoError::custom(IoError::Kind::Other, "no descriptor for the archive"));
  }
  std::FILE* file = ::_fdopen(fd, "rb");
  if (file == nullptr) {
    ::_close(fd);
    return std::unexpected(IoError::custom(IoError::Kind::Other, "no stream for the archive"));
  }
  // A full buffer is set before the first read, so the reader sees blocks of this size.
  std::setvbuf(file, nullptr, _IOFBF, buffer_size);
  return file;
}

}  // namespace tarvin::utils::detail
