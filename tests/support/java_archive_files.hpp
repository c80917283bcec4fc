#pragma once

// The content of a Java runtime archive for tests: fake_runtime_entries() is a runtime whose
// bin/java is the fake_java helper, set to report the given version. Written with
// test::make_archive (support/archives.hpp).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/archives.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::test {

inline std::string fake_java_stderr(std::string_view version) {
  return "openjdk version \"" + std::string(version) +
         "\" 2026-08-04 LTS\nOpenJDK Runtime Environment\n";
}

// The runtime's executable below its home, as this system names it (bin/java, bin/java.exe).
inline std::string fake_runtime_java(std::string_view top) {
  return std::string(top) + "/bin/" + utils::platform::TargetPlatform::host().java_executable;
}

// A runtime below `top`: bin/java (bin/java.exe on Windows) is the fake_java helper reporting
// `version`, with a library and a relative link inside.
inline std::vector<ArchiveEntry> fake_runtime_entries(std::string_view top,
                                                      std::string_view version) {
  const std::string root(top);
  return {
      {.name = root + "/", .kind = ArchiveEntry::Kind::Dir, .mode = 0755},
      {.name = fake_runtime_java(top),
       .data_file = std::filesystem::path(TARVIN_FAKE_JAVA),
       .mode = 0755},
      {.name = fake_runtime_java(top) + ".stderr", .data = fake_java_stderr(version)},
      {.name = root + "/lib/modules", .data = "modules of the runtime"},
      {.name = root + "/legal/modules",
       .kind = ArchiveEntry::Kind::Symlink,
       .target = "../lib/modules"},
  };
}

}  // namespace tarvin::test
