#pragma once

// The text of a failure as this system reports it, for expectations that hold a system's
// message: the system's own code for the condition (errno here, GetLastError()'s on Windows),
// its message and " (os error N)".
//
//   EXPECT_EQ(error.message(), "failed: " + test::os_error_text(std::errc::not_a_directory));

#include <string>
#include <system_error>

#include "utils/error.hpp"

namespace tarvin::test {

inline std::string os_error_text(std::errc condition) {
  return utils::IoError::from_error_code(std::make_error_code(condition)).message();
}

}  // namespace tarvin::test
