/*
 * Gathers Java candidates from several places into one list and picks the first whose version
 * fits. Registry candidates are built from stored text alone, whereas home folders, the PATH and
 * the launcher's own runtime are probed by read_java_version. The order in which
 * find_installed_java appends them is the order of preference. A place that is missing or fails
 * adds no candidate and does not end the search.
 */
#include "utils/java/discovery.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "utils/files/checked_path.hpp"
#include "utils/platform/java_places.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {
namespace {

// Goes after the version subkey and brings its own leading backslash; rows with an empty suffix
// read the version subkey itself.
constexpr std::string_view kMsiSuffix = "\\hotspot\\MSI";
constexpr std::string_view kRuntimesFolder = "java";
constexpr std::string_view kBinFolder = "bin";

// Row order matters: candidates are appended in it, so of two installations with a fitting version
// the one under the earlier row is chosen.
constexpr std::array<JavaVendorKey, 11> kVendorKeys{{
    {"SOFTWARE\\Eclipse Adoptium\\JDK", kMsiSuffix, "Path"},
    {"SOFTWARE\\Eclipse Adoptium\\JRE", kMsiSuffix, "Path"},
    {"SOFTWARE\\AdoptOpenJDK\\JDK", kMsiSuffix, "Path"},
    {"SOFTWARE\\AdoptOpenJDK\\JRE", kMsiSuffix, "Path"},
    {"SOFTWARE\\Eclipse Foundation\\JDK", kMsiSuffix, "Path"},
    {"SOFTWARE\\Eclipse Foundation\\JRE", kMsiSuffix, "Path"},
    {"SOFTWARE\\JavaSoft\\JDK", "", "JavaHome"},
    {"SOFTWARE\\JavaSoft\\JRE", "", "JavaHome"},
    {"SOFTWARE\\Microsoft\\JDK", kMsiSuffix, "Path"},
    {"SOFTWARE\\Azul Systems\\Zulu", "", "InstallationPath"},
    {"SOFTWARE\\BellSoft\\Liberica", "", "InstallationPath"},
}};

std::optional<std::string> read_text_value(const platform::RegistryKey& key,
                                           std::string_view name) {
  auto value = key.value(platform::utf8_to_utf16(name));
  if (!value) return std::nullopt;
  return platform::registry_value_text(*value);
}

// The Java homes below one install root, in name order; links to folders count (distributions
// name one runtime under several aliases).
std::vector<std::filesystem::path> homes_below(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> homes;
  std::error_code error;
  // The error_code overloads keep a missing or unreadable root from throwing: the loop then does
  // not run. If a later increment fails, the homes found so far are kept.
  std::filesystem::directory_iterator it(root, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    // Separate from `error`, so one entry that cannot be examined is skipped without ending the
    // listing.
    std::error_code kind_error;
    if (it->is_directory(kind_error)) homes.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes the choice between equally fitting
  // homes repeatable.
  std::ranges::sort(homes);
  return homes;
}

// Probes each home once, even when several names lead to its folder.
void probe_homes(const std::vector<std::filesystem::path>& homes, std::string_view executable,
                 const JavaProbeOptions& options, std::vector<std::filesystem::path>& seen,
                 std::vector<JavaCandidate>& candidates) {
  for (const auto& home : homes) {
    std::error_code error;
    // Resolves links, so an alias "jdk" that points to "jdk-21" gets the same identity as "jdk-21"
    // itself. If that fails, the unresolved path stands in for it.
    std::filesystem::path identity = std::filesystem::weakly_canonical(home, error);
    if (error) identity = home;
    if (std::ranges::find(seen, identity) != seen.end()) continue;
    // Recorded before the probe, so a folder without a working Java is not tried again under
    // another name.
    seen.push_back(identity);
    if (auto candidate = read_java_version(home / kBinFolder / executable, options)) {
      candidates.push_back(std::move(*candidate));
    }
  }
}

}  // namespace

std::span<const JavaVendorKey> java_vendor_keys() { return kVendorKeys; }

JavaSearchPlaces JavaSearchPlaces::system() {
  platform::SystemJavaPlaces places = platform::system_java_places();
  return JavaSearchPlaces{
      .registry = &platform::system_registry(),
      .homes = std::move(places.homes),
      .install_roots = std::move(places.install_roots),
      .executable = platform::TargetPlatform::host().java_executable,
  };
}

std::vector<JavaCandidate> scan_registry_vendor_key(const platform::Registry& registry,
                                                    const JavaVendorKey& vendor,
                                                    std::string_view executable) {
  std::vector<JavaCandidate> candidates;
  std::u16string key_path = platform::utf8_to_utf16(vendor.key);
  auto key = registry.open_local_machine(key_path);
  if (!key) return candidates;
  // Every name is collected before any subkey is opened.
  std::vector<std::u16string> names;
  for (auto& name : key->subkey_names()) {
    if (name && platform::is_valid_utf16(*name)) names.push_back(std::move(*name));
  }
  std::u16string suffix = platform::utf8_to_utf16(vendor.suffix);
  for (const auto& name : names) {
    // For the key "SOFTWARE\JavaSoft\JDK", the name "21" and an empty suffix this opens
    // "SOFTWARE\JavaSoft\JDK\21"; with the MSI suffix, "\hotspot\MSI" follows the name.
    auto subkey = registry.open_local_machine(key_path + u"\\" + name + suffix);
    if (!subkey) continue;
    auto home = read_text_value(*subkey, vendor.home_value);
    if (!home) continue;
    auto version = read_text_value(*subkey, kJavaVersionValue);
    if (!version) continue;
    candidates.push_back(JavaCandidate{std::move(*version),
                                       platform::path_from_utf8(*home) / kBinFolder / executable});
  }
  return candidates;
}

std::optional<std::filesystem::path> own_java_executable_path(const std::filesystem::path& data_dir,
                                                              std::string_view wanted,
                                                              std::string_view executable) {
  // `wanted` becomes a folder name here, so the join is a checked one and its failure means there
  // is no such path.
  auto path = checked_join(data_dir, {kRuntimesFolder, wanted, kBinFolder, executable});
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::optional<JavaCandidate> find_installed_java(std::string_view wanted,
                                                 const std::filesystem::path& data_dir,
                                                 const JavaSearchPlaces& places,
                                                 const JavaProbeOptions& options) {
  std::vector<JavaCandidate> candidates;
  if (places.registry != nullptr) {
    for (const auto& vendor : kVendorKeys) {
      auto found = scan_registry_vendor_key(*places.registry, vendor, places.executable);
      std::ranges::move(found, std::back_inserter(candidates));
    }
  }
  // Shared by the listed homes and all install roots, so a home reachable from both is probed
  // once. Registry candidates are not entered, and such a home may appear in the list twice; the
  // earlier entry decides.
  std::vector<std::filesystem::path> seen;
  probe_homes(places.homes, places.executable, options, seen, candidates);
  for (const auto& root : places.install_roots) {
    probe_homes(homes_below(root), places.executable, options, seen, candidates);
  }
  // Both of these always run, even when an earlier candidate already matches.
  if (auto on_path = read_java_version(places.executable, options))
    candidates.push_back(std::move(*on_path));
  if (auto own_path = own_java_executable_path(data_dir, wanted, places.executable)) {
    if (auto own = read_java_version(*own_path, options)) candidates.push_back(std::move(*own));
  }

  // With 17 from the registry, 21 from a home folder and 21 from the PATH, wanting "21" gives the
  // home folder's runtime.
  auto match = std::ranges::find_if(candidates, [&](const JavaCandidate& candidate) {
    return java_version_matches(candidate.version, wanted);
  });
  if (match == candidates.end()) return std::nullopt;
  // The list is local and about to go away, so its entry can be moved out.
  return std::move(*match);
}

}  // namespace tarvin::utils
