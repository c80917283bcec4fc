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

using Http = utils::ErrorCase<"Http", "network request failed while fetching assets metadata: {}",
                              utils::http::HttpError>;
using DownloadCheckIo =
    utils::ErrorCase<"DownloadCheckIo",
                     "failed to determine whether asset index needs download: {}",
                     utils::DownloadCheckError>;
// Keeps its text for every kind of DownloadJsonError; the inner text tells which.
using DownloadFileParsed =
    utils::ErrorCase<"DownloadFileParsed", "failed to parse downloaded assets metadata JSON: {}",
                     DownloadJsonError>;
using ReadFileParsed =
    utils::ErrorCase<"ReadFileParsed", "failed to read local assets metadata JSON: {}",
                     utils::ReadJsonFileError>;
using ParseUrl =
    utils::ErrorCase<"ParseUrl", "failed to build asset object URL: {}", utils::UrlParseError>;
using WriteFileJson =
    utils::ErrorCase<"WriteFileJson", "failed to write assets metadata JSON file: {}",
                     utils::WriteJsonFileError>;

// An object hash names a file and a folder, so it must be exactly a SHA-1 in hexadecimal.
struct InvalidObjectHash {
  static constexpr std::string_view name = "InvalidObjectHash";
  std::string hash;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

// The index id names the index file, so it must be one plain file name.
using InvalidIndexId =
    utils::ErrorCase<"InvalidIndexId", "invalid asset index id: {}", utils::UnsafePathError>;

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
          assets_metadata_error::Http, assets_metadata_error::DownloadCheckIo,
          assets_metadata_error::DownloadFileParsed, assets_metadata_error::ReadFileParsed,
          assets_metadata_error::ParseUrl, assets_metadata_error::WriteFileJson,
          assets_metadata_error::InvalidObjectHash, assets_metadata_error::InvalidIndexId,
          assets_metadata_error::DigestMismatch> {
  using VariantError::VariantError;
  using Http = assets_metadata_error::Http;
  using DownloadCheckIo = assets_metadata_error::DownloadCheckIo;
  using DownloadFileParsed = assets_metadata_error::DownloadFileParsed;
  using ReadFileParsed = assets_metadata_error::ReadFileParsed;
  using ParseUrl = assets_metadata_error::ParseUrl;
  using WriteFileJson = assets_metadata_error::WriteFileJson;
  using InvalidObjectHash = assets_metadata_error::InvalidObjectHash;
  using InvalidIndexId = assets_metadata_error::InvalidIndexId;
  using DigestMismatch = assets_metadata_error::DigestMismatch;
};

}  // namespace tarvin::instance
