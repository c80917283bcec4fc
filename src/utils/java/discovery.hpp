#pragma once

// Is a Java runtime of a wanted major version installed, and where is its executable? Candidates
// come from the Java vendors' registry keys, the system's Java folders, the PATH and the
// launcher's own runtime of that version, in that order; the first whose version matches wins.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/java/probe.hpp"
#include "utils/platform/registry.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {

// One vendor's key below HKEY_LOCAL_MACHINE: each subkey names an installed version; the key
// `key\<subkey><suffix>` holds the home folder in the value `home_value` and the version in the
// value "Version".
struct JavaVendorKey {
  std::string_view key;
  std::string_view suffix;
  std::string_view home_value;
};

inline constexpr std::string_view kJavaVersionValue = "Version";

// The vendor keys, in the order they are read.
std::span<const JavaVendorKey> java_vendor_keys();

// Where the search looks besides the PATH and the launcher's own runtimes.
struct JavaSearchPlaces {
  const platform::Registry* registry = nullptr;  // nothing: no registry step
  // Java home folders, probed in order.
  std::vector<std::filesystem::path> homes{};
  // Folders whose subfolders are Java homes, probed in name order.
  std::vector<std::filesystem::path> install_roots{};
  // The executable inside a home's "bin" folder, and the name searched along the PATH.
  std::string executable = platform::TargetPlatform::host().java_executable;

  // The system's registry, its Java folders and its executable name.
  static JavaSearchPlaces system();
};

// The candidates of one vendor key, in the registry's order of the version subkeys; empty when the
// key is missing or unreadable. A subkey without a readable home or "Version" text adds nothing;
// the executable's path is not tested.
std::vector<JavaCandidate> scan_registry_vendor_key(const platform::Registry& registry,
                                                    const JavaVendorKey& vendor,
                                                    std::string_view executable);

// The first candidate whose version matches `wanted` (decimal major version text), or nothing.
// Every failure on the way only removes a candidate; nothing is logged.
std::optional<JavaCandidate> find_installed_java(
    std::string_view wanted, const std::filesystem::path& data_dir,
    const JavaSearchPlaces& places = JavaSearchPlaces::system(),
    const JavaProbeOptions& options = {});

// data_dir/java/<wanted>/bin/<executable>: where the launcher installs its own runtime of a
// version; nothing when `wanted` is not a single file-name component.
std::optional<std::filesystem::path> own_java_executable_path(const std::filesystem::path& data_dir,
                                                              std::string_view wanted,
                                                              std::string_view executable);

}  // namespace tarvin::utils
