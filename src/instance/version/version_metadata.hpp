#pragma once

// One game version's version document, as far as the launcher reads it: nine members, every other
// key of the document is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/version/arguments.hpp"
#include "instance/version/library.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// The version's own download: its client jar.
struct Downloads {
  std::optional<Download> client{};

  friend bool operator==(const Downloads&, const Downloads&) = default;
};

struct JavaVersion {
  std::uint64_t major_version = 0;

  friend bool operator==(const JavaVersion&, const JavaVersion&) = default;
};

struct AssetIndex {
  std::string id;
  std::string sha1;
  utils::Url url = empty_download_url();  // a placeholder: reading always sets it

  friend bool operator==(const AssetIndex&, const AssetIndex&) = default;
};

struct VersionMetadata {
  std::optional<Arguments> arguments{};
  std::optional<AssetIndex> asset_index{};
  std::optional<Downloads> downloads{};
  std::string id;
  std::optional<JavaVersion> java_version{};
  std::vector<Library> libraries;
  std::string main_class;
  std::optional<std::string> inherits_from{};
  std::optional<std::string>
      minecraft_arguments{};  // the older one-text form of the game arguments

  friend bool operator==(const VersionMetadata&, const VersionMetadata&) = default;
};

// Each reads as an object or as the array of its values in declared order, and is written as an
// object with every member, null for absent ones.
const utils::json::Record<Downloads>& json_codec(utils::json::For<Downloads>);
const utils::json::Record<JavaVersion>& json_codec(utils::json::For<JavaVersion>);
const utils::json::Record<AssetIndex>& json_codec(utils::json::For<AssetIndex>);
const utils::json::Record<VersionMetadata>& json_codec(utils::json::For<VersionMetadata>);

// One version document: exactly one JSON value with only white space around it.
utils::json::Result<VersionMetadata> parse_version_metadata_json(std::string_view bytes);

// The member "versions" of an object being written: the documents in order, each with all nine
// keys.
void serialize_version_metadata_list(utils::json::Writer& writer,
                                     const std::vector<VersionMetadata>& versions);

}  // namespace tarvin::instance
