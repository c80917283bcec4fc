#pragma once

// The interface's asset source: the launcher's nineteen own icons, and for every other path the
// component kit's icon set. Where a path is in both, the launcher's icon wins. All data is
// constant program data handed out without copying.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/component/icons.hpp"

namespace tarvin::launcher {

using AssetBytes = frontend::component::AssetSource::Bytes;
using frontend::component::AssetError;

// An own icon for its exact path; otherwise the kit's icon set, where "\" counts as "/". The empty
// path gives nothing; a path that names no icon gives AssetError.
std::expected<std::optional<AssetBytes>, AssetError> load_launcher_asset(std::string_view path);

// Every path of both sets that begins with `prefix` (byte-wise), sorted, each once.
std::vector<std::string> list_launcher_assets(std::string_view prefix);

class LauncherAssets final : public frontend::component::AssetSource {
 public:
  std::expected<std::optional<Bytes>, AssetError> load(std::string_view path) const override {
    return load_launcher_asset(path);
  }
  std::vector<std::string> list(std::string_view prefix) const override {
    return list_launcher_assets(prefix);
  }
};

}  // namespace tarvin::launcher
