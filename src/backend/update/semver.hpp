#pragma once

// Semantic versions (2.0.0) for the launcher's update check:
//
//   auto remote = parse_semver("0.3.0-beta+7");      // nullopt unless the whole text is one
//   bool newer = compare_semver(*remote, *parse_semver("0.2.0")) > 0;
//
// Build metadata takes part as the last tie-break, so 0.2.0+1 is newer than 0.2.0.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvin::backend {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Numbers without leading zeros, dot-separated non-empty identifiers of [0-9A-Za-z-], numeric
// pre-release identifiers without leading zeros, nothing else (no white space, no "v").
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence by major, minor, patch and pre-release, then the build metadata.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tarvin::backend
