#pragma once

// Errors of fetching the JSON documents instances and versions are read from, and of hashing a
// record through its JSON form.

#include "utils/error.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/http.hpp"

namespace tarvin::instance {

// A JSON document fetched and parsed without being stored.
struct FetchJsonError
    : utils::VariantError<
          utils::ErrorCase<"Http", "network request failed while fetching JSON file: {}",
                           utils::http::HttpError>,
          utils::ErrorCase<"Json", "failed to parse downloaded JSON: {}", utils::json::Error>> {
  TARVIN_ERROR_CASES(Http, Json);
};

// A JSON document fetched, saved to a file and parsed; the third variant tells a failed save
// apart from the first two, whose texts are those of FetchJsonError.
struct DownloadJsonError
    : utils::VariantError<
          utils::ErrorCase<"Http", "network request failed while fetching JSON file: {}",
                           utils::http::HttpError>,
          utils::ErrorCase<"Json", "failed to parse downloaded JSON: {}", utils::json::Error>,
          utils::ErrorCase<"Io", "file I/O failed while saving downloaded JSON file: {}",
                           utils::IoError>> {
  TARVIN_ERROR_CASES(Http, Json, Io);
};

// The digest of a value taken through its serialised JSON form.
struct HashValueError
    : utils::VariantError<utils::ErrorCase<"Serialize", "failed to serialize value for hashing: {}",
                                           utils::json::Error>> {
  TARVIN_ERROR_CASES(Serialize);
};

}  // namespace tarvin::instance
