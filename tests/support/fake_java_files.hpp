#pragma once

// Places fake Java executables (links to the fake_java helper, copies on Windows) and sets what
// each one prints.

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/probe.hpp"

namespace tarvin::test {

struct FakeJavaBehaviour {
  std::string standard_error{};
  std::optional<std::string> standard_output{};
  int exit_code = 0;
  bool hang = false;
};

// `path` (usually <home>/bin/java) made a fake that behaves as told.
inline void place_fake_java(const std::filesystem::path& path, const FakeJavaBehaviour& behaviour) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  // A copy where the system makes no links (the fake is small).
  if (can_make_symlinks())
    std::filesystem::create_symlink(TARVIN_FAKE_JAVA, path);
  else
    std::filesystem::copy_file(TARVIN_FAKE_JAVA, path);
  const std::string base = path.string();
  write_file(base + ".stderr", behaviour.standard_error);
  if (behaviour.standard_output) write_file(base + ".stdout", *behaviour.standard_output);
  if (behaviour.exit_code != 0) write_file(base + ".exit", std::to_string(behaviour.exit_code));
  if (behaviour.hang) write_file(base + ".hang", "");
}

// A fake whose first line of standard error is the usual one of a JDK of that version.
inline void place_fake_java(const std::filesystem::path& path, std::string_view version) {
  place_fake_java(
      path, FakeJavaBehaviour{.standard_error = "openjdk version \"" + std::string(version) +
                                                "\" 2023-10-17\nOpenJDK Runtime Environment\n"});
}

// How many times the fake at `path` was started.
inline int fake_java_runs(const std::filesystem::path& path) {
  std::ifstream in(path.string() + ".runs");
  int runs = 0;
  for (std::string line; std::getline(in, line);) ++runs;
  return runs;
}

}  // namespace tarvin::test

namespace tarvin::utils {
inline void PrintTo(const JavaCandidate& candidate, std::ostream* out) {
  *out << "{version: \"" << candidate.version << "\", path: " << candidate.path << "}";
}
}  // namespace tarvin::utils
