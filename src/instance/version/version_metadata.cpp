/*
 * Ties the structs of a version document to their JSON keys, for reading one document and for
 * writing a list of them. The records are function-local statics, which C++ initialises once even
 * when several threads make the first call together. VersionMetadata's record nests the others
 * through its field types.
 */
#include "instance/version/version_metadata.hpp"

#include "instance/detail/url_codecs.hpp"
#include "instance/version/version_json.hpp"

namespace tarvin::instance {

namespace json = utils::json;

constexpr std::string_view kVersionsKey = "versions";

const json::Record<Downloads>& json_codec(json::For<Downloads>) {
  static const auto record =
      json::record<Downloads>("Downloads", json::field("client", &Downloads::client));
  return record;
}

const json::Record<JavaVersion>& json_codec(json::For<JavaVersion>) {
  static const auto record = json::record<JavaVersion>(
      "JavaVersion", json::field("majorVersion", &JavaVersion::major_version));
  return record;
}

const json::Record<AssetIndex>& json_codec(json::For<AssetIndex>) {
  // Reading replaces the placeholder address the struct starts with; the codec named here refuses
  // one that is not absolute.
  static const auto record = json::record<AssetIndex>(
      "AssetIndex", json::field("id", &AssetIndex::id), json::field("sha1", &AssetIndex::sha1),
      json::field("url", &AssetIndex::url).with(detail::AbsoluteUrlCodec{}));
  return record;
}

const json::Record<VersionMetadata>& json_codec(json::For<VersionMetadata>) {
  // These nine fields also fix the positions of the array form, so moving one changes which member
  // a value there lands in.
  static const auto record = json::record<VersionMetadata>(
      "VersionMetadata", json::field("arguments", &VersionMetadata::arguments),
      json::field("assetIndex", &VersionMetadata::asset_index),
      json::field("downloads", &VersionMetadata::downloads),
      json::field("id", &VersionMetadata::id),
      json::field("javaVersion", &VersionMetadata::java_version),
      json::field("libraries", &VersionMetadata::libraries),
      json::field("mainClass", &VersionMetadata::main_class),
      json::field("inheritsFrom", &VersionMetadata::inherits_from),
      json::field("minecraftArguments", &VersionMetadata::minecraft_arguments));
  return record;
}

json::Result<VersionMetadata> parse_version_metadata_json(std::string_view bytes) {
  return json::read<VersionMetadata>(bytes);
}

// Writes one member only and neither opens nor closes an object, so the caller must already be
// inside one.
void serialize_version_metadata_list(json::Writer& writer,
                                     const std::vector<VersionMetadata>& versions) {
  writer.member(kVersionsKey, versions);
}

}  // namespace tarvin::instance

// The one definition behind the extern template declaration in version_json.hpp; without it, files
// that rely on that declaration would not link. It stands outside tarvin::instance because an
// explicit instantiation must be in a namespace that encloses the template.
template class tarvin::utils::json::Record<tarvin::instance::VersionMetadata>;
