#pragma once

// One game version's version document, as far as the launcher reads it: nine members, every other
// key of the document is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "instance/arguments.hpp"
#include "instance/library.hpp"
#include "utils/url.hpp"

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
  utils::Url url;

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
  std::optional<std::string> minecraft_arguments{};  // the older one-text form of the game arguments

  friend bool operator==(const VersionMetadata&, const VersionMetadata&) = default;
};

}  // namespace tarvin::instance
