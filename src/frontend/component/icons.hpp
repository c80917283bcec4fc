#pragma once

// Where the interface gets the files it draws by name, above all its SVG icons. Start-up installs
// one asset source before anything is drawn; icon() draws an icon from it, tinted with the text
// colour of the palette (the icons stroke with "currentColor").

#include <QIcon>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace tarvin::frontend::component {

inline constexpr std::string_view kLogTarget = "launcher_frontend::component";

// An asset path that names nothing the source has.
class AssetError final : public utils::Error {
 public:
  explicit AssetError(std::string path) : path_(std::move(path)) {}
  const std::string& path() const noexcept { return path_; }
  std::string message() const override;
  std::string debug() const override;

 private:
  std::string path_;
};

class AssetSource {
 public:
  using Bytes = std::span<const unsigned char>;
  virtual ~AssetSource() = default;
  // The asset's bytes (constant data for the life of the process), nothing, or an error.
  virtual std::expected<std::optional<Bytes>, AssetError> load(std::string_view path) const = 0;
  // The paths that begin with `prefix`, each once, in ascending byte order.
  virtual std::vector<std::string> list(std::string_view prefix) const = 0;
};

// Replaces the source; call on the UI thread before the interface is built.
void install_asset_source(std::shared_ptr<const AssetSource> source);
std::shared_ptr<const AssetSource> asset_source();

// The SVG asset at `path` as an icon that follows the palette's text colour (the disabled text
// colour in disabled mode). A path the source cannot give yields a null icon and a warning.
QIcon icon(std::string_view path);

}  // namespace tarvin::frontend::component
