#pragma once

// What the operating system says about one of its error codes (errno here, GetLastError() on
// Windows): the kind it falls under and its message.

#include <string>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

IoError::Kind os_error_kind(int code) noexcept;

// Whether the code says that the file system (or the medium) takes no writes at all.
bool is_read_only_file_system(int code) noexcept;

// The system's message for the code, trailing white space removed.
std::string os_error_message(int code);

// A C runtime errno value (the generic category of std::error_code) as a failure. Here errno is
// the system's own code; Windows has codes of its own, so there the one that means the same
// stands in, or else the errno's kind with the runtime's text.
IoError io_error_from_errno(int value);

// Failures of a connection that a transfer reports as its OS error (curl's).
enum class SocketFailure {
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  ConnectionRefused,
  NetworkUnreachable,
  HostUnreachable,
  TimedOut,
};
// The system's code for the failure: errno here, Winsock's code on Windows (ECONNRESET is
// WSAECONNRESET there, another number than the runtime's errno value).
int socket_failure_code(SocketFailure failure) noexcept;

}  // namespace tarvin::utils::platform
