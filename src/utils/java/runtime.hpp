#pragma once

// The Java runtimes an instance names in its metadata, the pick of the one for the running
// machine, and the error of providing a runtime (the package query, the download, the unpacking).

#include <span>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils {

inline constexpr std::string_view kZipArchiveType = "zip";
inline constexpr std::string_view kTarGzArchiveType = "tar.gz";

// One downloadable runtime, in the order of the array form and of the writer.
struct JavaRuntime {
  // The archive's file name, one file-name component: its top folder's name, ".", archive_type.
  std::string name{};
  // The major version it serves as decimal text ("17", "8"), compared byte for byte.
  std::string version{};
  std::string os{};    // "windows", "linux", "macos"
  std::string arch{};  // "x64", "aarch64"
  // "zip" or "tar.gz"; the reader refuses anything else.
  std::string archive_type{};
  Url url = Url::blank();  // absolute; fetched with a GET

  friend bool operator==(const JavaRuntime&, const JavaRuntime&) = default;
};

// Reads an object of the six keys (required, none null, in any order, others skipped) or an
// array of exactly six values; writes the six keys in order, `url` in its normalised form.
const json::Record<JavaRuntime>& json_codec(json::For<JavaRuntime>);

// The first record whose version, os and arch equal the given texts byte for byte, or nullptr.
const JavaRuntime* find_java_runtime_entry(std::span<const JavaRuntime> runtimes,
                                           std::string_view version, std::string_view os,
                                           std::string_view arch);

struct JavaInstallError
    : VariantError<
          ErrorText<"NoJavaVersionsAvailable", "no Java versions available">,
          ErrorText<"InvalidDownloadedJava",
                    "downloaded Java installation did not pass validation">,
          ErrorText<"NoVersionsArray", "Java metadata response does not contain a versions array">,
          ErrorText<"NoPackageName", "Java metadata response is missing package name">,
          ErrorText<"NoDownloadURL", "Java metadata response is missing download URL">,
          ErrorText<"NoFileExtensionInName",
                    "archive name does not have the expected file extension">,
          ErrorCase<"Http", "network request failed while downloading Java: {}", http::HttpError>,
          ErrorCase<"Json", "failed to parse Java metadata JSON: {}", json::Error>,
          ErrorCase<"Url", "failed to parse Java download URL: {}", UrlParseError>,
          ErrorCase<"Io", "file I/O failed while downloading/installing Java: {}", IoError>,
          ErrorCase<"Extract", "failed to extract Java archive: {}", ExtractZipError>> {
  TARVIN_ERROR_CASES(NoJavaVersionsAvailable, InvalidDownloadedJava, NoVersionsArray, NoPackageName,
                     NoDownloadURL, NoFileExtensionInName, Http, Json, Url, Io, Extract);
};

}  // namespace tarvin::utils
