#include "utils/archive/detail/zip_file.hpp"

namespace tarvin::utils::detail {

std::expected<std::FILE*, IoError> open_archive_file(const std::filesystem::path& path,
                                                     std::size_t buffer_size) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::unexpected(IoError::last_os_error());
  // A full buffer is set before the first read, so the reader sees blocks of this size.
  std::setvbuf(file, nullptr, _IOFBF, buffer_size);
  return file;
}

}  // namespace tarvin::utils::detail
