/*
 * Places are built as "/"-separated text and turned into a native path or plain string only at the
 * end. The version, asset index and natives builders check an id first and join afterwards,
 * because joining accepts any text, ".." included. Both conversions walk the same list of
 * non-empty components, so doubled slashes vanish there and nowhere earlier. URL joining is
 * separate and leaves resolution to the URL parser.
 */
#include "utils/files/paths.hpp"

#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "utils/platform/path_text.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils {
namespace {

constexpr std::string_view kInstancesDirName = "instances";
constexpr std::string_view kLogsDirName = "logs";
constexpr std::string_view kNativesDirName = "natives";

std::expected<void, UnsafePathError> check_id(std::string_view id) {
  return check_path_component(id);
}

}  // namespace

RelativePath RelativePath::join(std::string_view name) const {
  // Only one slash goes: "a" joined with "//b" gives "a//b", and an empty name joined onto "a"
  // gives "a/".
  if (name.starts_with('/')) name.remove_prefix(1);
  std::string text = text_;
  if (!text.empty() && !text.ends_with('/')) text.push_back('/');
  text.append(name);
  return RelativePath(std::move(text));
}

std::vector<std::string_view> RelativePath::components() const {
  // The views point into text_, so this object must outlive them unchanged.
  std::vector<std::string_view> components = split(text_, '/');
  // "/a//b/" splits into "", "a", "", "b" and "", which leaves "a" and "b".
  std::erase(components, std::string_view());
  return components;
}

std::string join_relative_path_text(const RelativePath& rel, std::string_view base,
                                    char separator) {
  std::string result(base);
  for (std::string_view component : rel.components()) {
    // Even after a base that already ends with a separator: the layout is kept literally.
    if (!result.empty()) result.push_back(separator);
    result.append(component);
  }
  return result;
}

std::filesystem::path join_relative_path(const RelativePath& rel,
                                         const std::filesystem::path& base) {
  // Components are appended to the native string because the path operator "/" would discard the
  // base when a component carries its own root, such as "D:x" on Windows.
  std::filesystem::path::string_type result = base.native();
  for (std::string_view component : rel.components()) {
    if (!result.empty()) result.push_back(std::filesystem::path::preferred_separator);
    result += platform::path_from_utf8(component).native();
  }
  return std::filesystem::path(std::move(result));
}

RelativePath instances_dir_name() { return RelativePath(std::string(kInstancesDirName)); }
RelativePath logs_dir_name() { return RelativePath(std::string(kLogsDirName)); }

std::expected<RelativePath, UnsafePathError> version_json_path(const RelativePath& base,
                                                               std::string_view id) {
  // The check must come before the joins: an id holding "/" would add folders to the result. With
  // base "versions", the id "1.20" gives "versions/1.20/1.20.json".
  if (auto checked = check_id(id); !checked) return std::unexpected(std::move(checked.error()));
  return base.join(id).join(fmt::format("{}.json", id));
}

std::expected<RelativePath, UnsafePathError> version_jar_path(const RelativePath& base,
                                                              std::string_view id) {
  if (auto checked = check_id(id); !checked) return std::unexpected(std::move(checked.error()));
  return base.join(id).join(fmt::format("{}.jar", id));
}

std::expected<RelativePath, UnsafePathError> asset_index_path(const RelativePath& base,
                                                              std::string_view id) {
  if (auto checked = check_id(id); !checked) return std::unexpected(std::move(checked.error()));
  return base.join("indexes").join(fmt::format("{}.json", id));
}

std::expected<RelativePath, UnsafePathError> natives_dir(std::string_view name) {
  if (auto checked = check_id(name); !checked) return std::unexpected(std::move(checked.error()));
  return RelativePath(std::string(kNativesDirName)).join(name);
}

// The home goes through the constructor, not join, so a leading "/" stays in the text.
RelativePath java_executable_path(std::string_view java_home, std::string_view executable) {
  return RelativePath(std::string(java_home)).join("bin").join(executable);
}

std::expected<Url, UrlParseError> join_url(const Url& base, std::string_view reference) {
  Url directory = base;
  if (const std::string_view path = directory.path(); path.empty() || !path.ends_with('/')) {
    directory.set_path(std::string(path) + "/");
  }
  return Url::parse(reference, directory);
}

std::string LibraryPathError::message() const {
  return fmt::format("Invalid library path: {}", path_);
}

std::string LibraryPathError::debug() const {
  return fmt::format("InvalidLibraryPath({})", debug_quote(path_));
}

}  // namespace tarvin::utils
