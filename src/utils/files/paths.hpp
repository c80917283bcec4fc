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
// the text; only the conversion onto a native base drops empty pieces.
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

  // The non-empty pieces between "/" characters, in order. Only "/" separates.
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

// The failure of `InstanceDir::ensure_dir`: "Failed to create directory {path}: {cause}".
class EnsureDirError final : public Error {
 public:
  EnsureDirError(std::filesystem::path path, IoError cause)
      : path_(std::move(path)), cause_(std::move(cause)) {}
  const std::filesystem::path& path() const noexcept { return path_; }
  const IoError& cause() const noexcept { return cause_; }

  std::string message() const override;
  std::string debug() const override;
  const Error* source() const noexcept override { return &cause_; }

 private:
  std::filesystem::path path_;
  IoError cause_;
};

// The folder of one instance: instances/<handle> under the data directory.
struct InstanceDir {
  std::filesystem::path root;  // the data directory
  RelativePath rel;            // instances/<handle>

  // `handle` must already be one path component the program trusts (a checked instance id or a
  // UUID text); names taken from outside data go through `from_outside`.
  InstanceDir(std::filesystem::path data_dir, std::string_view handle);
  static std::expected<InstanceDir, UnsafePathError> from_outside(std::filesystem::path data_dir,
                                                                  std::string_view name);

  std::filesystem::path path() const;
  std::filesystem::path minecraft_dir() const;
  std::filesystem::path settings_file_path() const;
  std::filesystem::path optional_mods_dir() const;
  std::filesystem::path local_instance_file_path() const;
  std::filesystem::path meta_file_path() const;

  // Creates the instance folder and every missing parent; an existing folder is fine.
  std::expected<void, EnsureDirError> ensure_dir() const;

  friend bool operator==(const InstanceDir&, const InstanceDir&) = default;
};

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

// The root of the game-asset host, at which every object lies under /<xx>/<hash>. Parsed once per
// process; each call returns an independent copy.
Url assets_base_url();

// ---- Asset objects -----------------------------------------------------------------------------

// One object of an asset index: its SHA-1, which also names it on disk and on the asset host, and
// its size when the index gives one. The asset index reader of the instance library fills it.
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
  const Error* source() const noexcept { return nullptr; }
};
// The parser's text unchanged, so a caller's "failed to build asset object URL: {}" reads as usual.
using ParseUrl = ErrorCase<"ParseUrl", "{}", UrlParseError>;
}  // namespace asset_object_error

struct AssetObjectError
    : VariantError<asset_object_error::InvalidHash, asset_object_error::ParseUrl> {
  using VariantError::VariantError;
};

// Whether `hash` is 40 hexadecimal digits.
bool is_sha1_hex(std::string_view hash);

// The check task of one asset object: path <base_dir>/assets/objects/<xx>/<hash>, URL "<xx>/<hash>"
// resolved against `base_url` (no "/" is added to the base here), the object's size, and the hash
// as expected SHA-1 when `with_hash` is set.
std::expected<CheckTask, AssetObjectError> asset_object_check_task(
    const ObjectData& object, const std::filesystem::path& base_dir, const Url& base_url,
    bool with_hash);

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
