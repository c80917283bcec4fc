#pragma once

// The instance metadata "meta.json": everything needed to install and launch one instance. A
// backend publishes it at a catalog entry's URL; every installed instance keeps its copy in its
// folder, replaced whole and atomically. A read document is complete or absent.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "instance/auth_provider_config.hpp"
#include "instance/content/content.hpp"
#include "instance/content/content_rules.hpp"
#include "instance/content/mod_sync_error.hpp"
#include "instance/content/mod_sync_settings.hpp"
#include "instance/fetch_errors.hpp"
#include "instance/instance_dir.hpp"
#include "instance/localized_string.hpp"
#include "instance/manifest.hpp"
#include "instance/version/asset_objects.hpp"
#include "instance/version/assets_metadata_error.hpp"
#include "instance/version/authlib.hpp"
#include "instance/version/library.hpp"
#include "instance/version/library_path.hpp"
#include "instance/version/version_metadata.hpp"
#include "instance/version/version_metadata_error.hpp"
#include "utils/download/download_errors.hpp"
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/files/paths.hpp"
#include "utils/java/runtime.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

struct InstanceMetadata {
  std::string id;  // as the publisher set it
  std::optional<LocalizedString> display_name{};
  std::optional<AuthProviderConfig> auth_backend{};
  std::vector<ContentRule> content_rules;
  std::vector<ModEntry> mod_entries;
  ModSyncSettings mod_sync;
  SyncPolicy resource_sync = SyncPolicy::OnUpdate;
  utils::Url resources_url_base = assets_base_url();  // base of the asset object downloads
  std::vector<Library> extra_forge_libs;  // loader libraries the version chain does not list
  Library authlib_injector = pinned_authlib_injector_library();
  std::vector<utils::JavaRuntime> java_runtimes;  // installed first when nothing local fits
  std::optional<std::string> default_xmx{};       // a memory-size text such as "6G" or "3072"
  // The version documents from the base game version to the one launched (a loader's last).
  std::vector<VersionMetadata> versions;
  bool overrides_applied = false;  // the libraries in `versions` already carry the stored patches

  friend bool operator==(const InstanceMetadata&, const InstanceMetadata&) = default;
};

// Fourteen keys in any order; "mod_sync", "resource_sync" and "overrides_applied" required (missing
// ones reported in that order), the others defaulted when absent (null is refused for every list,
// "id", "resources_url_base" and "authlib_injector"); or the array of exactly fourteen values.
// Written with all fourteen keys in field order, null for empty optional ones.
const utils::json::Record<InstanceMetadata>& json_codec(utils::json::For<InstanceMetadata>);

// The whole document; only white space may follow it.
utils::json::Result<InstanceMetadata> parse_instance_metadata(std::string_view bytes);
// Appends the record as one compact JSON object.
void serialize_instance_metadata(const InstanceMetadata& metadata, std::string& out);

// ---- Errors -------------------------------------------------------------------------------------

// The error of the instance library's metadata operations: fetching and reading the metadata,
// processing its version chain, libraries and asset index, building catalog metadata, applying
// content rules, synchronising mods and checking local files.
struct InstanceMetadataError
    : utils::VariantError<
          utils::ErrorText<"MissingAssetIndex", "Missing asset index">,
          utils::ErrorText<"MissingClientDownload", "Missing client download">,
          utils::ErrorText<"MissingVersionMetadata", "Missing version metadata">,
          utils::ErrorCase<"ReadFileIo", "io error: {}", utils::IoError>,
          utils::ErrorCase<"Json", "failed to parse instance metadata JSON: {}",
                           utils::json::Error>,
          utils::ErrorCase<"DownloadFileParsed", "failed to download instance metadata JSON: {}",
                           DownloadJsonError>,
          utils::ErrorCase<"FetchFileParsed", "failed to fetch instance metadata JSON: {}",
                           FetchJsonError>,
          utils::ErrorCase<"VersionMetadata", "failed while processing version metadata: {}",
                           VersionMetadataError>,
          utils::ErrorCase<"LibraryRemote", "failed while processing version library metadata: {}",
                           LibraryError>,
          utils::ErrorCase<"AssetsMetadata", "failed while processing asset metadata: {}",
                           AssetsMetadataError>,
          utils::ErrorCase<"DownloadFile", "failed to download asset index file: {}",
                           utils::DownloadFileError>,
          utils::ErrorCase<"ReadFileParsed", "failed to read local JSON file: {}",
                           utils::ReadJsonFileError>,
          utils::ErrorCase<"ParseUrl", "failed to build asset object URL: {}",
                           utils::UrlParseError>,
          utils::ErrorCase<"HashStruct", "failed to hash instance metadata for manifest: {}",
                           HashValueError>,
          utils::ErrorCase<"WriteFileJson", "failed to write instance metadata JSON file: {}",
                           utils::WriteJsonFileError>,
          utils::ErrorCase<"Manifest", "failed while building manifest metadata: {}",
                           ManifestError>,
          utils::TextCase<"MissingObject", "missing object in include entry: {}">,
          utils::TextCase<"PathMismatch", "include entry and object paths do not match: {}">,
          utils::TextCase<"InvalidDeletePath", "invalid delete path: {}">,
          utils::ErrorCase<"ModSync", "mod sync failed: {}", ModSyncError>,
          utils::ErrorCase<"GetDownloadTasks", "failed while checking local files for download: {}",
                           utils::DownloadCheckError>> {
  TARVIN_ERROR_CASES(MissingAssetIndex, MissingClientDownload, MissingVersionMetadata, ReadFileIo,
                     Json, DownloadFileParsed, FetchFileParsed, VersionMetadata, LibraryRemote,
                     AssetsMetadata, DownloadFile, ReadFileParsed, ParseUrl, HashStruct,
                     WriteFileJson, Manifest, MissingObject, PathMismatch, InvalidDeletePath,
                     ModSync, GetDownloadTasks);
};

// ---- The stored copy ----------------------------------------------------------------------------

// Reads "meta.json" of the instance folder. A missing, unreadable or unparsable file is
// ReadFileParsed; the file stays as it is.
std::expected<InstanceMetadata, InstanceMetadataError> read_instance_metadata(
    const InstanceDir& instance_dir);
// Stores the record as compact JSON in "meta.json", creating the folder when missing. A failure is
// WriteFileJson and leaves the previous file in place.
std::expected<void, InstanceMetadataError> write_instance_metadata(
    const InstanceDir& instance_dir, const InstanceMetadata& metadata);

}  // namespace tarvin::instance
