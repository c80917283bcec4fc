#pragma once

// The game's version manifest: the newest release and snapshot ids, and every game version with
// the address and digest of its version document, in the manifest's order. Read whole or refused
// whole: a faulty entry rejects the document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// Served by the version manifest service at this path.
inline constexpr std::string_view kVersionManifestPath = "/mc/game/version_manifest_v2.json";

struct LatestVersions {
  std::string release;
  std::string snapshot;

  friend bool operator==(const LatestVersions&, const LatestVersions&) = default;
};

struct VanillaManifestEntry {
  std::string id;                        // compared byte for byte
  std::string type;                      // "release", "snapshot", "old_alpha", ... any text
  utils::Url url = utils::Url::blank();  // the version document; absolute once read
  std::string time;                      // kept as given
  std::string release_time;              // JSON "releaseTime"; kept as given
  std::string sha1;                      // of the version document as published
  std::optional<std::uint8_t> compliance_level{};  // JSON "complianceLevel": 0 to 255 or null

  friend bool operator==(const VanillaManifestEntry&, const VanillaManifestEntry&) = default;
};

struct VanillaVersionManifest {
  LatestVersions latest;
  std::vector<VanillaManifestEntry> versions;

  friend bool operator==(const VanillaVersionManifest&, const VanillaVersionManifest&) = default;
};

// Each an object, or the array of all its values in field order (a shorter array is refused, the
// optional "complianceLevel" included); unknown keys skipped. The entry's "url" must be an
// absolute URL.
const utils::json::Record<LatestVersions>& json_codec(utils::json::For<LatestVersions>);
const utils::json::Record<VanillaManifestEntry>& json_codec(utils::json::For<VanillaManifestEntry>);
const utils::json::Record<VanillaVersionManifest>& json_codec(
    utils::json::For<VanillaVersionManifest>);

// The whole document; only white space may follow it.
utils::json::Result<VanillaVersionManifest> deserialize_vanilla_version_manifest(
    std::string_view text);

}  // namespace tarvin::instance
