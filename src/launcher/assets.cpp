/*
 * Serves icon bytes and path lists from two constant tables, the launcher's own and the component
 * kit's. A lookup tries the launcher's table first and falls back to the kit's, while a listing
 * merges both.
 */
#include "launcher/assets.hpp"

#include <algorithm>

#include "assets/embedded_icons.hpp"

namespace tarvin::launcher {
namespace {

// A binary search, so the table must be sorted by path, byte by byte. lower_bound stops at the
// first path not below the wanted one: looking for "b" among "a" and "c" lands on "c", hence the
// equality check.
const assets::EmbeddedFile* find_in(std::span<const assets::EmbeddedFile> table,
                                    std::string_view path) {
  auto it = std::lower_bound(
      table.begin(), table.end(), path,
      [](const assets::EmbeddedFile& file, std::string_view p) { return file.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

// Slashes are converted in a copy, so the error still carries the path as the caller wrote it.
std::expected<std::optional<AssetBytes>, AssetError> load_kit_asset(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string normalised(path);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  if (const auto* file = find_in(assets::kit_icons(), normalised)) return file->bytes;
  return std::unexpected(AssetError(std::string(path)));
}

void append_matching(std::vector<std::string>& out, std::span<const assets::EmbeddedFile> table,
                     std::string_view prefix) {
  for (const auto& file : table) {
    if (file.path.starts_with(prefix)) out.emplace_back(file.path);
  }
}

}  // namespace

std::expected<std::optional<AssetBytes>, AssetError> load_launcher_asset(std::string_view path) {
  if (const auto* own = find_in(assets::launcher_icons(), path)) return own->bytes;
  return load_kit_asset(path);
}

std::vector<std::string> list_launcher_assets(std::string_view prefix) {
  std::vector<std::string> paths;
  append_matching(paths, assets::kit_icons(), prefix);
  append_matching(paths, assets::launcher_icons(), prefix);
  std::sort(paths.begin(), paths.end());
  // std::unique drops only neighbouring duplicates and so depends on the sort before it.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace tarvin::launcher
