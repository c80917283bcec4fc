/*
 * Turns an entry of an asset index into a check task that names a file on disk and the URL to
 * fetch it from. Both places come from one relative reference built from the hash, so the hash is
 * checked before anything is derived from it.
 */
#include "instance/version/asset_objects.hpp"

#include <utility>

#include <fmt/format.h>

#include "utils/files/paths.hpp"
#include "utils/text/text.hpp"

namespace tarvin::instance {
namespace {

constexpr std::string_view kAssetsBaseUrl = "https://resources.download.minecraft.net/";

}  // namespace

utils::Url assets_base_url() {
  // A function-local static is initialised once even when first calls race.
  static const utils::Url base = [] {
    auto parsed = utils::Url::parse(kAssetsBaseUrl);
    return std::move(*parsed);  // a fixed text that always parses
  }();
  return base;
}

namespace asset_object_error {
std::string InvalidHash::message() const {
  return fmt::format("invalid asset object hash {} (expected 40 hexadecimal digits)",
                     utils::debug_quote(hash));
}
std::string InvalidHash::debug() const {
  return fmt::format("InvalidHash({})", utils::debug_quote(hash));
}
}  // namespace asset_object_error

std::expected<utils::CheckTask, AssetObjectError> asset_object_check_task(
    const ObjectData& object, const std::filesystem::path& base_dir, const utils::Url& base_url,
    bool with_hash) {
  if (!utils::is_hex_of_length(object.hash, 40)) {
    return std::unexpected(asset_object_error::InvalidHash{object.hash});
  }
  // A view into `object.hash`, not a copy. A hash starting "ab12" gives the reference
  // "ab/ab12...".
  const std::string_view prefix = std::string_view(object.hash).substr(0, 2);
  const std::string reference = fmt::format("{}/{}", prefix, object.hash);
  // Standard URL resolution drops whatever follows the last "/" of the base path. With base path
  // "/mirror/" the object lies under "/mirror/ab/", but with "/mirror" it lies under "/ab/".
  auto url = utils::Url::parse(reference, base_url);
  if (!url) return std::unexpected(AssetObjectError::ParseUrl{std::move(url.error())});
  const utils::RelativePath rel = utils::RelativePath("assets").join("objects").join(reference);
  // Without `with_hash` the task carries no expected SHA-1, yet the size is still passed on when
  // the index gave one.
  return utils::CheckTask{
      .size = object.size,
      .url = std::move(*url),
      .path = utils::join_relative_path(rel, base_dir),
      .sha1 = with_hash ? std::optional<std::string>(object.hash) : std::nullopt,
  };
}

}  // namespace tarvin::instance
