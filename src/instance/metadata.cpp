/*
 * Converts instance metadata to and from JSON and keeps the copy in an instance folder. One record
 * describes the fields for parsing, serialising and the stored file alike. Writing builds the
 * whole text in memory, checks it, and then replaces the file, so a record that fails the check
 * never reaches the disk.
 */
#include "instance/metadata.hpp"

#include "instance/detail/url_codecs.hpp"
#include "instance/version/version_json.hpp"
#include "utils/auth_provider_config_json.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"

namespace tarvin::instance {

namespace json = utils::json;

const json::Record<InstanceMetadata>& json_codec(json::For<InstanceMetadata>) {
  using M = InstanceMetadata;
  // The two default_with functions are the ones that initialise the same members in the struct, so
  // a document without those keys matches a fresh record there. Moving a field would shift the
  // positions in the array form.
  static const auto record = json::record<M>(
      "InstanceMetadata", json::field("id", &M::id).or_default(),
      json::field("display_name", &M::display_name).or_default(),
      json::field("auth_backend", &M::auth_backend).or_default(),
      json::field("content_rules", &M::content_rules).or_default(),
      json::field("mod_entries", &M::mod_entries).or_default(),
      json::field("mod_sync", &M::mod_sync), json::field("resource_sync", &M::resource_sync),
      json::field("resources_url_base", &M::resources_url_base)
          .with(detail::AbsoluteUrlCodec{})
          .default_with(&assets_base_url),
      json::field("extra_forge_libs", &M::extra_forge_libs).or_default(),
      json::field("authlib_injector", &M::authlib_injector)
          .default_with(&pinned_authlib_injector_library),
      json::field("java_runtimes", &M::java_runtimes).or_default(),
      json::field("default_xmx", &M::default_xmx).or_default(),
      json::field("versions", &M::versions).or_default(),
      json::field("overrides_applied", &M::overrides_applied));
  return record;
}

json::Result<InstanceMetadata> parse_instance_metadata(std::string_view bytes) {
  return json::read<InstanceMetadata>(bytes);
}

void serialize_instance_metadata(const InstanceMetadata& metadata, std::string& out) {
  json::Writer writer(out);
  writer.value(metadata);
}

std::expected<InstanceMetadata, InstanceMetadataError> read_instance_metadata(
    const InstanceDir& instance_dir) {
  auto metadata = utils::read_json_file<InstanceMetadata>(instance_dir.meta_file_path());
  if (!metadata) {
    return std::unexpected(InstanceMetadataError::ReadFileParsed{std::move(metadata).error()});
  }
  return std::move(*metadata);
}

std::expected<void, InstanceMetadataError> write_instance_metadata(
    const InstanceDir& instance_dir, const InstanceMetadata& metadata) {
  std::string bytes;
  // A starting capacity, not a limit; the string grows as needed.
  bytes.reserve(128);
  // The writer keeps a failure to itself until failure() is asked, so the check has to follow the
  // complete write.
  json::Writer writer(bytes);
  writer.value(metadata);
  // Never store what the reader would refuse (and set aside as corrupt).
  if (writer.failure()) {
    return std::unexpected(
        InstanceMetadataError::WriteFileJson{utils::WriteJsonFileError::Json{*writer.failure()}});
  }
  // Both failures end as WriteFileJson; the inner case, Json or Io, tells whether the record or
  // the saving was the cause.
  if (auto written = utils::write_file_atomic(instance_dir.meta_file_path(), bytes); !written) {
    return std::unexpected(InstanceMetadataError::WriteFileJson{
        utils::WriteJsonFileError::Io{std::move(written).error()}});
  }
  return {};
}

}  // namespace tarvin::instance
