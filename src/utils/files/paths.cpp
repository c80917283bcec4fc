#include "utils/files/paths.hpp"

#include <system_error>

#include <fmt/format.h>

#include "utils/text/text.hpp"

namespace tarvin::utils {
namespace {

constexpr std::string_view kInstancesDirName = "instances";
constexpr std::string_view kLogsDirName = "logs";
constexpr std::string_view kNativesDirName = "natives";
constexpr std::string_view kAssetsBaseUrl = "https://resources.download.minecraft.net/";

std::expected<void, UnsafePathError> check_id(std::string_view id) {
  return check_path_component(id);
}

}  // namespace

RelativePath RelativePath::join(std::string_view name) const {
  if (name.starts_with('/')) name.remove_prefix(1);
  std::string text = text_;
  if (!text.empty() && !text.ends_with('/')) text.push_back('/');
  text.append(name);
  return RelativePath(std::move(text));
}

std::vector<std::string_view> RelativePath::components() const {
  std::vector<std::string_view> components = split(text_, '/');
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
  return std::filesystem::path(join_relative_path_text(rel, base.native(), kNativePathSeparator));
}

std::string EnsureDirError::message() const {
  return fmt::format("Failed to create directory {}: {}", path_.string(), cause_.message());
}

std::string EnsureDirError::debug() const {
  return fmt::format("EnsureDir {{ path: {}, source: {} }}", debug_quote(path_.string()),
                     cause_.debug());
}

InstanceDir::InstanceDir(std::filesystem::path data_dir, std::string_view handle)
    : root(std::move(data_dir)), rel(instances_dir_name().join(handle)) {}

std::expected<InstanceDir, UnsafePathError> InstanceDir::from_outside(
    std::filesystem::path data_dir, std::string_view name) {
  if (auto checked = check_path_component(name); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return InstanceDir(std::move(data_dir), name);
}

std::filesystem::path InstanceDir::path() const { return join_relative_path(rel, root); }
std::filesystem::path InstanceDir::minecraft_dir() const {
  return join_relative_path(rel.join("minecraft"), root);
}
std::filesystem::path InstanceDir::settings_file_path() const {
  return join_relative_path(rel.join("settings.json"), root);
}
std::filesystem::path InstanceDir::optional_mods_dir() const {
  return join_relative_path(rel.join("optional_mods"), root);
}
std::filesystem::path InstanceDir::local_instance_file_path() const {
  return join_relative_path(rel.join("local_instance.json"), root);
}
std::filesystem::path InstanceDir::meta_file_path() const {
  return join_relative_path(rel.join("meta.json"), root);
}

std::expected<void, EnsureDirError> InstanceDir::ensure_dir() const {
  std::filesystem::path dir = path();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error)
    return std::unexpected(EnsureDirError(std::move(dir), IoError::from_os(error.value())));
  return {};
}

RelativePath instances_dir_name() { return RelativePath(std::string(kInstancesDirName)); }
RelativePath logs_dir_name() { return RelativePath(std::string(kLogsDirName)); }

std::expected<RelativePath, UnsafePathError> version_json_path(const RelativePath& base,
                                                               std::string_view id) {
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

Url assets_base_url() {
  // A function-local static is initialised once even when first calls race.
  static const Url base = [] {
    auto parsed = Url::parse(kAssetsBaseUrl);
    return std::move(*parsed);  // a fixed text that always parses
  }();
  return base;
}

bool is_sha1_hex(std::string_view hash) { return is_hex_of_length(hash, 40); }

namespace asset_object_error {
std::string InvalidHash::message() const {
  return fmt::format("invalid asset object hash {} (expected 40 hexadecimal digits)",
                     debug_quote(hash));
}
std::string InvalidHash::debug() const { return fmt::format("InvalidHash({})", debug_quote(hash)); }
}  // namespace asset_object_error

std::expected<CheckTask, AssetObjectError> asset_object_check_task(
    const ObjectData& object, const std::filesystem::path& base_dir, const Url& base_url,
    bool with_hash) {
  if (!is_sha1_hex(object.hash)) {
    return std::unexpected(asset_object_error::InvalidHash{object.hash});
  }
  const std::string_view prefix = std::string_view(object.hash).substr(0, 2);
  const std::string reference = fmt::format("{}/{}", prefix, object.hash);
  auto url = Url::parse(reference, base_url);
  if (!url) return std::unexpected(asset_object_error::ParseUrl{std::move(url.error())});
  const RelativePath rel = RelativePath("assets").join("objects").join(reference);
  return CheckTask{
      .size = object.size,
      .url = std::move(*url),
      .path = join_relative_path(rel, base_dir),
      .sha1 = with_hash ? std::optional<std::string>(object.hash) : std::nullopt,
  };
}

std::string LibraryPathError::message() const {
  return fmt::format("Invalid library path: {}", path_);
}

std::string LibraryPathError::debug() const {
  return fmt::format("InvalidLibraryPath({})", debug_quote(path_));
}

}  // namespace tarvin::utils
