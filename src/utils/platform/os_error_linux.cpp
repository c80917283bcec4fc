/*
 * Sorts errno values into the program's error kinds, fetches their text, and turns socket failures
 * back into errno values. The functions share no state, and since errno is already the system's
 * own code here, io_error_from_errno needs no table.
 */
#include "utils/platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace tarvin::utils::platform {

IoError::Kind os_error_kind(int code) noexcept {
  switch (code) {
    case ENOENT: return IoError::Kind::NotFound;
    case EACCES:
    case EPERM: return IoError::Kind::PermissionDenied;
    case EEXIST: return IoError::Kind::AlreadyExists;
    case ENOTDIR: return IoError::Kind::NotADirectory;
    case EISDIR: return IoError::Kind::IsADirectory;
    case ENOTEMPTY: return IoError::Kind::DirectoryNotEmpty;
    case EINVAL: return IoError::Kind::InvalidInput;
    case ETIMEDOUT: return IoError::Kind::TimedOut;
    case EINTR: return IoError::Kind::Interrupted;
    case ENOSPC:
    case EDQUOT: return IoError::Kind::StorageFull;
    case ENOSYS:
    case EOPNOTSUPP: return IoError::Kind::Unsupported;
    // EROFS has no case and ends here as Other, so is_read_only_file_system is what tells it
    // apart.
    default: return IoError::Kind::Other;
  }
}

bool is_read_only_file_system(int code) noexcept { return code == EROFS; }

// SocketFailure::TimedOut, for example, gives ETIMEDOUT, which os_error_kind files under TimedOut,
// while ECONNRESET falls under Other.
int socket_failure_code(SocketFailure failure) noexcept {
  switch (failure) {
    case SocketFailure::ConnectionReset: return ECONNRESET;
    case SocketFailure::ConnectionAborted: return ECONNABORTED;
    case SocketFailure::BrokenPipe: return EPIPE;
    case SocketFailure::ConnectionRefused: return ECONNREFUSED;
    case SocketFailure::NetworkUnreachable: return ENETUNREACH;
    case SocketFailure::HostUnreachable: return EHOSTUNREACH;
    case SocketFailure::TimedOut: return ETIMEDOUT;
  }
  // Reached only by a value that is none of the enumerators.
  return 0;
}

std::string os_error_message(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  // The empty check comes first because back() on an empty string is undefined.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

IoError io_error_from_errno(int value) { return IoError::from_os(value); }

}  // namespace tarvin::utils::platform
