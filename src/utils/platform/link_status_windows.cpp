#include "utils/platform/link_status.hpp"

#include <windows.h>

namespace tarvin::utils::platform {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// A symbolic link or a junction; other reparse points (placeholders of cloud files, deduplicated
// files) are the files they stand for. Wine gives no tag for the links of the Unix side.
bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;  // never followed on a doubt
  FindClose(search);
  const DWORD tag = found.dwReserved0;
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0;
}

}  // namespace

std::filesystem::file_status link_status(const std::filesystem::path& path,
                                         std::error_code& error) noexcept {
  if (is_link(path)) {
    error.clear();
    return std::filesystem::file_status(std::filesystem::file_type::symlink);
  }
  return std::filesystem::symlink_status(path, error);
}

std::uintmax_t number_of_hard_links(const std::filesystem::path& path,
                                    std::error_code& error) noexcept {
  // As the library's: a link is followed; folders are opened too.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = last_error();
    return static_cast<std::uintmax_t>(-1);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool read = GetFileInformationByHandle(file, &information) != 0;
  if (!read) error = last_error();
  CloseHandle(file);
  if (!read) return static_cast<std::uintmax_t>(-1);
  error.clear();
  return information.nNumberOfLinks;
}

}  // namespace tarvin::utils::platform
