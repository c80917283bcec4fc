#pragma once

// Errors of fetching documents and files over HTTP.

#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/http.hpp"

namespace tarvin::utils {

// One file downloaded to a path.
struct DownloadFileError
    : VariantError<
          ErrorCase<"Http", "network request failed while downloading file: {}", http::HttpError>,
          ErrorCase<"Io", "file I/O failed while downloading file: {}", IoError>> {
  TARVIN_ERROR_CASES(Http, Io);
};

}  // namespace tarvin::utils
