#pragma once

// Which Java an executable is: a path or a program name resolved to the executable that would
// run, the version text it reports for "-version", and whether that text is a wanted major
// version. The version stays text; a program counts as the Java it says it is.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvin::utils {

// One Java runtime that may be used: the version as its source reports it (17.0.9, 1.8.0_392)
// and the path of its executable.
struct JavaCandidate {
  std::string version;
  std::filesystem::path path;

  friend bool operator==(const JavaCandidate&, const JavaCandidate&) = default;
};

// A probed program that has not ended by then is killed with everything it started; a real Java
// answers "-version" in well under a second, even on a cold disk.
inline constexpr std::chrono::milliseconds kJavaProbeTimeout{10'000};
// The standard error kept from one probe; the version line comes first.
inline constexpr std::size_t kJavaProbeOutputLimit = 1024 * 1024;

struct JavaProbeOptions {
  std::chrono::milliseconds timeout = kJavaProbeTimeout;
  // The PATH value that bare names are searched in; this process's PATH when unset.
  std::optional<std::string> path_variable{};
  std::stop_token stop{};
};

// The pattern that finds the version: the text between the first and the last double quote of a
// line.
inline constexpr std::string_view kJavaVersionPattern = "\"(.*)?\"";

// The version text in a probe's standard error: decoded as UTF-8 (invalid sequences as U+FFFD),
// the text of the first line that holds two double quotes, from after its first to before its
// last double quote. Nothing when no line has two.
std::optional<std::string> java_version_from_output(std::string_view standard_error);

// Runs the resolved executable with the single argument "-version" and reads the version from its
// standard error; the exit status and standard output are ignored. Nothing when it cannot start,
// does not end within the bound, is stopped or prints no version. Nothing is logged.
std::optional<std::string> probe_java_executable(const std::filesystem::path& executable,
                                                 const JavaProbeOptions& options = {});

// The executable that `path` starts: `path` itself when it is an existing file (relative paths
// and bare names are tried in the current folder first), otherwise the command search of the
// text along PATH.
std::optional<std::filesystem::path> resolve_java_executable(const std::filesystem::path& path,
                                                             const JavaProbeOptions& options = {});

// The version of what `path` starts, paired with the resolved path (not the argument).
std::optional<JavaCandidate> read_java_version(const std::filesystem::path& path,
                                               const JavaProbeOptions& options = {});

// Whether `version` begins with `wanted`, or with "1." and `wanted` (so 1.8.0_392 is Java 8). A
// plain prefix test: 21.0.1 matches 2.
bool java_version_matches(std::string_view version, std::string_view wanted);

// Whether `path` resolves to a program that runs and reports a version of the wanted major.
bool validate_java_executable(std::string_view wanted, const std::filesystem::path& path,
                              const JavaProbeOptions& options = {});

}  // namespace tarvin::utils
