/*
 * Tells the JSON layer how content objects and mod entries map to their keys, and resolves content
 * paths to checked paths below a base folder.
 */
#include "instance/content/content.hpp"

#include <algorithm>
#include <vector>

#include "instance/detail/url_codecs.hpp"
#include "utils/json/json.hpp"
#include "utils/text/text.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
using utils::UnsafePathError;

}  // namespace

// The record is built on the first call, which the language makes safe across threads, and the
// reference stays valid afterwards.
const json::Record<Object>& json_codec(json::For<Object>) {
  static const auto record =
      json::record<Object>("Object", json::field("path", &Object::path),
                           json::field("sha1", &Object::sha1), json::field("size", &Object::size),
                           json::field("url", &Object::url).with(detail::AbsoluteUrlCodec{}));
  return record;
}

const json::Record<ModEntry>& json_codec(json::For<ModEntry>) {
  static const auto record =
      json::record<ModEntry>("ModEntry", json::field("mod_id", &ModEntry::mod_id),
                             json::field("object", &ModEntry::object),
                             json::field("os", &ModEntry::os).or_default().skip_if_empty());
  return record;
}

std::expected<fs::path, UnsafePathError> resolve_content_path(const fs::path& base,
                                                              std::string_view path) {
  // Has to come before the split: a leading "/" yields an empty first component, which the loop
  // skips, so "/a" would otherwise pass as "a".
  if (path.starts_with('/'))
    return std::unexpected(UnsafePathError(UnsafePathError::Kind::Prefix, std::string(path)));
  std::vector<std::string_view> names;
  for (const std::string_view component : utils::split(path, '/')) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Each ".." may only undo a name collected before it: "config/a/../b.txt" becomes
      // config/b.txt, while "a/../../b" is refused at its second "..", when no name is left.
      if (names.empty()) {
        return std::unexpected(
            UnsafePathError(UnsafePathError::Kind::OutsideBase, std::string(path)));
      }
      names.pop_back();
      continue;
    }
    names.push_back(component);
  }
  // The folder itself is no target: a directory rule there would manage the whole game folder.
  if (names.empty()) {
    return std::unexpected(UnsafePathError(UnsafePathError::Kind::Empty, std::string(path)));
  }
  return utils::checked_join(base, names);
}

}  // namespace tarvin::instance
