/*
 * Builds path keys by the Windows path rules on every platform, so "a/b" and "a\b" give equal
 * keys, and filters path lists with them.
 */
#include "instance/content/path_key.hpp"

#include <string_view>
#include <utility>

#include "utils/files/file_checks.hpp"

namespace tarvin::instance {
namespace fs = std::filesystem;

PathKey::PathKey(const fs::path& path)
    : text_(utils::path_identity_key(std::basic_string_view<fs::path::value_type>(path.native()),
                                     utils::PathStyle::Windows)) {}

std::vector<fs::path> filter_paths_not_in_set(std::vector<fs::path> paths, const PathSet& set) {
  // Nothing can match, so no key is built.
  if (set.empty()) return paths;
  std::erase_if(paths, [&](const fs::path& path) { return set.contains(PathKey(path)); });
  return paths;
}

}  // namespace tarvin::instance
