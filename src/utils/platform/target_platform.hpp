#pragma once

// The platform the game is prepared for. Library rules, native classifiers, mod "os" lists, the
// class path separator and the Java runtime package are all decided from one of these values; no
// other code asks which OS it runs on.

#include <string>
#include <string_view>
#include <vector>

namespace tarvin::utils::platform {

enum class RuntimeArchiveKind { Zip, TarGz };

struct TargetPlatform {
  std::string os;    // as rules name it: "windows", "linux", "osx"
  std::string arch;  // as rules name it: "x86_64", "x86", "arm64", "arm32"
  char classpath_separator;
  char path_separator;
  RuntimeArchiveKind runtime_archive;
  std::string java_executable;  // file name inside a runtime's "bin"
  // Named features that rules may require; every other feature is off.
  std::vector<std::string> enabled_features;

  // The key of a library's "natives" map for this platform: the OS name, with "-arm64" or
  // "-arm32" appended on those architectures.
  std::string natives_key() const;
  bool has_feature(std::string_view name) const;

  // Windows on x86-64: the platform the game metadata is written for.
  static const TargetPlatform& windows_x86_64();
  // The machine this program runs on; what the program uses.
  static const TargetPlatform& host();

  friend bool operator==(const TargetPlatform&, const TargetPlatform&) = default;
};

// The OS name with "-arm64" appended for "arm64" and "-arm32" for "arm32".
std::string append_arch_suffix(std::string_view os, std::string_view arch);

}  // namespace tarvin::utils::platform
