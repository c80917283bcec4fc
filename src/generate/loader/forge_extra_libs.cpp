/*
 * Turns the jars found in a Forge or NeoForge installer's working folder into library entries with
 * a maven name, download URL, SHA-1 and size. Each source path is first parsed against the
 * installer's "libraries" folder, which gives its relative path and its name. Names that the
 * version chain already lists, and the installer tools, are then dropped. Only the jars left over
 * are hashed, and the hashes are matched to them by position. The first failure ends the whole
 * build, so a caller gets either the full list or an error.
 */
#include "generate/loader/forge_extra_libs.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "generate/loader/forge.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/files/paths.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

inline constexpr std::string_view kExtraLibsLogTarget = "generate::instance";
constexpr std::string_view kJarExtensionSuffix = "@jar";

// Installer tools run at install time only; no instance needs them.
constexpr std::string_view kInstallerToolPrefixes[] = {
    "net.neoforged.installertools:installertools:",
    "net.minecraftforge:installertools:",
};

std::string shown(const fs::path& path) { return utils::platform::display_path(path); }

}  // namespace

// The views point into `path`, so its text must outlive the result. "a//b/" gives "a" and "b".
std::vector<std::string_view> relative_path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    // When no slash is left, `end` is the path's size, so this moves `start` past it and ends the
    // loop.
    start = end + 1;
  }
  return parts;
}

std::set<std::string> collect_library_names(std::span<const instance::VersionMetadata> chain) {
  std::set<std::string> names;
  for (const instance::VersionMetadata& version : chain) {
    for (const instance::Library& library : version.libraries) {
      // A name's "@jar" only restates the extension that a name read from a jar's path lacks.
      std::string_view name = library.name;
      if (name.ends_with(kJarExtensionSuffix)) name.remove_suffix(kJarExtensionSuffix.size());
      names.emplace(name);
    }
  }
  return names;
}

// Reads the maven name off the path, working back from the file name. For example
// "net/foo/bar/1.2/bar-1.2-client.jar" becomes "net.foo:bar:1.2:client". A path that is not a
// regular jar file is skipped, while a jar in an unexpected place is an error.
std::expected<std::optional<ExtraForgeLibJar>, LibraryPathError> parse_extra_forge_lib(
    const fs::path& path, const fs::path& installer_libraries) {
  std::error_code error;
  const fs::file_status status = utils::platform::link_status(path, error);
  if (error || !fs::is_regular_file(status) || !is_jar_path(path)) {
    log::debug(kExtraLibsLogTarget, "Skipping non-jar file: {}", shown(path));
    return std::nullopt;
  }
  // The comparison is purely textual, so both paths must be written in the same form: an absolute
  // path against a relative folder gives an empty result and is refused.
  const fs::path relative_path = path.lexically_relative(installer_libraries);
  if (relative_path.empty() || *relative_path.begin() == "..") {
    return std::unexpected(LibraryPathError::OutsideLibrariesDir{shown(path)});
  }
  std::string relative = utils::platform::path_to_utf8_lossy(relative_path);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  const std::vector<std::string_view> parts = relative_path_components(relative);
  // The least layout is group/artifact/version/file. This check also keeps the `n - 3` below from
  // wrapping around.
  if (parts.size() < 4) return std::unexpected(LibraryPathError::InvalidLayout{shown(path)});
  const std::size_t n = parts.size();
  const std::string_view version = parts[n - 2];
  const std::string_view artifact = parts[n - 3];
  std::string group;
  // The group is everything before the last three parts, joined by dots.
  for (std::size_t i = 0; i + 3 < n; ++i) {
    if (i > 0) group += '.';
    group += parts[i];
  }
  // Only the last extension goes, so the dots within a version survive: "bar-1.2.jar" gives
  // "bar-1.2".
  const fs::path stem_path = path.filename().stem();
  const std::optional<std::string> stem_text = utils::platform::path_utf8(stem_path);
  if (!stem_text || stem_text->empty()) {
    return std::unexpected(LibraryPathError::MissingFileName{shown(path)});
  }
  const std::string& stem = *stem_text;
  const std::string expected_start = fmt::format("{}-{}", artifact, version);
  if (!stem.starts_with(expected_start))
    return std::unexpected(LibraryPathError::BadLibraryName{stem});
  // What follows the version is the classifier, and every dash in it starts a new name part:
  // "-client-extra" becomes ":client:extra". With nothing left, the name keeps three parts.
  std::string classifier = stem.substr(expected_start.size());
  for (char& c : classifier) {
    if (c == '-') c = ':';
  }
  return ExtraForgeLibJar{.path = path,
                          .relative = std::move(relative),
                          .name = fmt::format("{}:{}:{}{}", group, artifact, version, classifier)};
}

std::expected<std::vector<instance::Library>, ExtraForgeLibsError> build_extra_forge_libs(
    std::span<const instance::VersionMetadata> chain, std::span<const fs::path> sources,
    const fs::path& work_dir, const utils::Url& base_url, std::stop_token stop) {
  const std::set<std::string> covered = collect_library_names(chain);
  const fs::path installer_libraries =
      utils::join_relative_path(utils::RelativePath("libraries"), work_dir);
  std::vector<ExtraForgeLibJar> kept;
  for (const fs::path& source : sources) {
    auto jar = parse_extra_forge_lib(source, installer_libraries);
    if (!jar) return std::unexpected(ExtraForgeLibsError::ExtraForgeLibs{std::move(jar.error())});
    if (!*jar) continue;
    const std::string& name = (*jar)->name;
    // The whole name is compared, so the same artifact with another version or classifier is still
    // kept.
    bool skip = covered.contains(name);
    for (std::string_view prefix : kInstallerToolPrefixes) skip = skip || name.starts_with(prefix);
    if (skip) {
      log::debug(kExtraLibsLogTarget, "Skipping extra forge lib already covered elsewhere: {}",
                 name);
      continue;
    }
    kept.push_back(std::move(**jar));
  }
  // With nothing to serve, no file is hashed.
  if (kept.empty()) return std::vector<instance::Library>{};

  std::vector<fs::path> paths;
  paths.reserve(kept.size());
  for (const ExtraForgeLibJar& jar : kept) paths.push_back(jar.path);
  // `paths` follows the order of `kept`, because the loop below takes hash `i` for jar `i`. The
  // stop token is used only here.
  auto hashes = utils::hash_files_concurrently(paths, stop);
  if (!hashes) return std::unexpected(ExtraForgeLibsError::HashFiles{std::move(hashes.error())});

  std::vector<instance::Library> libraries;
  libraries.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::string_view relative = kept[i].relative;
    if (relative.starts_with('/')) relative.remove_prefix(1);
    auto url = utils::join_url(base_url, fmt::format("libraries/{}", relative));
    if (!url) {
      return std::unexpected(ExtraForgeLibsError::Io{
          utils::IoError::custom(utils::IoError::Kind::InvalidInput, url.error().message())});
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(kept[i].path, error);
    if (error)
      return std::unexpected(ExtraForgeLibsError::Io{utils::IoError::from_error_code(error)});
    // Only the name is moved out of `kept`; `relative` still views the string beside it.
    instance::Library library{.name = std::move(kept[i].name)};
    library.downloads =
        instance::LibraryDownloads{.artifact = instance::Download{.sha1 = std::move((*hashes)[i]),
                                                                  .url = std::move(*url),
                                                                  .size = size},
                                   .classifiers = std::nullopt};
    libraries.push_back(std::move(library));
  }
  return libraries;
}

}  // namespace tarvin::generate
