#pragma once

// The machine's python3, for readers and writers that are none of ours (PyYAML, ElementTree,
// zipfile). The Windows build under Wine runs the host's python3, started through Wine's Z:
// drive, so file names handed to it go through python_path:
//
//   auto ran = test::run_python3({test::python_path(script), "key", test::python_path(file)});
//   ASSERT_TRUE(ran) << ran.error();
//   EXPECT_EQ(ran->code, 0) << ran->errors;

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvin::test {

struct PythonRun {
  int code = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// A file's name as that python3 sees it (under Wine the host's name of it).
std::string python_path(const std::filesystem::path& path);

// Runs python3 with `args`, its standard input read from `input` when given, and waits for it
// (five minutes at most). The error says why it did not run or did not end.
std::expected<PythonRun, std::string> run_python3(
    const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& input = std::nullopt);

namespace detail {
// One single-quoted word of a POSIX shell.
std::string shell_quoted(const std::string& text);
// The host's name of a path when this runs under Wine (Windows build only).
std::optional<std::string> wine_unix_path(const std::filesystem::path& path);
}  // namespace detail

}  // namespace tarvin::test
