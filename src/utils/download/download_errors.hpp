#pragma once

// Errors of fetching documents and files over HTTP.

#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/json/json.hpp"
#include "utils/net/http.hpp"

namespace tarvin::utils {

// A JSON document fetched and parsed without being stored.
struct FetchJsonError
    : VariantError<
          ErrorCase<"Http", "network request failed while fetching JSON file: {}", http::HttpError>,
          ErrorCase<"Json", "failed to parse downloaded JSON: {}", json::Error>> {
  using VariantError::VariantError;
  using Http = Case<0>;
  using Json = Case<1>;
};

// A JSON document fetched, saved to a file and parsed; the third variant tells a failed save
// apart from the first two, whose texts are those of FetchJsonError.
struct DownloadJsonError
    : VariantError<
          ErrorCase<"Http", "network request failed while fetching JSON file: {}", http::HttpError>,
          ErrorCase<"Json", "failed to parse downloaded JSON: {}", json::Error>,
          ErrorCase<"Io", "file I/O failed while saving downloaded JSON file: {}", IoError>> {
  using VariantError::VariantError;
  using Http = Case<0>;
  using Json = Case<1>;
  using Io = Case<2>;
};

// One file downloaded to a path.
struct DownloadFileError
    : VariantError<
          ErrorCase<"Http", "network request failed while downloading file: {}", http::HttpError>,
          ErrorCase<"Io", "file I/O failed while downloading file: {}", IoError>> {
  using VariantError::VariantError;
  using Http = Case<0>;
  using Io = Case<1>;
};

}  // namespace tarvin::utils
