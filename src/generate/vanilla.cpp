#include "generate/vanilla.hpp"

#include <optional>
#include <string>
#include <utility>

#include "instance/json_download.hpp"
#include "instance/version/check_tasks.hpp"
#include "instance/version/overrides.hpp"
#include "instance/version/version_files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/json_body.hpp"

namespace tarvin::generate {
namespace {

namespace error = instance::version_metadata_error;
using instance::VersionMetadataError;

constexpr std::string_view kVersionsDirName = "versions";

std::unexpected<VersionMetadataError> check_failure(utils::IoError cause) {
  return std::unexpected(VersionMetadataError(
      error::DownloadCheckIo{utils::DownloadCheckError::Io{std::move(cause)}}));
}

}  // namespace

std::expected<instance::VanillaVersionManifest, instance::ManifestError> fetch_version_manifest(
    const utils::http::Client& client, const utils::Url& service, std::stop_token stop) {
  auto url = service.join(instance::kVersionManifestPath);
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
  return nullptr;
}

std::expected<instance::VersionMetadata, VersionMetadataError> ensure_version_metadata(
    const utils::http::Client& client, const instance::VanillaManifestEntry& entry,
    const std::filesystem::path& data_dir, std::stop_token stop) {
  auto relative =
      utils::version_json_path(utils::RelativePath(std::string(kVersionsDirName)), entry.id);
  if (!relative) {
    return std::unexpected(
        VersionMetadataError(error::InvalidVersionId{std::move(relative.error())}));
  }
  const std::filesystem::path path = utils::join_relative_path(*relative, data_dir);

  const utils::CheckTask task{
      .size = std::nullopt, .url = entry.url, .path = path, .sha1 = entry.sha1};
  auto needed = instance::check_file_task(task);
  if (!needed) return check_failure(std::move(needed.error()));
  if (!needed->has_value()) return instance::read_local_version_metadata(data_dir, entry.id);

  auto downloaded =
      instance::download_json_to_file<instance::VersionMetadata>(client, entry.url, path, stop);
  if (!downloaded) {
    return std::unexpected(
        VersionMetadataError(error::DownloadFileParsed{std::move(downloaded.error())}));
  }
  return std::move(*downloaded);
}

void apply_overrides_to_chain(std::vector<instance::VersionMetadata>& chain) {
  for (instance::VersionMetadata& element : chain) {
    element.libraries = instance::apply_library_overrides(element.libraries, element.id);
  }
}

}  // namespace tarvin::generate
