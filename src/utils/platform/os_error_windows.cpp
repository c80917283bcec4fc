#include "utils/platform/os_error.hpp"

#include <iterator>
#include <string>

#include <windows.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {

IoError::Kind os_error_kind(int code) noexcept {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return IoError::Kind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return IoError::Kind::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return IoError::Kind::AlreadyExists;
    case ERROR_DIRECTORY: return IoError::Kind::NotADirectory;
    case ERROR_DIR_NOT_EMPTY: return IoError::Kind::DirectoryNotEmpty;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return IoError::Kind::InvalidInput;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return IoError::Kind::StorageFull;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT: return IoError::Kind::TimedOut;
    case ERROR_OPERATION_ABORTED: return IoError::Kind::Interrupted;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return IoError::Kind::Unsupported;
    default: return IoError::Kind::Other;
  }
}

bool is_read_only_file_system(int code) noexcept {
  return static_cast<DWORD>(code) == ERROR_WRITE_PROTECT;
}

std::string os_error_message(int code) {
  wchar_t buffer[2048];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer,
                                static_cast<DWORD>(std::size(buffer)), nullptr);
  if (length == 0) return "Unknown error " + std::to_string(code);
  std::u16string_view units(reinterpret_cast<const char16_t*>(buffer), length);
  std::string text = utf16_to_utf8_lossy(units);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

}  // namespace tarvin::utils::platform
