/*
 * Matches loader versions to a game version and orders them by comparing parts instead of
 * characters. parse_version_components splits both the game version and the listed versions, so
 * matching and sorting follow the same rules. collect_loader_versions filters by a prefix derived
 * from the game version, sorts the matches and returns their original texts;
 * latest_neoforge_version takes the front of that result. The Forge lookup parses nothing and
 * relies on the order its metadata already has.
 */
#include "generate/loader/loader_versions.hpp"

#include <algorithm>
#include <charconv>
#include <ranges>
#include <utility>

#include "utils/text/text.hpp"

namespace tarvin::generate {
namespace {

namespace vc = version_component;

bool is_separator(char c) { return c == '.' || c == '-' || c == '+'; }

// Digits too large for 64 bits fall through to Text, and so does an empty part. Leading zeros
// vanish, so "04" and "4" become equal numbers.
VersionComponent component_of(std::string_view part) {
  if (!part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error == std::errc{} && end == part.data() + part.size()) return vc::Numeric{value};
  }
  if (utils::ascii_iequals(part, "alpha")) return vc::Alpha{};
  if (utils::ascii_iequals(part, "beta")) return vc::Beta{};
  if (utils::ascii_iequals(part, "snapshot")) return vc::Snapshot{};
  return vc::Text{std::string(part)};
}

// The components a NeoForge version of `game_version` starts with: the game version without its
// leading 1, padded to two numbers ("1.20.4" -> 20, 4; "1.21" -> 21, 0).
std::vector<VersionComponent> neoforge_prefix(std::string_view game_version) {
  std::vector<VersionComponent> prefix = parse_version_components(game_version);
  // This version has no separator, so it parses as one Text part, and the prefix becomes 0
  // followed by that name.
  if (prefix.front() == VersionComponent(vc::Text{"25w14craftmine"})) {
    prefix.insert(prefix.begin(), vc::Numeric{0});
    return prefix;
  }
  // Padding comes before the erase because the count includes the leading 1: "1.21" grows to 1,
  // 21, 0 and then shrinks to 21, 0. A version that starts with another number keeps all its
  // parts.
  if (prefix.size() <= 2) prefix.emplace_back(vc::Numeric{0});
  if (prefix.front() == VersionComponent(vc::Numeric{1})) prefix.erase(prefix.begin());
  return prefix;
}

// Whole parts are compared, so the prefix 20, 4 does not accept "20.40.1".
bool starts_with_components(const std::vector<VersionComponent>& components,
                            const std::vector<VersionComponent>& prefix) {
  // Alternatives compare by kind and payload, and the marker kinds have no payload.
  return components.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), components.begin());
}

}  // namespace

std::vector<VersionComponent> parse_version_components(std::string_view version) {
  std::vector<VersionComponent> components;
  std::size_t start = 0;
  // The index runs one past the last character, so the end closes the final part as a separator
  // would. Even an empty text yields one part, which is why neoforge_prefix can call front()
  // without a check.
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i < version.size() && !is_separator(version[i])) continue;
    components.push_back(component_of(version.substr(start, i - start)));
    start = i + 1;
  }
  return components;
}

std::vector<std::string> collect_loader_versions(const std::vector<std::string>& versions,
                                                 std::string_view game_version) {
  const std::vector<VersionComponent> prefix = neoforge_prefix(game_version);
  // The pointers refer into `versions`, which must stay unchanged until the texts are copied out.
  std::vector<std::pair<std::vector<VersionComponent>, const std::string*>> matches;
  for (const std::string& version : versions) {
    std::vector<VersionComponent> components = parse_version_components(version);
    if (starts_with_components(components, prefix))
      matches.emplace_back(std::move(components), &version);
  }
  // Parts compare from left to right and numbers by value, so "20.4.237" ranks above "20.4.80"
  // although its text sorts lower.
  std::ranges::stable_sort(
      matches, {}, [](const auto& match) -> const auto& { return match.first; });
  std::vector<std::string> result;
  result.reserve(matches.size());
  for (const auto& match : std::views::reverse(matches)) result.push_back(*match.second);
  return result;
}

std::optional<std::string> latest_neoforge_version(const std::vector<std::string>& versions,
                                                   std::string_view game_version) {
  std::vector<std::string> matching = collect_loader_versions(versions, game_version);
  if (matching.empty()) return std::nullopt;
  return std::move(matching.front());
}

bool version_list_contains(const std::vector<std::string>& versions, std::string_view version) {
  return std::ranges::find(versions, version) != versions.end();
}

std::vector<std::string> lookup_forge_versions(const ForgeMavenMetadata& metadata,
                                               std::string_view game_version) {
  // The map compares std::string keys only, hence the temporary string.
  auto list = metadata.find(std::string(game_version));
  if (list == metadata.end()) return {};
  const std::string prefix = std::string(game_version) + "-";
  std::vector<std::string> result;
  for (const std::string& entry : std::views::reverse(list->second)) {
    if (entry.starts_with(prefix)) result.push_back(entry.substr(prefix.size()));
  }
  return result;
}

}  // namespace tarvin::generate
