#pragma once

// Content files of an instance: `Object` is one downloadable file (where it goes, its SHA-1, its
// size, its URL) and `ModEntry` one mod with its jar and the operating systems it is for. Both
// live inside the instance metadata, mod entries directly and objects in mod entries and content
// rules.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/files/checked_path.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

struct Object {
  // "/"-separated and relative to the folder the holder names (the game folder for content rules);
  // kept as read: its form is checked when the file is placed (resolve_content_path).
  std::string path;
  std::string sha1;  // hexadecimal, kept as read
  std::uint64_t size = 0;
  utils::Url url = utils::Url::blank();  // absolute once read

  friend bool operator==(const Object&, const Object&) = default;
};

struct ModEntry {
  std::string mod_id;
  Object object;                // the mod's jar
  std::vector<std::string> os;  // empty: every operating system; else names compared exactly

  friend bool operator==(const ModEntry&, const ModEntry&) = default;
};

// Object: "path", "sha1", "size" (unsigned 64-bit), "url" (absolute), all required; or the array
// of exactly those four. Always written with all four keys.
const utils::json::Record<Object>& json_codec(utils::json::For<Object>);
// ModEntry: "mod_id", "object", "os" (absent: empty); or the array of two or three values. "os" is
// written only when the list is not empty.
const utils::json::Record<ModEntry>& json_codec(utils::json::For<ModEntry>);

// A content path taken relative to `base` (the game folder): "/" separates, empty and "."
// components do nothing, ".." steps back to the parent. Every name goes through the checked join,
// so a path that starts at a root, holds a back slash, a drive or a NUL, or would reach `base`
// itself or lead outside it, is refused.
std::expected<std::filesystem::path, utils::UnsafePathError> resolve_content_path(
    const std::filesystem::path& base, std::string_view path);

}  // namespace tarvin::instance
