#pragma once

// Version texts of the installer-based loaders, taken apart and ordered, and the loader versions
// that belong to one game version:
//
//   collect_loader_versions(neoforge_versions, "1.20.4")   // {"20.4.237", "20.4.80-beta", ...}
//   lookup_forge_versions(forge_metadata, "1.20.1")          // {"47.4.23", "47.4.22", ...}
//
// Pure functions of their inputs: no request, no file, no log line.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvin::generate {

namespace version_component {
struct Alpha {
  friend auto operator<=>(const Alpha&, const Alpha&) = default;
};
struct Beta {
  friend auto operator<=>(const Beta&, const Beta&) = default;
};
struct Snapshot {
  friend auto operator<=>(const Snapshot&, const Snapshot&) = default;
};
struct Text {
  std::string text;
  friend auto operator<=>(const Text&, const Text&) = default;
};
struct Numeric {
  std::uint64_t value = 0;
  friend auto operator<=>(const Numeric&, const Numeric&) = default;
};
}  // namespace version_component

// One part of a version text. The alternatives' order is the order of parts: alpha, beta and
// snapshot markers below any other text, which stays below every number.
using VersionComponent =
    std::variant<version_component::Alpha, version_component::Beta, version_component::Snapshot,
                 version_component::Text, version_component::Numeric>;

// The parts between ".", "-" and "+" (empty parts included): digits that fit 64 bits are
// Numeric, "alpha", "beta" and "snapshot" in any ASCII case their markers, anything else Text.
std::vector<VersionComponent> parse_version_components(std::string_view version);

// The versions of `game_version` in a NeoForge version list, newest first; versions that compare
// equal come out in the reverse of their list order. Duplicates stay.
std::vector<std::string> collect_loader_versions(const std::vector<std::string>& versions,
                                                 std::string_view game_version);

// The first of collect_loader_versions, or nothing.
std::optional<std::string> latest_neoforge_version(const std::vector<std::string>& versions,
                                                   std::string_view game_version);

// Whether some entry equals `version` exactly.
bool version_list_contains(const std::vector<std::string>& versions, std::string_view version);

// The Forge maven metadata: game version id -> full versions ("1.20.1-47.2.0").
using ForgeMavenMetadata = std::map<std::string, std::vector<std::string>>;

// The Forge versions of `game_version` in the reverse of the document's order, each without the
// "<game version>-" prefix; entries without that prefix are left out.
std::vector<std::string> lookup_forge_versions(const ForgeMavenMetadata& metadata,
                                               std::string_view game_version);

}  // namespace tarvin::generate
