#pragma once

// The objects of an asset index as files to check: each lies at assets/objects/<xx>/<hash> below
// the data directory and at <xx>/<hash> on the asset host.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// The root of the game-asset host, at which every object lies under /<xx>/<hash>. Parsed once per
// process; each call returns an independent copy.
utils::Url assets_base_url();

// One object of an asset index: its SHA-1, which also names it on disk and on the asset host, and
// its size when the index gives one. The asset index reader fills it.
struct ObjectData {
  std::string hash;
  std::optional<std::uint64_t> size{};

  friend bool operator==(const ObjectData&, const ObjectData&) = default;
};

namespace asset_object_error {

// The hash names a file, so it must be exactly a SHA-1 in hexadecimal.
struct InvalidHash {
  static constexpr std::string_view name = "InvalidHash";
  std::string hash;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace asset_object_error

struct AssetObjectError
    : utils::VariantError<asset_object_error::InvalidHash,
                          // The parser's text unchanged, so a caller's "failed to build asset
                          // object URL: {}" reads as usual.
                          utils::ErrorCase<"ParseUrl", "{}", utils::UrlParseError>> {
  TARVIN_ERROR_CASES(InvalidHash, ParseUrl);
};

// The check task of one asset object: path <base_dir>/assets/objects/<xx>/<hash>, URL "<xx>/<hash>"
// resolved against `base_url` (no "/" is added to the base here), the object's size, and the hash
// as expected SHA-1 when `with_hash` is set.
std::expected<utils::CheckTask, AssetObjectError> asset_object_check_task(
    const ObjectData& object, const std::filesystem::path& base_dir, const utils::Url& base_url,
    bool with_hash);

}  // namespace tarvin::instance
