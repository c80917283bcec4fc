/*
 * Reads and writes asset indexes and turns their objects into check tasks. An index is a record
 * with one field, `objects`, whose codec walks the JSON map by hand and applies the ObjectData
 * record to each value. The resulting map then goes to collect_file_entries, which leaves building
 * the tasks to the check task code. The path of the index file itself is worked out separately
 * from its id.
 */
#include "instance/version/assets.hpp"

#include <utility>

#include "instance/version/check_tasks.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

namespace json = utils::json;

constexpr std::string_view kAssetsDirName = "assets";

// Passed explicitly to `read_with` and called directly for writing, so the map codec needs no
// `json_codec` overload for ObjectData.
const json::Record<ObjectData>& object_data_record() {
  static const auto record =
      json::record<ObjectData>("ObjectData", json::field("hash", &ObjectData::hash),
                               // Absent at the end of the array form too: [hash] has no size.
                               json::field("size", &ObjectData::size).or_default());
  return record;
}

struct AssetObjectMapCodec {
  json::Result<AssetObjectMap> read(const json::In& in) const;
  void write(json::Writer& writer, const AssetObjectMap& objects) const;
};

json::Result<AssetObjectMap> AssetObjectMapCodec::read(const json::In& in) const {
  AssetObjectMap objects;
  // Only a capacity hint: repeated names leave the map smaller than this.
  objects.reserve(in.size());
  json::Result<void> walked =
      in.members("a map", [&](std::string_view name, const json::In& value) -> json::Result<void> {
        json::Result<ObjectData> object = value.read_with(object_data_record());
        if (!object) return std::unexpected(std::move(object.error()));
        // A name that occurs twice keeps its last object, where a plain insert would keep the
        // first.
        objects.insert_or_assign(std::string(name), std::move(*object));
        return {};
      });
  // One malformed object fails the whole index; the partly filled map is dropped.
  if (!walked) return std::unexpected(std::move(walked.error()));
  return objects;
}

void AssetObjectMapCodec::write(json::Writer& writer, const AssetObjectMap& objects) const {
  writer.begin_object();
  for (const auto& [name, object] : objects) {
    writer.key(name);
    object_data_record().write(writer, object);
  }
  writer.end_object();
}

}  // namespace

json::Result<AssetObjectMap> deserialize_asset_object_map(const json::In& in) {
  return AssetObjectMapCodec{}.read(in);
}

// `objects` has no default, so a document without it is an error and not an empty index.
const json::Record<AssetsMetadata>& json_codec(json::For<AssetsMetadata>) {
  static const auto record = json::record<AssetsMetadata>(
      "AssetsMetadata",
      json::field("objects", &AssetsMetadata::objects).with(AssetObjectMapCodec{}));
  return record;
}

json::Result<AssetsMetadata> deserialize_assets_metadata(std::string_view bytes) {
  return json::read<AssetsMetadata>(bytes);
}

// The id becomes part of a file name, so an unsafe one is returned as an error before it is joined
// to `root`.
std::expected<std::filesystem::path, utils::UnsafePathError> asset_index_file_path(
    const std::filesystem::path& root, std::string_view id) {
  auto rel = utils::asset_index_path(utils::RelativePath(std::string(kAssetsDirName)), id);
  if (!rel) return std::unexpected(std::move(rel.error()));
  return utils::join_relative_path(*rel, root);
}

// The result is either the full list or one error, never a partial list. The map is taken by
// value, so a caller that is done with it can move it in.
std::expected<std::vector<utils::CheckTask>, AssetObjectError> collect_file_entries(
    AssetObjectMap objects, const std::filesystem::path& root, const utils::Url& objects_base_url,
    bool with_hash) {
  return asset_object_check_tasks(objects, root, objects_base_url, with_hash);
}

}  // namespace tarvin::instance
