/*
 * Runs python3 through /bin/sh, which supplies the input redirection, and collects its exit code
 * and output.
 */
#include "support/python.hpp"

#include <chrono>

#include "support/child_process.hpp"

namespace tarvin::test {

std::string python_path(const std::filesystem::path& path) { return path.string(); }

std::expected<PythonRun, std::string> run_python3(
    const std::vector<std::string>& args, const std::optional<std::filesystem::path>& input) {
  // exec replaces the shell with python3, so the status and the wait below concern python3 itself.
  std::string command = "exec python3";
  for (const std::string& arg : args) command += " " + detail::shell_quoted(arg);
  if (input) command += " < " + detail::shell_quoted(input->string());
  auto child = ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", command}});
  if (!child) return std::unexpected(child.error());
  const std::optional<ExitStatus> status = child->wait_for(std::chrono::minutes(5));
  if (!status) return std::unexpected("python3 did not end: " + command);
  // A python3 ended by a signal has no exit code and reports -1.
  return PythonRun{.code = status->exited ? status->code : -1,
                   .output = child->stdout_text(),
                   .errors = child->stderr_text()};
}

}  // namespace tarvin::test
