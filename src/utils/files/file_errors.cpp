/*
 * Builds the two texts of the copy error that has no cause: a sentence with the path, and a quoted
 * form for debugging.
 */
#include "utils/files/file_errors.hpp"

#include <fmt/format.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils {

std::string CopyFileError::SourceNotFile::message() const {
  return fmt::format("Source path is not a file: {}", platform::display_path(path));
}

std::string CopyFileError::SourceNotFile::debug() const {
  return fmt::format("SourceNotFile({})", debug_quote(platform::display_path(path)));
}

}  // namespace tarvin::utils
