/*
 * Maps the version manifest's JSON onto its structs and reads a whole manifest from text. Each
 * codec function hands out one record, built on the first call and kept until the process ends.
 * The manifest's record reaches the other two through its field types, so one call of json::read
 * covers the nested values as well.
 */
#include "instance/version/version_manifest.hpp"

#include "instance/detail/url_codecs.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {

namespace json = utils::json;

const json::Record<LatestVersions>& json_codec(json::For<LatestVersions>) {
  // Field order matters for the array form: ["1.21", "24w14a"] sets release to the first value and
  // snapshot to the second.
  static const auto record = json::record<LatestVersions>(
      "LatestVersions", json::field("release", &LatestVersions::release),
      json::field("snapshot", &LatestVersions::snapshot));
  return record;
}

const json::Record<VanillaManifestEntry>& json_codec(json::For<VanillaManifestEntry>) {
  using Entry = VanillaManifestEntry;
  // The url field names its own codec, so an entry whose address is not absolute is refused while
  // reading.
  static const auto record = json::record<Entry>(
      "VanillaManifestEntry", json::field("id", &Entry::id), json::field("type", &Entry::type),
      json::field("url", &Entry::url).with(detail::AbsoluteUrlCodec{}),
      json::field("time", &Entry::time), json::field("releaseTime", &Entry::release_time),
      json::field("sha1", &Entry::sha1), json::field("complianceLevel", &Entry::compliance_level));
  return record;
}

const json::Record<VanillaVersionManifest>& json_codec(json::For<VanillaVersionManifest>) {
  static const auto record = json::record<VanillaVersionManifest>(
      "VanillaVersionManifest", json::field("latest", &VanillaVersionManifest::latest),
      json::field("versions", &VanillaVersionManifest::versions));
  return record;
}

json::Result<VanillaVersionManifest> deserialize_vanilla_version_manifest(std::string_view text) {
  return json::read<VanillaVersionManifest>(text);
}

}  // namespace tarvin::instance
