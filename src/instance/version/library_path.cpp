#include "instance/version/library_path.hpp"

#include <vector>

#include <fmt/format.h>

#include "instance/version/library.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/text/text.hpp"
#include "utils/url/detail/url_encode.hpp"

namespace tarvin::instance {
namespace library_error {

std::string InvalidLibraryName::message() const {
  return fmt::format(
      "library '{}': invalid library name (expected group:artifact:version[:classifier], got {})",
      library, utils::debug_quote(library));
}
std::string InvalidLibraryName::debug() const {
  return fmt::format("InvalidLibraryName {{ library: {} }}", utils::debug_quote(library));
}

std::string MissingLibraryUrl::message() const {
  return fmt::format(
      "library '{}': missing download URL (no `url` base URL and no `downloads.artifact`)",
      library);
}
std::string MissingLibraryUrl::debug() const {
  return fmt::format("MissingLibraryUrl {{ library: {} }}", utils::debug_quote(library));
}

std::string InvalidLibraryPath::message() const {
  return fmt::format("library '{}': invalid library path '{}'", library, path);
}
std::string InvalidLibraryPath::debug() const {
  return fmt::format("InvalidLibraryPath {{ library: {}, path: {} }}", utils::debug_quote(library),
                     utils::debug_quote(path));
}

std::string Url::message() const {
  return fmt::format("library '{}': failed to construct download URL: {}", library,
                     source_error.message());
}
std::string Url::debug() const {
  return fmt::format("Url {{ library: {}, source: {} }}", utils::debug_quote(library),
                     source_error.debug());
}

}  // namespace library_error

namespace {

constexpr std::string_view kLibrariesDirName = "libraries";

bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t at = path.find_first_of("/\\", start);
    if (path.substr(start, at - start) == "..") return true;
    if (at == std::string_view::npos) return false;
    start = at + 1;
  }
}

// Whether the relative path stays inside the repository once read as a URL path: an empty
// component (an empty group, or "a..b" as a group) would climb to the host's root or a
// neighbour, and a URL reads "%2e%2e" as "..".
bool stays_in_repository(std::string_view path) {
  std::string decoded;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = path.find_first_of("/\\", start);
    const std::string_view component = path.substr(start, at - start);
    if (component.empty()) return false;
    decoded.clear();
    utils::detail::append_percent_decoded(decoded, component);
    if (decoded == "." || decoded == "..") return false;
    if (at == std::string_view::npos) return true;
    start = at + 1;
  }
}

}  // namespace

std::expected<std::string, LibraryError> maven_path_from_name(std::string_view name) {
  std::vector<std::string_view> parts = utils::split(name, ':');
  if (parts.size() < 3 || parts.size() > 4) {
    return std::unexpected(library_error::InvalidLibraryName{std::string(name)});
  }
  // "@extension" ends the whole name, after the classifier when there is one
  // ("net.neoforged:mergetool:2.0.3:api@jar", "de.oceanlabs.mcp:mcp_config:1.20.1@zip").
  std::string_view extension = "jar";
  if (const std::size_t at = parts.back().rfind('@');
      at != std::string_view::npos && at + 1 < parts.back().size()) {
    extension = parts.back().substr(at + 1);
    parts.back() = parts.back().substr(0, at);
  }
  std::string group(parts[0]);
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  const std::string_view artifact = parts[1];
  std::string_view version = parts[2];
  if (const std::size_t at = version.find("@jar"); at != std::string_view::npos) {
    version = version.substr(0, at);
  }
  std::string suffix;
  if (parts.size() == 4 && !parts[3].empty()) suffix = fmt::format("-{}", parts[3]);

  std::string path = fmt::format("{}/{}/{}/{}-{}{}.{}", group, artifact, version, artifact, version,
                                 suffix, extension);
  if (has_parent_component(path)) {
    return std::unexpected(library_error::InvalidLibraryPath{std::string(name), std::move(path)});
  }
  return path;
}

std::expected<utils::Url, LibraryError> library_download_url(const Library& library) {
  if (!library.url) return std::unexpected(library_error::MissingLibraryUrl{library.name});
  auto path = maven_path_from_name(library.name);
  if (!path) return std::unexpected(std::move(path.error()));
  if (!stays_in_repository(*path)) {
    return std::unexpected(library_error::InvalidLibraryPath{library.name, std::move(*path)});
  }
  auto url = utils::Url::parse(*path, &*library.url);
  if (!url) return std::unexpected(library_error::Url{library.name, std::move(url.error())});
  return std::move(*url);
}

std::expected<std::filesystem::path, LibraryError> library_path_in_dir(
    std::string_view name, const std::filesystem::path& base_dir) {
  auto path = maven_path_from_name(name);
  if (!path) return std::unexpected(std::move(path.error()));
  std::string_view relative = *path;
  // An empty group gives one leading "/".
  if (relative.starts_with('/')) relative.remove_prefix(1);
  auto libraries = utils::checked_join(base_dir, kLibrariesDirName);
  auto joined = utils::checked_join_relative(*libraries, relative);
  if (!joined) {
    return std::unexpected(library_error::InvalidLibraryPath{std::string(name), std::move(*path)});
  }
  return std::move(*joined);
}

}  // namespace tarvin::instance
