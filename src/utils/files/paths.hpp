#pragma once

// Where each kind of file lives in the data directory, and how a place is written down: first as a
// relative path of "/"-separated components, then joined onto a native base folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils {

// A place written with "/" between components. Joining never normalises: "//", "." and ".." stay in
// the text; only the conversion onto a native base drops empty components.
class RelativePath {
 public:
  RelativePath() = default;
  explicit RelativePath(std::string text) : text_(std::move(text)) {}

  const std::string& text() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  // A copy with `name` (which may hold several components) joined on: one leading "/" of the
  // name is dropped, and one "/" is put between the path and the name unless the path is empty or
  // already ends with "/".
  RelativePath join(std::string_view name) const;

  // The non-empty components between "/" characters, in order. Only "/" separates.
  std::vector<std::string_view> components() const;

  friend bool operator==(const RelativePath&, const RelativePath&) = default;

 private:
  std::string text_;
};

inline constexpr char kWindowsPathSeparator = '\\';
inline constexpr char kNativePathSeparator = std::filesystem::path::preferred_separator;

// The text of `base`, then every component of `rel`, each after one `separator` (none before the
// first component when the base is empty). Nothing is resolved.
std::string join_relative_path_text(const RelativePath& rel, std::string_view base, char separator);

// `rel` converted onto a native base folder with the native separator.
std::filesystem::path join_relative_path(const RelativePath& rel,
                                         const std::filesystem::path& base);

// ---- Relative path builders ------------------------------------------------------------------
// Ids and names that come from outside data are checked as single components, so a built path
// never leaves its base.

RelativePath instances_dir_name();
RelativePath logs_dir_name();
// <base>/<id>/<id>.json
std::expected<RelativePath, UnsafePathError> version_json_path(const RelativePath& base,
                                                               std::string_view id);
// <base>/<id>/<id>.jar
std::expected<RelativePath, UnsafePathError> version_jar_path(const RelativePath& base,
                                                              std::string_view id);
// <base>/indexes/<id>.json
std::expected<RelativePath, UnsafePathError> asset_index_path(const RelativePath& base,
                                                              std::string_view id);
// natives/<name>
std::expected<RelativePath, UnsafePathError> natives_dir(std::string_view name);
// <home>/bin/<executable>; the home is a place the program chose, the executable name comes from
// the target platform ("java.exe", "java").
RelativePath java_executable_path(std::string_view java_home, std::string_view executable);

// ---- URLs --------------------------------------------------------------------------------------

// `reference` resolved against `base` after a "/" is put at the end of the base's path when it has
// none there, so a base such as "https://host/files" takes "x.jar" as "https://host/files/x.jar".
// The query and fragment of the base stay for that step (a path reference then drops them).
std::expected<Url, UrlParseError> join_url(const Url& base, std::string_view reference);

// A library path that cannot be built: "Invalid library path: {path}".
class LibraryPathError final : public Error {
 public:
  explicit LibraryPathError(std::string path) : path_(std::move(path)) {}
  const std::string& path() const noexcept { return path_; }
  std::string message() const override;
  std::string debug() const override;

 private:
  std::string path_;
};

}  // namespace tarvin::utils
