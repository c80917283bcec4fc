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

}  // namespace version_metadata_error

struct VersionMetadataError
    : utils::VariantError<
          version_metadata_error::LibraryInVersion,
          utils::ErrorCase<"LibraryRemote", "failed while processing version library metadata: {}",
                           LibraryError>,
          utils::ErrorCase<"ReadFileParsed", "failed to read local version metadata JSON: {}",
                           utils::ReadJsonFileError>,
          utils::ErrorCase<"Network", "network request failed while fetching version metadata: {}",
                           utils::http::HttpError>,
          utils::ErrorCase<"DownloadCheckIo", "failed to check local version metadata state: {}",
                           utils::DownloadCheckError>,
          utils::ErrorCase<"DownloadFileParsed",
                           "failed to parse downloaded version metadata JSON: {}",
                           DownloadJsonError>,
          utils::ErrorCase<"HashStruct", "failed to hash version metadata for manifest: {}",
                           HashValueError>,
          utils::ErrorText<"MissingMinecraftArguments",
                           "missing minecraft arguments for legacy version metadata">,
          utils::ErrorCase<"WriteFileJson", "failed to write version metadata JSON file: {}",
                           utils::WriteJsonFileError>,
          version_metadata_error::DownloadLibrary, version_metadata_error::HashFileIo,
          utils::ErrorCase<"AssetsMetadata", "failed to gather assets metadata check tasks: {}",
                           AssetsMetadataError>,
          // A version id names the version's folder and files, so it must be one plain file name.
          utils::ErrorCase<"InvalidVersionId", "invalid version id: {}", utils::UnsafePathError>> {
  TARVIN_ERROR_CASES(LibraryInVersion, LibraryRemote, ReadFileParsed, Network, DownloadCheckIo,
                     DownloadFileParsed, HashStruct, MissingMinecraftArguments, WriteFileJson,
                     DownloadLibrary, HashFileIo, AssetsMetadata, InvalidVersionId);
};

}  // namespace tarvin::instance
