#pragma once

// The asset index of a game version: every asset name mapped to the object that holds it, an
// object being stored by content under its SHA-1 (assets/objects/<first two digits>/<hash>) and
// served below an objects base URL at "<first two digits>/<hash>". The index is only read.
//
//   auto index = deserialize_assets_metadata(bytes);
//   auto tasks = collect_file_entries(std::move(index->objects), data_dir, base_url, force);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "instance/version/asset_objects.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/files/paths.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// Asset name to object. A name given twice in one index keeps the later entry; two names may
// share one object.
using AssetObjectMap = std::unordered_map<std::string, ObjectData>;

struct AssetsMetadata {
  AssetObjectMap objects;

  friend bool operator==(const AssetsMetadata&, const AssetsMetadata&) = default;
};

// The value of "objects": a JSON object whose members are the entries, each an ObjectData read
// as {"hash": text, "size": u64 or null} or as [hash] / [hash, size]. The hash is kept as given;
// collect_file_entries refuses one that cannot name a file.
utils::json::Result<AssetObjectMap> deserialize_asset_object_map(const utils::json::In& in);

// Reads as an object or as the one-element array [objects].
const utils::json::Record<AssetsMetadata>& json_codec(utils::json::For<AssetsMetadata>);

// One index file or downloaded body: one JSON value with only white space around it.
utils::json::Result<AssetsMetadata> deserialize_assets_metadata(std::string_view bytes);

// <root>/assets/indexes/<id>.json; an id that is no plain file name is refused.
std::expected<std::filesystem::path, utils::UnsafePathError> asset_index_file_path(
    const std::filesystem::path& root, std::string_view id);

// One check task per object, in the map's order: <root>/assets/objects/<xx>/<hash>, the URL
// "<xx>/<hash>" resolved against `objects_base_url`, the object's size, and the hash as expected
// SHA-1 when `with_hash` is set. An object whose hash is not 40 hexadecimal digits is refused
// before any path or URL is formed, and the first failure drops every task made so far.
std::expected<std::vector<utils::CheckTask>, AssetObjectError> collect_file_entries(
    AssetObjectMap objects, const std::filesystem::path& root, const utils::Url& objects_base_url,
    bool with_hash);

}  // namespace tarvin::instance
