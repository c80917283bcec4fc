#pragma once

// The error of the version metadata operations: reading, fetching, checking, storing and
// digesting version documents, processing their libraries and asset index, rebasing their
// downloads, and computing their launch arguments.

#include <filesystem>
#include <string>
#include <string_view>

#include "instance/fetch_errors.hpp"
#include "instance/version/assets_metadata_error.hpp"
#include "instance/version/library_path.hpp"
#include "utils/download/download_errors.hpp"
#include "utils/error.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/net/http.hpp"

namespace tarvin::instance {

namespace version_metadata_error {

// A library of the named version of a chain.
struct LibraryInVersion {
  static constexpr std::string_view name = "LibraryInVersion";
  std::string version_id;
  LibraryError source_error;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return &source_error; }
};

using LibraryRemote =
    utils::ErrorCase<"LibraryRemote", "failed while processing version library metadata: {}",
                     LibraryError>;
using ReadFileParsed =
    utils::ErrorCase<"ReadFileParsed", "failed to read local version metadata JSON: {}",
                     utils::ReadJsonFileError>;
using Network =
    utils::ErrorCase<"Network", "network request failed while fetching version metadata: {}",
                     utils::http::HttpError>;
using DownloadCheckIo =
    utils::ErrorCase<"DownloadCheckIo", "failed to check local version metadata state: {}",
                     utils::DownloadCheckError>;
using DownloadFileParsed =
    utils::ErrorCase<"DownloadFileParsed", "failed to parse downloaded version metadata JSON: {}",
                     DownloadJsonError>;
using HashStruct =
    utils::ErrorCase<"HashStruct", "failed to hash version metadata for manifest: {}",
                     HashValueError>;
using MissingMinecraftArguments =
    utils::ErrorText<"MissingMinecraftArguments",
                     "missing minecraft arguments for legacy version metadata">;
using WriteFileJson =
    utils::ErrorCase<"WriteFileJson", "failed to write version metadata JSON file: {}",
                     utils::WriteJsonFileError>;

// The download of a repository library whose digest or size had to be taken from its file.
struct DownloadLibrary {
  static constexpr std::string_view name = "DownloadLibrary";
  std::string url;
  utils::DownloadFileError source_error;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return &source_error; }
};

// Testing, measuring or hashing a library file.
struct HashFileIo {
  static constexpr std::string_view name = "HashFileIo";
  std::filesystem::path path;
  utils::IoError source_error;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return &source_error; }
};

using AssetsMetadata =
    utils::ErrorCase<"AssetsMetadata", "failed to gather assets metadata check tasks: {}",
                     AssetsMetadataError>;

// A version id names the version's folder and files, so it must be one plain file name.
using InvalidVersionId =
    utils::ErrorCase<"InvalidVersionId", "invalid version id: {}", utils::UnsafePathError>;

}  // namespace version_metadata_error

struct VersionMetadataError
    : utils::VariantError<
          version_metadata_error::LibraryInVersion, version_metadata_error::LibraryRemote,
          version_metadata_error::ReadFileParsed, version_metadata_error::Network,
          version_metadata_error::DownloadCheckIo, version_metadata_error::DownloadFileParsed,
          version_metadata_error::HashStruct, version_metadata_error::MissingMinecraftArguments,
          version_metadata_error::WriteFileJson, version_metadata_error::DownloadLibrary,
          version_metadata_error::HashFileIo, version_metadata_error::AssetsMetadata,
          version_metadata_error::InvalidVersionId> {
  using VariantError::VariantError;
  using LibraryInVersion = Case<"LibraryInVersion">;
  using LibraryRemote = Case<"LibraryRemote">;
  using ReadFileParsed = Case<"ReadFileParsed">;
  using Network = Case<"Network">;
  using DownloadCheckIo = Case<"DownloadCheckIo">;
  using DownloadFileParsed = Case<"DownloadFileParsed">;
  using HashStruct = Case<"HashStruct">;
  using MissingMinecraftArguments = Case<"MissingMinecraftArguments">;
  using WriteFileJson = Case<"WriteFileJson">;
  using DownloadLibrary = Case<"DownloadLibrary">;
  using HashFileIo = Case<"HashFileIo">;
  using AssetsMetadata = Case<"AssetsMetadata">;
  using InvalidVersionId = version_metadata_error::InvalidVersionId;
};

}  // namespace tarvin::instance
