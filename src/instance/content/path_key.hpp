#pragma once

// Paths as the content synchronisation compares them: component by component, "/" and "\" both
// separating on every platform, repeated separators and "." parts after the first not counting,
// letters keeping their case. A PathKey is hashable, so path sets are unordered sets of keys.
//
//   PathSet expected;
//   expected.insert(PathKey(game_dir / "config/a.json"));
//   expected.contains(PathKey(game_dir / "config\\a.json"));   // true
//   expected.contains(PathKey(game_dir / "Config/a.json"));    // false

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarvin::instance {

class PathKey {
 public:
  explicit PathKey(const std::filesystem::path& path);

  friend bool operator==(const PathKey&, const PathKey&) = default;

  struct Hash {
    std::size_t operator()(const PathKey& key) const noexcept {
      return std::hash<std::filesystem::path::string_type>{}(key.text_);
    }
  };

 private:
  std::filesystem::path::string_type text_;
};

using PathSet = std::unordered_set<PathKey, PathKey::Hash>;

// The paths of `paths` that are not in `set`, in their order.
std::vector<std::filesystem::path> filter_paths_not_in_set(std::vector<std::filesystem::path> paths,
                                                           const PathSet& set);

}  // namespace tarvin::instance
