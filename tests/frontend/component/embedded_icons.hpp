/*
 * Serves icon files from two embedded tables: load() searches the launcher's icons before the
 * kit's and returns the first match or an error holding the path, while list() merges the paths of
 * both. use_embedded_icons() installs such a source for the whole program.
 */
#pragma once

// The program's embedded icons as the asset source of interface tests, so screenshots show the
// icons the launcher draws.

#include <algorithm>
#include <memory>

#include "assets/embedded_icons.hpp"
#include "frontend/component/icons.hpp"

namespace tarvin::frontend::testing {

class EmbeddedIcons final : public component::AssetSource {
 public:
  std::expected<std::optional<Bytes>, component::AssetError> load(
      std::string_view path) const override {
    for (auto table : {assets::launcher_icons(), assets::kit_icons()}) {
      for (const assets::EmbeddedFile& file : table) {
        if (file.path == path) return file.bytes;
      }
    }
    return std::unexpected(component::AssetError(std::string(path)));
  }
  std::vector<std::string> list(std::string_view prefix) const override {
    std::vector<std::string> out;
    for (auto table : {assets::launcher_icons(), assets::kit_icons()}) {
      for (const assets::EmbeddedFile& file : table) {
        if (file.path.starts_with(prefix)) out.emplace_back(file.path);
      }
    }
    // unique() drops only neighbouring duplicates, so the sort must come first; a path in both
    // tables is then listed once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

inline void use_embedded_icons() {
  // A source already installed stays, so repeated calls change nothing.
  if (!component::asset_source())
    component::install_asset_source(std::make_shared<EmbeddedIcons>());
}

}  // namespace tarvin::frontend::testing
