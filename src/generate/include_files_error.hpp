#pragma once

// The failures of reading a pack's files into content objects and mod entries.

#include <string>
#include <string_view>

#include "instance/metadata.hpp"
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/url/url.hpp"

namespace tarvin::generate {

namespace include_files_error {

using Io = utils::ErrorCase<"Io", "failed to enumerate include files: {}", utils::IoError>;
using HashFiles =
    utils::ErrorCase<"HashFiles", "failed to hash include files: {}", utils::HashFilesError>;
// The cause reads "prefix not found".
using StripPrefix = utils::ErrorCase<"StripPrefix", "content rule path is outside source_root: {}",
                                     utils::TextError>;
// The cause reads "path contains non-relative component", "path contains non-utf8 component" or
// "path contains platform-specific path separator".
using RelativePath =
    utils::ErrorCase<"RelativePath", "failed to convert include path to relative path: {}",
                     utils::TextError>;
using Url = utils::ErrorCase<"Url", "failed to build include object URL: {}", utils::UrlParseError>;
using IncludeFileNotFound = utils::TextCase<"IncludeFileNotFound", "include file not found: {}">;
using IncludeFileIsDirectory =
    utils::TextCase<"IncludeFileIsDirectory", "file include points to a directory: {}">;

}  // namespace include_files_error

struct IncludeFilesError
    : utils::VariantError<include_files_error::Io, include_files_error::HashFiles,
                          include_files_error::StripPrefix, include_files_error::RelativePath,
                          include_files_error::Url, include_files_error::IncludeFileNotFound,
                          include_files_error::IncludeFileIsDirectory> {
  using VariantError::VariantError;
  using Io = include_files_error::Io;
  using HashFiles = include_files_error::HashFiles;
  using StripPrefix = include_files_error::StripPrefix;
  using RelativePath = include_files_error::RelativePath;
  using Url = include_files_error::Url;
  using IncludeFileNotFound = include_files_error::IncludeFileNotFound;
  using IncludeFileIsDirectory = include_files_error::IncludeFileIsDirectory;
};

}  // namespace tarvin::generate
