/*
 * Turns a requested game version into version metadata, and a version chain into a list of files
 * to check. The manifest is fetched and searched first; the entry found there carries the URL and
 * SHA-1 by which the version's document is taken from disk or downloaded. Library overrides change
 * a chain in place, and gathering reads the libraries as they stand, so overrides show in the
 * gathered tasks only when they are applied first. No state is kept here between calls: the
 * manifest, the entry, the chain and the output vectors all belong to the caller.
 */
#include "generate/vanilla.hpp"

#include <optional>
#include <string>
#include <utility>

#include "instance/content/asset_sync.hpp"
#include "instance/json_download.hpp"
#include "instance/version/asset_objects.hpp"
#include "instance/version/assets.hpp"
#include "instance/version/check_tasks.hpp"
#include "instance/version/overrides.hpp"
#include "instance/version/version_files.hpp"
#include "instance/version/version_json.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/json_body.hpp"

namespace tarvin::generate {
namespace {

using VersionError = instance::VersionMetadataError;
using instance::VersionMetadataError;

constexpr std::string_view kVersionsDirName = "versions";

// DownloadCheckIo holds a DownloadCheckError, of which a plain I/O failure is one alternative,
// hence the two layers around `cause`.
std::unexpected<VersionMetadataError> check_failure(utils::IoError cause) {
  return std::unexpected(VersionMetadataError(
      VersionError::DownloadCheckIo{utils::DownloadCheckError::Io{std::move(cause)}}));
}

}  // namespace

std::expected<instance::VanillaVersionManifest, instance::ManifestError> fetch_version_manifest(
    const utils::http::Client& client, const utils::Url& service, std::stop_token stop) {
  auto url = service.join(instance::kVersionManifestPath);
  // A service URL that the path cannot be joined to is reported as Http as well, so a caller meets
  // one kind of error for every failure of this call.
  if (!url) {
    return std::unexpected(instance::ManifestError::Http{
        utils::http::HttpError::invalid_request(service.href(), url.error().message())});
  }
  auto manifest =
      utils::http::get_json<instance::VanillaVersionManifest>(client, url->href(), stop);
  if (!manifest) return std::unexpected(instance::ManifestError::Http{std::move(manifest.error())});
  return std::move(*manifest);
}

const instance::VanillaManifestEntry* find_vanilla_version(
    const instance::VanillaVersionManifest& manifest, std::string_view minecraft_version) {
  for (const instance::VanillaManifestEntry& entry : manifest.versions) {
    if (entry.id == minecraft_version) return &entry;
  }
  // A non-null result points into `manifest.versions`: it dangles once the manifest is destroyed
  // or that vector is changed.
  return nullptr;
}

std::expected<instance::VersionMetadata, VersionMetadataError> ensure_version_metadata(
    const utils::http::Client& client, const instance::VanillaManifestEntry& entry,
    const std::filesystem::path& data_dir, std::stop_token stop) {
  auto relative =
      utils::version_json_path(utils::RelativePath(std::string(kVersionsDirName)), entry.id);
  if (!relative) {
    return std::unexpected(
        VersionMetadataError(VersionError::InvalidVersionId{std::move(relative.error())}));
  }
  const std::filesystem::path path = utils::join_relative_path(*relative, data_dir);

  // With no size given, the SHA-1 alone decides whether the stored document is the one the
  // manifest names.
  const utils::CheckTask task{
      .size = std::nullopt, .url = entry.url, .path = path, .sha1 = entry.sha1};
  auto needed = instance::check_file_task(task);
  if (!needed) return check_failure(std::move(needed.error()));
  // Two layers: the outer one failed above if the check itself could not be done, and an empty
  // inner one means there is nothing to fetch. A value means the file is missing or different, so
  // control goes on to the download.
  if (!needed->has_value()) return instance::read_local_version_metadata(data_dir, entry.id);

  auto downloaded =
      instance::download_json_to_file<instance::VersionMetadata>(client, entry.url, path, stop);
  if (!downloaded) {
    return std::unexpected(
        VersionMetadataError(VersionError::DownloadFileParsed{std::move(downloaded.error())}));
  }
  return std::move(*downloaded);
}

// Each new list is built from the current one and assigned over it, so a second call would run the
// overrides on libraries that are already overridden.
void apply_overrides_to_chain(std::vector<instance::VersionMetadata>& chain) {
  for (instance::VersionMetadata& element : chain) {
    element.libraries = instance::apply_library_overrides(element.libraries, element.id);
  }
}

namespace {

// Covers two alternatives of the object error: when it is not InvalidHash, std::get expects
// ParseUrl and throws std::bad_variant_access for anything else. A further alternative needs a
// branch of its own here.
instance::AssetsMetadataError asset_object_failure(instance::AssetObjectError error) {
  if (const auto* hash = error.get_if<instance::asset_object_error::InvalidHash>()) {
    return instance::AssetsMetadataError::InvalidObjectHash{hash->hash};
  }
  return instance::AssetsMetadataError::ParseUrl{
      std::get<instance::AssetObjectError::ParseUrl>(error.value()).cause};
}

// The asset index's objects, each on the default asset host.
std::expected<std::vector<utils::CheckTask>, instance::AssetsMetadataError> asset_files(
    const instance::AssetIndex& index, const std::filesystem::path& base_dir,
    const utils::http::Client& client, std::stop_token stop) {
  auto loaded = instance::load_asset_index(index, client, base_dir, stop);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto tasks = instance::collect_file_entries(std::move(loaded->objects), base_dir,
                                              instance::assets_base_url(), false);
  if (!tasks) return std::unexpected(asset_object_failure(std::move(tasks.error())));
  return std::move(*tasks);
}

}  // namespace

// Both output vectors are appended to and keep what they held. An element's results wait in locals
// until the whole element has succeeded, so after an error the outputs hold the complete elements
// before the failing one and nothing of that one: if the second of three fails, only the first
// one's files are there.
std::expected<void, instance::VersionMetadataError> gather_version_files(
    const std::vector<instance::VersionMetadata>& chain, const std::filesystem::path& base_dir,
    const utils::platform::TargetPlatform* platform, const utils::http::Client& client,
    std::vector<utils::CheckTask>& file_entries,
    std::vector<std::filesystem::path>& asset_index_paths, std::stop_token stop) {
  for (const instance::VersionMetadata& version : chain) {
    std::vector<utils::CheckTask> entries;
    std::optional<std::filesystem::path> index_path;
    if (version.asset_index) {
      // load_asset_index returns the index's content but not its place, so the path is worked out
      // here too, from the same folder and id; the path recorded is therefore the one the index is
      // stored under.
      auto path = instance::asset_index_file_path(base_dir, version.asset_index->id);
      if (!path) {
        return std::unexpected(VersionError::AssetsMetadata{
            instance::AssetsMetadataError::InvalidIndexId{std::move(path.error())}});
      }
      auto objects = asset_files(*version.asset_index, base_dir, client, stop);
      if (!objects)
        return std::unexpected(VersionError::AssetsMetadata{std::move(objects.error())});
      entries = std::move(*objects);
      index_path = std::move(*path);
    }
    if (version.downloads && version.downloads->client) {
      // The id serves as folder and as file name, so `1.20.1` gives versions/1.20.1/1.20.1.jar. It
      // goes through the checked join because it comes from the version's data.
      auto jar = utils::checked_join(base_dir, {"versions", version.id, version.id + ".jar"});
      if (!jar) return std::unexpected(VersionError::InvalidVersionId{std::move(jar.error())});
      entries.push_back(instance::check_task_from_download(*version.downloads->client, *jar));
    }
    for (const instance::Library& library : version.libraries) {
      auto tasks = instance::library_check_tasks(library, base_dir, platform);
      if (!tasks) {
        return std::unexpected(
            VersionError::LibraryInVersion{version.id, std::move(tasks.error())});
      }
      for (utils::CheckTask& task : *tasks) entries.push_back(std::move(task));
    }
    for (utils::CheckTask& entry : entries) file_entries.push_back(std::move(entry));
    if (index_path) asset_index_paths.push_back(std::move(*index_path));
  }
  return {};
}

}  // namespace tarvin::generate
