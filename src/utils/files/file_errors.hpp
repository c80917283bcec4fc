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
  TARVIN_ERROR_CASES(Io, Json);
};

struct WriteJsonFileError
    : VariantError<ErrorCase<"Io", "failed to write JSON file to disk: {}", IoError>,
                   ErrorCase<"Json", "failed to serialize JSON payload: {}", json::Error>> {
  TARVIN_ERROR_CASES(Io, Json);
};

struct ListFilesError : VariantError<ErrorCase<"Io", "failed to get files in dir: {}", IoError>> {
  TARVIN_ERROR_CASES(Io);
};

struct HashFilesError : VariantError<ErrorCase<"Io", "failed while hashing files: {}", IoError>> {
  TARVIN_ERROR_CASES(Io);
};

struct DownloadCheckError
    : VariantError<
          ErrorCase<"Io", "failed while reading local files for download checks: {}", IoError>,
          ErrorCase<"HashFiles", "failed while hashing local files for download checks: {}",
                    HashFilesError>> {
  TARVIN_ERROR_CASES(Io, HashFiles);
};

struct ExtractZipError
    : VariantError<ErrorCase<"Io", "file I/O failed while extracting zip archive: {}", IoError>,
                   ErrorCase<"Zip", "failed to read zip archive: {}", ZipError>> {
  TARVIN_ERROR_CASES(Io, Zip);
};

namespace copy_file_error {

// A copy source that is not a regular file; the only variant without a cause.
struct SourceNotFile {
  static constexpr std::string_view name = "SourceNotFile";
  std::filesystem::path path;

  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return nullptr; }
};

}  // namespace copy_file_error

struct CopyFileError
    : VariantError<copy_file_error::SourceNotFile,
                   ErrorCase<"Io", "file I/O failed while copying file: {}", IoError>> {
  TARVIN_ERROR_CASES(SourceNotFile, Io);
};

struct CopyFilesError
    : VariantError<
          ErrorCase<"CopyFile", "one or more file copy operations failed: {}", CopyFileError>> {
  // Named by hand: <windows.h> makes CopyFile a macro, which TARVIN_ERROR_CASES would expand
  // before naming the case ("CopyFileA").
  using VariantError::VariantError;
  using CopyFile = Case<"CopyFile">;
};

}  // namespace tarvin::utils
