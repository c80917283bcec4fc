/*
 * Sorts Windows error codes into the program's error kinds, fetches their text, and supplies
 * Winsock codes for socket failures. The C runtime's errno values are a separate numbering, so
 * io_error_from_errno first looks for a Windows code of the same meaning and falls back to a kind
 * with the runtime's text.
 */
#include "utils/platform/os_error.hpp"

#include <cerrno>
#include <iterator>
#include <string>
#include <system_error>

#include <windows.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {

IoError::Kind os_error_kind(int code) noexcept {
  // Windows codes are unsigned DWORDs carried in an int, so the cast restores the type of the
  // ERROR_ constants.
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return IoError::Kind::NotFound;
    case ERROR_ACCESS_DENIED:
    // A file that another process holds open or has locked counts as PermissionDenied, like
    // refused access.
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
    // ERROR_WRITE_PROTECT has no case and becomes Other; is_read_only_file_system recognises it.
    default: return IoError::Kind::Other;
  }
}

bool is_read_only_file_system(int code) noexcept {
  return static_cast<DWORD>(code) == ERROR_WRITE_PROTECT;
}

int socket_failure_code(SocketFailure failure) noexcept {
  switch (failure) {
    case SocketFailure::ConnectionReset: return WSAECONNRESET;
    case SocketFailure::ConnectionAborted: return WSAECONNABORTED;
    // A send after the connection was shut down: what EPIPE says elsewhere.
    case SocketFailure::BrokenPipe: return WSAESHUTDOWN;
    case SocketFailure::ConnectionRefused: return WSAECONNREFUSED;
    case SocketFailure::NetworkUnreachable: return WSAENETUNREACH;
    case SocketFailure::HostUnreachable: return WSAEHOSTUNREACH;
    case SocketFailure::TimedOut: return WSAETIMEDOUT;
  }
  return 0;
}

std::string os_error_message(int code) {
  wchar_t buffer[2048];
  // IGNORE_INSERTS leaves placeholders such as %1 in the text, since no arguments are passed to
  // fill them. The returned length counts UTF-16 units without the terminating null.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer,
                                static_cast<DWORD>(std::size(buffer)), nullptr);
  // Zero means that no text was produced, for instance for a code the system does not know, so the
  // number itself is kept in the message.
  if (length == 0) return "Unknown error " + std::to_string(code);
  std::u16string_view units(reinterpret_cast<const char16_t*>(buffer), length);
  std::string text = utf16_to_utf8_lossy(units);
  // System messages usually end in a carriage return and line feed, which would break a line of
  // output.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

IoError io_error_from_errno(int value) {
  // Zero is ERROR_SUCCESS, never a failure, so it can mark that no Windows code was found.
  DWORD code = 0;
  IoError::Kind kind = IoError::Kind::Other;
  switch (value) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case EACCES:
    case EPERM: code = ERROR_ACCESS_DENIED; break;
    case EEXIST: code = ERROR_ALREADY_EXISTS; break;
    case ENOTDIR: code = ERROR_DIRECTORY; break;
    case ENOTEMPTY: code = ERROR_DIR_NOT_EMPTY; break;
    case EINVAL: code = ERROR_INVALID_PARAMETER; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    case ENOSPC: code = ERROR_DISK_FULL; break;
    case EROFS: code = ERROR_WRITE_PROTECT; break;
    case ELOOP: code = ERROR_CANT_RESOLVE_FILENAME; break;
    case ENOSYS:
    case ENOTSUP: code = ERROR_NOT_SUPPORTED; break;
    // These three set only a kind and leave code at zero. EISDIR thus still yields IsADirectory,
    // which os_error_kind above gives for no Windows code.
    case EISDIR: kind = IoError::Kind::IsADirectory; break;
    case EINTR: kind = IoError::Kind::Interrupted; break;
    case ETIMEDOUT: kind = IoError::Kind::TimedOut; break;
    default: break;
  }
  if (code != 0) return IoError::from_os(static_cast<int>(code));
  return IoError::custom(kind, std::generic_category().message(value));
}

}  // namespace tarvin::utils::platform
