#pragma once

// The error of getting a game version's asset index (from disk or from its server) and of turning
// its objects into check tasks.

#include <string>
#include <string_view>

#include "instance/fetch_errors.hpp"
#include "utils/download/download_errors.hpp"
#include "utils/error.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

namespace assets_metadata_error {

// An object hash names a file and a folder, so it must be exactly a SHA-1 in hexadecimal.
struct InvalidObjectHash {
  static constexpr std::string_view name = "InvalidObjectHash";
  std::string hash;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

// A downloaded index whose bytes are not the ones the version names; it is not stored.
struct DigestMismatch {
  static constexpr std::string_view name = "DigestMismatch";
  std::string url;
  std::string expected;
  std::string actual;  // 40 lower-case hexadecimal digits
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace assets_metadata_error

struct AssetsMetadataError
    : utils::VariantError<
          utils::ErrorCase<"Http", "network request failed while fetching assets metadata: {}",
                           utils::http::HttpError>,
          utils::ErrorCase<"DownloadCheckIo",
                           "failed to determine whether asset index needs download: {}",
                           utils::DownloadCheckError>,
          // Keeps its text for every kind of DownloadJsonError; the inner text tells which.
          utils::ErrorCase<"DownloadFileParsed",
                           "failed to parse downloaded assets metadata JSON: {}",
                           DownloadJsonError>,
          utils::ErrorCase<"ReadFileParsed", "failed to read local assets metadata JSON: {}",
                           utils::ReadJsonFileError>,
          utils::ErrorCase<"ParseUrl", "failed to build asset object URL: {}",
                           utils::UrlParseError>,
          utils::ErrorCase<"WriteFileJson", "failed to write assets metadata JSON file: {}",
                           utils::WriteJsonFileError>,
          assets_metadata_error::InvalidObjectHash,
          // The index id names the index file, so it must be one plain file name.
          utils::ErrorCase<"InvalidIndexId", "invalid asset index id: {}", utils::UnsafePathError>,
          assets_metadata_error::DigestMismatch> {
  TARVIN_ERROR_CASES(Http, DownloadCheckIo, DownloadFileParsed, ReadFileParsed, ParseUrl,
                     WriteFileJson, InvalidObjectHash, InvalidIndexId, DigestMismatch);
};

}  // namespace tarvin::instance
