/*
 * Builds the profiles that hold the OS-dependent choices. The host profile comes from the
 * compiler's predefined macros, so it tells what the program was built for rather than what the
 * machine reports at run time; the Windows profile is fixed. Both are built on first use, and
 * callers share one constant instance of each.
 */
#include "utils/platform/target_platform.hpp"

#include <algorithm>

namespace tarvin::utils::platform {
namespace {

constexpr std::string_view kCustomResolutionFeature = "has_custom_resolution";

constexpr std::string_view host_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "osx";
#else
  // Each target that is neither Windows nor Apple counts as Linux.
  return "linux";
#endif
}

constexpr std::string_view host_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm32";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#else
#error "unknown target architecture"
#endif
}

TargetPlatform make_host() {
  // Only the OS decides the fields that depend on this; macOS and Linux get the same values.
  const bool windows = host_os() == "windows";
  return TargetPlatform{
      .os = std::string(host_os()),
      .arch = std::string(host_arch()),
      .classpath_separator = windows ? ';' : ':',
      .path_separator = windows ? '\\' : '/',
      .runtime_archive = windows ? RuntimeArchiveKind::Zip : RuntimeArchiveKind::TarGz,
      .java_executable = windows ? "java.exe" : "java",
      .enabled_features = {std::string(kCustomResolutionFeature)},
  };
}

}  // namespace

// "osx" with "arm64" gives "osx-arm64"; with "x86_64" or "x86" the OS name stays as it is.
std::string append_arch_suffix(std::string_view os, std::string_view arch) {
  std::string key(os);
  if (arch == "arm64") key += "-arm64";
  if (arch == "arm32") key += "-arm32";
  return key;
}

std::string TargetPlatform::natives_key() const { return append_arch_suffix(os, arch); }

// Names must match exactly, case included.
bool TargetPlatform::has_feature(std::string_view name) const {
  return std::ranges::find(enabled_features, name) != enabled_features.end();
}

const TargetPlatform& TargetPlatform::windows_x86_64() {
  static const TargetPlatform profile{
      .os = "windows",
      .arch = "x86_64",
      .classpath_separator = ';',
      .path_separator = '\\',
      .runtime_archive = RuntimeArchiveKind::Zip,
      .java_executable = "java.exe",
      .enabled_features = {std::string(kCustomResolutionFeature)},
  };
  return profile;
}

const TargetPlatform& TargetPlatform::host() {
  static const TargetPlatform profile = make_host();
  return profile;
}

}  // namespace tarvin::utils::platform
