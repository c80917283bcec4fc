#pragma once

// The failures of reading a pack's files into content objects and mod entries.

#include <string>
#include <string_view>

#include "instance/metadata.hpp"
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/url/url.hpp"

namespace tarvin::generate {

struct IncludeFilesError
    : utils::VariantError<
          utils::ErrorCase<"Io", "failed to enumerate include files: {}", utils::IoError>,
          utils::ErrorCase<"HashFiles", "failed to hash include files: {}", utils::HashFilesError>,
          // The cause reads "prefix not found".
          utils::ErrorCase<"StripPrefix", "content rule path is outside source_root: {}",
                           utils::TextError>,
          // The cause reads "path contains non-relative component", "path contains non-utf8
          // component" or "path contains platform-specific path separator".
          utils::ErrorCase<"RelativePath", "failed to convert include path to relative path: {}",
                           utils::TextError>,
          utils::ErrorCase<"Url", "failed to build include object URL: {}", utils::UrlParseError>,
          utils::TextCase<"IncludeFileNotFound", "include file not found: {}">,
          utils::TextCase<"IncludeFileIsDirectory", "file include points to a directory: {}">> {
  TARVIN_ERROR_CASES(Io, HashFiles, StripPrefix, RelativePath, Url, IncludeFileNotFound,
                     IncludeFileIsDirectory);
};

}  // namespace tarvin::generate
