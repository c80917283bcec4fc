#include "support/python.hpp"

#include <chrono>
#include <thread>

#include <windows.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "utils/process/process.hpp"

namespace tarvin::test {

namespace fs = std::filesystem;

// Wine's kernel32 alone exports the call.
std::optional<std::string> detail::wine_unix_path(const fs::path& path) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  static const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return std::nullopt;
  char* unix_name = to_unix(fs::absolute(path).c_str());
  if (unix_name == nullptr) return std::nullopt;
  std::string text(unix_name);
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return text;
}

using detail::wine_unix_path;

std::string python_path(const fs::path& path) {
  return wine_unix_path(path).value_or(path.string());
}

// Under Wine the host's python3 runs: Wine starts a host program named by its Z: path, but
// neither waits for it nor hands its exit code on, so its shell writes the output and then the
// status to files, the status renamed into place once whole, which this waits for. On Windows
// itself, the python on PATH.
std::expected<PythonRun, std::string> run_python3(const std::vector<std::string>& args,
                                                  const std::optional<fs::path>& input) {
  const TempDir work;
  if (!wine_unix_path(work.path())) {
    if (input) return std::unexpected("python3 takes no standard input here");
    auto child = ChildProcess::spawn({.program = "python", .args = args});
    if (!child) return std::unexpected(child.error());
    const std::optional<ExitStatus> status = child->wait_for(std::chrono::minutes(5));
    if (!status) return std::unexpected("python did not end");
    return PythonRun{
        .code = status->code, .output = child->stdout_text(), .errors = child->stderr_text()};
  }
  auto host = [](const fs::path& path) { return detail::shell_quoted(python_path(path)); };
  std::string command = "python3";
  for (const std::string& arg : args) command += " " + detail::shell_quoted(arg);
  if (input) command += " < " + host(*input);
  command += " > " + host(work.path() / "output") + " 2> " + host(work.path() / "errors") +
             "; echo $? > " + host(work.path() / "status.part") + "; mv " +
             host(work.path() / "status.part") + " " + host(work.path() / "status");
  auto started = utils::process::Child::spawn({.program = "Z:\\bin\\sh", .args = {"-c", command}});
  if (!started) return std::unexpected(started.error().message());
  std::move(*started).release();  // Wine hands out no handle to wait on
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(work.path() / "status")) {
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("python3 did not end: " + command);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return PythonRun{.code = std::stoi(read_file(work.path() / "status")),
                   .output = read_file(work.path() / "output"),
                   .errors = read_file(work.path() / "errors")};
}

}  // namespace tarvin::test
