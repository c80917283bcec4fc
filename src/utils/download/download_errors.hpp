#pragma once

// Errors of fetching documents and files over HTTP, and of the asset-index step built from them.

#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/json/json.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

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

// Reading or fetching the asset index of a game version. DownloadFileParsed keeps its text for
// every kind of DownloadJsonError, a failed save included; the inner text tells which.
struct AssetsMetadataError
    : VariantError<
          ErrorCase<"Http", "network request failed while fetching assets metadata: {}",
                    http::HttpError>,
          ErrorCase<"DownloadCheckIo", "failed to determine whether asset index needs download: {}",
                    DownloadCheckError>,
          ErrorCase<"DownloadFileParsed", "failed to parse downloaded assets metadata JSON: {}",
                    DownloadJsonError>,
          ErrorCase<"ReadFileParsed", "failed to read local assets metadata JSON: {}",
                    ReadJsonFileError>,
          ErrorCase<"ParseUrl", "failed to build asset object URL: {}", UrlParseError>,
          ErrorCase<"WriteFileJson", "failed to write assets metadata JSON file: {}",
                    WriteJsonFileError>> {
  using VariantError::VariantError;
  using Http = Case<0>;
  using DownloadCheckIo = Case<1>;
  using DownloadFileParsed = Case<2>;
  using ReadFileParsed = Case<3>;
  using ParseUrl = Case<4>;
  using WriteFileJson = Case<5>;
};

}  // namespace tarvin::utils
