/*
 * Defines the JSON form of the instance catalog and moves catalogs between memory, text and a
 * cache file. Reading and writing go through the two records built here, so a single entry, a
 * whole document and the stored file share one set of field rules. The file functions add a
 * ManifestError case that tells a failed write from a failed read.
 */
#include "instance/manifest.hpp"

#include "instance/detail/url_codecs.hpp"
#include "utils/auth_provider_config_json.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"

namespace tarvin::instance {

namespace json = utils::json;

const json::Record<InstanceManifestEntry>& json_codec(json::For<InstanceManifestEntry>) {
  using Entry = InstanceManifestEntry;
  // The order of the fields is part of the format: it fixes the positions in the array form and
  // the order in which missing keys are reported. An entry with just the four required keys reads
  // as format 1 and is written back with "format", "display_name" and "auth_backend" added, the
  // last two as null. The static record is built on the first call, which lets the function return
  // a reference.
  static const auto record = json::record<Entry>(
      "InstanceManifestEntry", json::field("id", &Entry::id),
      json::field("format", &Entry::format).or_default(),
      json::field("display_name", &Entry::display_name).or_default(),
      json::field("url", &Entry::url).with(detail::AbsoluteUrlCodec{}),
      json::field("sha1", &Entry::sha1),
      json::field("auth_backend", &Entry::auth_backend).or_default(),
      json::field("required_java_version", &Entry::required_java_version),
      json::field("minecraft_version", &Entry::minecraft_version).or_default().skip_if_absent(),
      json::field("loader", &Entry::loader).or_default().skip_if_absent(),
      json::field("optional_sets", &Entry::optional_sets).or_default().skip_if_absent());
  return record;
}

const json::Record<InstanceManifest>& json_codec(json::For<InstanceManifest>) {
  static const auto record = json::record<InstanceManifest>(
      "InstanceManifest", json::field("instances", &InstanceManifest::instances));
  return record;
}

json::Result<InstanceManifest> deserialize_instance_manifest(std::string_view bytes) {
  return json::read<InstanceManifest>(bytes);
}

void serialize_manifest_entry(const InstanceManifestEntry& entry, std::string& out) {
  json::Writer writer(out);
  writer.value(entry);
}

std::string serialize_instance_manifest(const InstanceManifest& manifest) {
  return json::write(manifest);
}

std::expected<void, ManifestError> write_instance_manifest_file(const std::filesystem::path& path,
                                                                const InstanceManifest& manifest) {
  auto written = utils::write_json_file(path, manifest);
  if (!written) return std::unexpected(ManifestError::WriteFileJson{std::move(written).error()});
  return {};
}

std::expected<InstanceManifest, ManifestError> read_instance_manifest_file(
    const std::filesystem::path& path) {
  auto manifest = utils::read_json_file<InstanceManifest>(path);
  if (!manifest) return std::unexpected(ManifestError::ReadFileJson{std::move(manifest).error()});
  return std::move(*manifest);
}

}  // namespace tarvin::instance
