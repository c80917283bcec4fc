/*
 * Returns the path unchanged once stat finds it; a missing file or a dangling link is an error.
 */
#include "utils/files/long_path.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace tarvin::utils {

std::expected<std::filesystem::path, IoError> to_long_path(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(IoError::last_os_error());
  return path;
}

}  // namespace tarvin::utils
