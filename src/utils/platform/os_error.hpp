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

}  // namespace tarvin::utils::platform
