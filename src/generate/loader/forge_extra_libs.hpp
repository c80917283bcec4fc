#pragma once

// The jars a Forge or NeoForge installer generated that no version of the chain lists, as
// libraries served by a pack's own file server (below its "libraries" folder):
//
//   auto libs = build_extra_forge_libs(chain, sources, output.work_dir, resources.base_url, stop);
//
// Each keeps its maven name, derived from its place in the installer's "libraries" tree, with the
// SHA-1 and size of the generated file. The installer tools are never listed.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "instance/version/library.hpp"
#include "instance/version/version_metadata.hpp"
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/url/url.hpp"

namespace tarvin::generate {

struct ExtraForgeLibJar {
  std::filesystem::path path;
  std::string relative;  // below the installer's "libraries", "/"-separated
  std::string name;      // group:artifact:version[:classifier...]

  friend bool operator==(const ExtraForgeLibJar&, const ExtraForgeLibJar&) = default;
};

// Paths are shown as the system displays them.
struct LibraryPathError
    : utils::VariantError<
          utils::TextCase<"BadLibraryName", "bad library name: {}">,
          utils::TextCase<"OutsideLibrariesDir",
                          "extra forge library path is outside libraries dir: {}">,
          utils::TextCase<"InvalidLayout", "invalid forge library layout under libraries dir: {}">,
          utils::TextCase<"MissingFileName", "missing file name for path: {}">> {
  TARVIN_ERROR_CASES(BadLibraryName, OutsideLibrariesDir, InvalidLayout, MissingFileName);
};

struct ExtraForgeLibsError
    : utils::VariantError<
          utils::ErrorCase<"ExtraForgeLibs", "failed to parse extra forge library paths: {}",
                           LibraryPathError>,
          utils::ErrorCase<"Io", "failed to read extra forge library metadata: {}", utils::IoError>,
          utils::ErrorCase<"HashFiles", "failed to hash extra forge libraries: {}",
                           utils::HashFilesError>> {
  TARVIN_ERROR_CASES(ExtraForgeLibs, Io, HashFiles);
};

// The parts of a "/"-separated path, empty ones left out ("." and ".." kept).
std::vector<std::string_view> relative_path_components(std::string_view path);

// Every library name of every version, a trailing "@jar" left out.
std::set<std::string> collect_library_names(std::span<const instance::VersionMetadata> chain);

// Nothing when `path` is not a plain jar file.
std::expected<std::optional<ExtraForgeLibJar>, LibraryPathError> parse_extra_forge_lib(
    const std::filesystem::path& path, const std::filesystem::path& installer_libraries);

std::expected<std::vector<instance::Library>, ExtraForgeLibsError> build_extra_forge_libs(
    std::span<const instance::VersionMetadata> chain,
    std::span<const std::filesystem::path> sources, const std::filesystem::path& work_dir,
    const utils::Url& base_url, std::stop_token stop = {});

}  // namespace tarvin::generate
