#pragma once

// The error of each file operation. Every variant holds one payload, which is also its cause,
// and its text is a fixed phrase, ": " and the payload's text.

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/archive/zip_error.hpp"
#include "utils/error.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::utils {

struct ReadJsonFileError
    : VariantError<ErrorCase<"Io", "failed to read JSON file from disk: {}", IoError>,
                   ErrorCase<"Json", "failed to parse JSON file from disk: {}", json::Error>> {
  using VariantError::VariantError;
  using Io = Case<"Io">;
  using Json = Case<"Json">;
};

struct WriteJsonFileError
    : VariantError<ErrorCase<"Io", "failed to write JSON file to disk: {}", IoError>,
                   ErrorCase<"Json", "failed to serialize JSON payload: {}", json::Error>> {
  using VariantError::VariantError;
  using Io = Case<"Io">;
  using Json = Case<"Json">;
};

struct ListFilesError : VariantError<ErrorCase<"Io", "failed to get files in dir: {}", IoError>> {
  using VariantError::VariantError;
  using Io = Case<"Io">;
};

struct HashFilesError : VariantError<ErrorCase<"Io", "failed while hashing files: {}", IoError>> {
  using VariantError::VariantError;
  using Io = Case<"Io">;
};

struct DownloadCheckError
    : VariantError<
          ErrorCase<"Io", "failed while reading local files for download checks: {}", IoError>,
          ErrorCase<"HashFiles", "failed while hashing local files for download checks: {}",
                    HashFilesError>> {
  using VariantError::VariantError;
  using Io = Case<"Io">;
  using HashFiles = Case<"HashFiles">;
};

struct ExtractZipError
    : VariantError<ErrorCase<"Io", "file I/O failed while extracting zip archive: {}", IoError>,
                   ErrorCase<"Zip", "failed to read zip archive: {}", ZipError>> {
  using VariantError::VariantError;
  using Io = Case<"Io">;
  using Zip = Case<"Zip">;
};

// A copy source that is not a regular file; the only variant without a cause.
struct CopySourceNotFile {
  static constexpr std::string_view name = "SourceNotFile";
  std::filesystem::path path;

  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return nullptr; }
};

struct CopyFileError
    : VariantError<CopySourceNotFile,
                   ErrorCase<"Io", "file I/O failed while copying file: {}", IoError>> {
  using VariantError::VariantError;
  using SourceNotFile = Case<"SourceNotFile">;
  using Io = Case<"Io">;
};

struct CopyFilesError
    : VariantError<
          ErrorCase<"CopyFile", "one or more file copy operations failed: {}", CopyFileError>> {
  using VariantError::VariantError;
  using CopyFile = Case<"CopyFile">;
};

}  // namespace tarvin::utils
