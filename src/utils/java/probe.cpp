/*
 * Turns a path or bare program name into a Java version: the name is resolved to an executable,
 * that is run with "-version", and the quoted text is taken from its standard error. Reading a
 * version and validating one both chain these steps, the first returning the version with the
 * resolved path, the second only comparing it. A failure at any step becomes an empty optional or
 * false, so a caller cannot tell a missing program from one that timed out.
 */
#include "utils/java/probe.hpp"

#include <system_error>

#include <re2/re2.h>

#include "utils/platform/command_search.hpp"
#include "utils/process/process.hpp"
#include "utils/text/utf8.hpp"
#include "utils/url/detail/url_encode.hpp"

namespace tarvin::utils {
namespace {

// Compiled once, on first use, and shared by every probe; the dot never crosses a line feed.
const re2::RE2& java_version_pattern() {
  static const re2::RE2 pattern(kJavaVersionPattern);
  return pattern;
}

}  // namespace

std::optional<std::string> java_version_from_output(std::string_view standard_error) {
  std::string text;
  // RE2 reads its input as UTF-8 by default and a dot does not match a malformed byte, so invalid
  // sequences are replaced before matching.
  append_utf8_replacing_invalid(text, standard_error);
  std::string version;
  // The capture is greedy: `version "17.0.9"` gives 17.0.9, while `"a" b "c"` on one line gives
  // `a" b "c`.
  if (!re2::RE2::PartialMatch(text, java_version_pattern(), &version)) return std::nullopt;
  return version;
}

std::optional<std::string> probe_java_executable(const std::filesystem::path& executable,
                                                 const JavaProbeOptions& options) {
  process::Command command{
      .program = executable,
      .args = {"-version"},
      .stderr_to = process::output::Capture{.limit = kJavaProbeOutputLimit},
  };
  auto finished =
      process::run(std::move(command), options.stop, process::Clock::now() + options.timeout);
  if (!finished) return std::nullopt;
  return java_version_from_output(finished->stderr_text);
}

std::optional<std::filesystem::path> resolve_java_executable(const std::filesystem::path& path,
                                                             const JavaProbeOptions& options) {
  std::error_code error;
  // "java" is bare, "bin/java" is not. Where bare names may not be local, a file called "java" in
  // the current folder is passed over and PATH decides. The error_code overload makes a path that
  // cannot be examined count as no file instead of throwing.
  const bool bare = !path.empty() && !path.has_parent_path();
  if ((!bare || platform::kBareNameMayBeLocal) && std::filesystem::is_regular_file(path, error)) {
    return path;
  }
  if (options.path_variable) return platform::find_command(path, *options.path_variable);
  auto inherited = platform::path_variable();
  if (!inherited) return std::nullopt;
  return platform::find_command(path, *inherited);
}

std::optional<JavaCandidate> read_java_version(const std::filesystem::path& path,
                                               const JavaProbeOptions& options) {
  auto resolved = resolve_java_executable(path, options);
  if (!resolved) return std::nullopt;
  auto version = probe_java_executable(*resolved, options);
  if (!version) return std::nullopt;
  return JavaCandidate{std::move(*version), std::move(*resolved)};
}

bool java_version_matches(std::string_view version, std::string_view wanted) {
  if (version.starts_with(wanted)) return true;
  // Covers the old numbering: for wanted "8", "1.8.0_392" fails the first test and then matches
  // "1.8". An empty `wanted` matches every version.
  std::string legacy = "1.";
  legacy += wanted;
  return version.starts_with(legacy);
}

bool validate_java_executable(std::string_view wanted, const std::filesystem::path& path,
                              const JavaProbeOptions& options) {
  auto resolved = resolve_java_executable(path, options);
  if (!resolved) return false;
  auto version = probe_java_executable(*resolved, options);
  return version && java_version_matches(*version, wanted);
}

}  // namespace tarvin::utils
